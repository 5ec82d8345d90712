#pragma once
// The filter graph: holds its filters, connects pins, runs and stops the filters in
// stream order.

#include "media/filter.h"

#include <memory>
#include <vector>

namespace media {

// The run control of a graph.
class MediaControl
{
public:
    virtual ~MediaControl() = default;
    virtual HRESULT Run() = 0;
    virtual HRESULT Stop() = 0;
    // Stops once the filters have passed on what they hold: sources end their streaming
    // threads, then every filter downstream finishes its work.
    virtual HRESULT StopWhenReady() = 0;
};

class FilterGraph : public MediaControl
{
public:
    FilterGraph() = default;
    ~FilterGraph() override;
    FilterGraph(const FilterGraph &) = delete;
    FilterGraph &operator=(const FilterGraph &) = delete;

    HRESULT AddFilter(const std::shared_ptr<BaseFilter> &filter);
    // Connects an output pin to an input pin directly, with the first media type both accept.
    HRESULT Connect(BasePin *out, BasePin *in);

    HRESULT Run() override;
    HRESULT Stop() override;
    HRESULT StopWhenReady() override;
    bool isRunning() const { return m_running; }

private:
    bool contains(const BaseFilter *filter) const;
    // Downstream filters before the filters that feed them.
    std::vector<BaseFilter *> downstreamFirst() const;

    std::vector<std::shared_ptr<BaseFilter>> m_filters;
    bool m_running = false;
};

} // namespace media
