/*
 * Owns the filters of a graph by shared pointer, connects their pins, and runs and stops them
 * together. Connect checks directions, membership and that the graph is stopped before it hands
 * the pins to OutputPin::Connect. Run starts filters in downstreamFirst order, so every consumer
 * runs before anything delivers to it. Stop goes the reverse way, so sources stop before the
 * filters they feed.
 */
#include "media/filtergraph.h"

#include "media/sourcefilter.h"

#include <algorithm>

namespace media {

FilterGraph::~FilterGraph()
{
    // After stopping, every connection is broken and each filter detached, so filters held
    // elsewhere keep no pointer to this graph or to pins of other filters.
    Stop();
    for (auto &filter : m_filters) {
        for (BasePin *pin : filter->EnumPins())
            pin->Disconnect();
        filter->JoinFilterGraph(nullptr);
    }
}

HRESULT FilterGraph::AddFilter(const std::shared_ptr<BaseFilter> &filter)
{
    if (!filter)
        return E_POINTER;
    // Adding a filter twice to the same graph succeeds without a second entry; a filter of another
    // graph is refused.
    if (filter->graph())
        return filter->graph() == this ? S_OK : E_UNEXPECTED;
    m_filters.push_back(filter);
    filter->JoinFilterGraph(this);
    return S_OK;
}

bool FilterGraph::contains(const BaseFilter *filter) const
{
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [filter](const auto &f) { return f.get() == filter; });
}

HRESULT FilterGraph::Connect(BasePin *out, BasePin *in)
{
    if (!out || !in)
        return E_POINTER;
    if (out->QueryDirection() != PinDirection::Output || in->QueryDirection() != PinDirection::Input)
        return VFW_E_INVALID_DIRECTION;
    if (!contains(out->filter()) || !contains(in->filter()))
        return VFW_E_NOT_IN_GRAPH;
    if (m_running)
        return E_UNEXPECTED;
    // The direction check above is what lets these casts treat the pins as an output and an input.
    return static_cast<OutputPin *>(out)->Connect(static_cast<InputPin *>(in));
}

std::vector<BaseFilter *> FilterGraph::downstreamFirst() const
{
    std::vector<BaseFilter *> order;
    auto placed = [&order](const BaseFilter *f) {
        return std::find(order.begin(), order.end(), f) != order.end();
    };
    // A filter is placed once every connected output leads to a placed filter. For a source
    // feeding mux feeding writer, listed mux, writer, source: pass 1 places writer; pass 2 places
    // mux and then source, giving writer, mux, source.
    while (order.size() < m_filters.size()) {
        const std::size_t before = order.size();
        for (const auto &filter : m_filters) {
            if (placed(filter.get()))
                continue;
            bool ready = true;
            for (BasePin *pin : filter->EnumPins())
                if (pin->QueryDirection() == PinDirection::Output && pin->ConnectedTo()
                    && !placed(pin->ConnectedTo()->filter()))
                    ready = false;
            if (ready)
                order.push_back(filter.get());
        }
        // With a loop, no filter becomes ready in a pass, and appending the rest in list order
        // ends the outer loop.
        if (order.size() == before) // a loop of connections: take the rest as they are
            for (const auto &filter : m_filters)
                if (!placed(filter.get()))
                    order.push_back(filter.get());
    }
    return order;
}

HRESULT FilterGraph::Run()
{
    if (m_running)
        return S_OK;
    const auto order = downstreamFirst();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const HRESULT hr = order[i]->Run();
        if (failed(hr)) {
            // Stops the filter that failed and every filter started before it, newest first; for i
            // = 2 that is 2, 1, 0.
            for (std::size_t j = i + 1; j-- > 0;)
                order[j]->Stop();
            return hr;
        }
    }
    m_running = true;
    return S_OK;
}

HRESULT FilterGraph::StopWhenReady()
{
    // The sources end their streams first, so that everything they sent is passed on.
    if (m_running)
        for (auto &filter : m_filters)
            if (auto *source = dynamic_cast<SourceFilter *>(filter.get()))
                source->EndStreams();
    // When the graph is not running there are no streams to end, and Stop returns S_OK.
    return Stop();
}

HRESULT FilterGraph::Stop()
{
    if (!m_running)
        return S_OK;
    HRESULT result = S_OK;
    const auto order = downstreamFirst();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // Every filter is stopped even after a failure; the first failure is the one returned, and
        // the graph counts as stopped either way.
        const HRESULT hr = (*it)->Stop();
        if (failed(hr) && succeeded(result))
            result = hr;
    }
    m_running = false;
    return result;
}

} // namespace media
