#pragma once
// Builds the writing end of a graph: SetOutputFileName makes the graph (when there is none
// yet), the AVI multiplexer and the file writer, connects the two and returns the multiplexer.

#include "media/filtergraph.h"

#include <memory>
#include <string>

namespace media {

enum class OutputFormat { Avi };

class CaptureGraphBuilder
{
public:
    HRESULT SetOutputFileName(OutputFormat format, const std::string &fileName,
                              std::shared_ptr<BaseFilter> *mux, std::shared_ptr<BaseFilter> *writer = nullptr);
    HRESULT GetFiltergraph(std::shared_ptr<FilterGraph> *graph) const;

private:
    std::shared_ptr<FilterGraph> m_graph;
};

// The first pin of a filter with that direction and no connection, or null.
BasePin *findUnconnectedPin(BaseFilter *filter, PinDirection direction);

} // namespace media
