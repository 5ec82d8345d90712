/*
 * Builds the writing end of a graph. SetOutputFileName adds a new AVI multiplexer and file writer
 * to the builder's graph, creating the graph on first use, and connects the multiplexer's free
 * output pin to the writer's free input pin. GetFiltergraph hands out whichever graph the builder
 * holds.
 */
#include "media/capturegraphbuilder.h"

#include "media/avimux.h"

#include <new>

namespace media {

BasePin *findUnconnectedPin(BaseFilter *filter, PinDirection direction)
{
    // A null filter gives a null pin, and FilterGraph::Connect then answers E_POINTER.
    if (!filter)
        return nullptr;
    for (BasePin *pin : filter->EnumPins())
        if (pin->QueryDirection() == direction && !pin->ConnectedTo())
            return pin;
    return nullptr;
}

HRESULT CaptureGraphBuilder::SetOutputFileName(OutputFormat format, const std::string &fileName,
                                               std::shared_ptr<BaseFilter> *mux, std::shared_ptr<BaseFilter> *writer)
{
    if (!mux || fileName.empty())
        return E_INVALIDARG;
    // Any format other than AVI is refused as a bad argument.
    if (format != OutputFormat::Avi)
        return E_INVALIDARG;
    std::shared_ptr<BaseFilter> muxFilter, writerFilter;
    try {
        if (!m_graph)
            m_graph = std::make_shared<FilterGraph>();
        muxFilter = std::make_shared<AviMux>();
        writerFilter = std::make_shared<FileWriter>(fileName);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = m_graph->AddFilter(muxFilter);
    if (succeeded(hr))
        hr = m_graph->AddFilter(writerFilter);
    if (succeeded(hr))
        hr = m_graph->Connect(findUnconnectedPin(muxFilter.get(), PinDirection::Output),
                              findUnconnectedPin(writerFilter.get(), PinDirection::Input));
    // On a failure here, the filters already added stay in the graph and neither out pointer is
    // written.
    if (failed(hr))
        return hr;
    *mux = muxFilter;
    if (writer)
        *writer = writerFilter;
    return S_OK;
}

HRESULT CaptureGraphBuilder::GetFiltergraph(std::shared_ptr<FilterGraph> *graph) const
{
    if (!graph)
        return E_POINTER;
    *graph = m_graph;
    // The pointer is written even when there is no graph yet: it is null, with E_UNEXPECTED.
    return m_graph ? S_OK : E_UNEXPECTED;
}

} // namespace media
