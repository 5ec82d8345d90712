#pragma once
// Filters and their pins. An output pin connects to an input pin by offering its media types
// until both accept one, then sizes the sample buffers; samples travel downstream by Deliver.

#include "media/hresult.h"
#include "media/mediasample.h"
#include "media/mediatype.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media {

class BaseFilter;
class FilterGraph;
class InputPin;

enum class PinDirection { Input, Output };

class BasePin
{
public:
    BasePin(BaseFilter *filter, std::string name, PinDirection direction);
    virtual ~BasePin();
    BasePin(const BasePin &) = delete;
    BasePin &operator=(const BasePin &) = delete;

    BaseFilter *filter() const { return m_filter; }
    const std::string &name() const { return m_name; }
    PinDirection QueryDirection() const { return m_direction; }
    // The pin this one is connected to, or null.
    BasePin *ConnectedTo() const { return m_connected; }
    bool IsConnected() const { return m_connected != nullptr; }
    const MediaType &ConnectionMediaType() const { return m_mt; }

    // S_OK when the pin can carry the type.
    virtual HRESULT CheckMediaType(const MediaType &type) = 0;
    virtual HRESULT SetMediaType(const MediaType &type);
    // The type at a position of the pin's preference list: S_OK, VFW_S_NO_MORE_ITEMS past the
    // end, E_INVALIDARG for a negative position. The default offers nothing.
    virtual HRESULT GetMediaType(int position, MediaType *type);

    // Breaks the connection on both sides.
    void Disconnect();

protected:
    virtual void BreakConnect() {}

    BaseFilter *m_filter;
    BasePin *m_connected = nullptr;
    MediaType m_mt;

private:
    friend class OutputPin;
    std::string m_name;
    PinDirection m_direction;
};

class InputPin : public BasePin
{
public:
    InputPin(BaseFilter *filter, std::string name);

    // Called by an output pin that connects with `type`.
    HRESULT ReceiveConnection(BasePin *from, const MediaType &type);
    // Buffer alignment and prefix this pin asks of the samples it receives.
    virtual void GetAllocatorRequirements(AllocatorProperties *props) { (void)props; }

    virtual HRESULT Receive(MediaSample *sample) = 0;
    virtual HRESULT EndOfStream() { return S_OK; }
};

class OutputPin : public BasePin
{
public:
    OutputPin(BaseFilter *filter, std::string name);
    ~OutputPin() override;

    HRESULT Connect(InputPin *to);
    // Asks `allocator` for the buffers this pin needs; `request` holds the downstream pin's
    // alignment and prefix.
    virtual HRESULT DecideBufferSize(MemAllocator *allocator, AllocatorProperties *request) = 0;

    HRESULT Deliver(MediaSample *sample);
    HRESULT DeliverEndOfStream();
    MemAllocator *allocator() const { return m_allocator.get(); }

protected:
    void BreakConnect() override;

private:
    std::unique_ptr<MemAllocator> m_allocator;
};

class BaseFilter
{
public:
    enum class State { Stopped, Running };

    explicit BaseFilter(std::string name);
    virtual ~BaseFilter();
    BaseFilter(const BaseFilter &) = delete;
    BaseFilter &operator=(const BaseFilter &) = delete;

    const std::string &name() const { return m_name; }
    // The pins in their fixed order (EnumPins).
    const std::vector<BasePin *> &EnumPins() const { return m_pinList; }
    State state() const { return m_state; }
    FilterGraph *graph() const { return m_graph; }
    void JoinFilterGraph(FilterGraph *graph) { m_graph = graph; }

    // The graph runs filters downstream first and stops them upstream first.
    virtual HRESULT Run();
    virtual HRESULT Stop();

    // Guards the filter's state and its media-type lists.
    std::mutex *pStateLock() { return &m_stateLock; }

protected:
    // The filter owns its pins; they go in the order they are added.
    void AddPin(std::unique_ptr<BasePin> pin);
    // Destroys the pins now (derived destructors that must outlive them call it).
    void removePins();
    // For a filter with one input and one output pin, made with `owner`.
    template <class In, class Out, class Owner>
    void addInputAndOutput(Owner *owner, InputPin **in, OutputPin **out)
    {
        auto input = std::make_unique<In>(owner);
        auto output = std::make_unique<Out>(owner);
        *in = input.get();
        *out = output.get();
        AddPin(std::move(input));
        AddPin(std::move(output));
    }

    State m_state = State::Stopped;

private:
    std::string m_name;
    std::mutex m_stateLock;
    FilterGraph *m_graph = nullptr;
    std::vector<std::unique_ptr<BasePin>> m_pins;
    std::vector<BasePin *> m_pinList;
};

} // namespace media
