/*
 * Implements pin connection, sample delivery and pin ownership. OutputPin::Connect walks its own
 * type list and checks each type on both sides. Once the input pin accepts a type, the output pin
 * records the peer, creates a MemAllocator and sizes buffers with the input pin's requirements.
 * Any failure after the link is made is undone through Disconnect. Deliver and DeliverEndOfStream
 * call straight into the connected input pin on the caller's thread.
 */
#include "media/filter.h"

#include <new>

namespace media {

BasePin::BasePin(BaseFilter *filter, std::string name, PinDirection direction)
    : m_filter(filter), m_name(std::move(name)), m_direction(direction)
{
}

BasePin::~BasePin()
{
    // In a base destructor, Disconnect reaches only BasePin::BreakConnect and not a derived
    // override, which is why OutputPin disconnects in its own destructor first.
    Disconnect();
}

HRESULT BasePin::SetMediaType(const MediaType &type)
{
    m_mt = type;
    return S_OK;
}

HRESULT BasePin::GetMediaType(int position, MediaType *type)
{
    (void)type;
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

void BasePin::Disconnect()
{
    BasePin *peer = m_connected;
    if (!peer)
        return;
    // Both links are cleared before either BreakConnect runs, so a BreakConnect that looks at the
    // peer already finds it disconnected.
    m_connected = nullptr;
    peer->m_connected = nullptr;
    BreakConnect();
    peer->BreakConnect();
    m_mt = MediaType();
    peer->m_mt = MediaType();
}

InputPin::InputPin(BaseFilter *filter, std::string name)
    : BasePin(filter, std::move(name), PinDirection::Input)
{
}

HRESULT InputPin::ReceiveConnection(BasePin *from, const MediaType &type)
{
    if (!from)
        return E_POINTER;
    if (m_connected)
        return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = CheckMediaType(type);
    // A success code other than S_OK, such as S_FALSE, also counts as a refusal and is reported as
    // VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != S_OK)
        return failed(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    hr = SetMediaType(type);
    if (failed(hr))
        return hr;
    // Only the input side is linked here; the output pin sets its own link after this returns
    // S_OK.
    m_connected = from;
    return S_OK;
}

OutputPin::OutputPin(BaseFilter *filter, std::string name)
    : BasePin(filter, std::move(name), PinDirection::Output)
{
}

OutputPin::~OutputPin()
{
    Disconnect();
}

HRESULT OutputPin::Connect(InputPin *to)
{
    if (!to)
        return E_POINTER;
    if (m_connected || to->ConnectedTo())
        return VFW_E_ALREADY_CONNECTED;
    // A receiving pin that names why it refuses (more than "not this type") is heard.
    HRESULT refusal = VFW_E_NO_ACCEPTABLE_TYPES;
    // The loop ends only through a return: at the end of the type list, on a failing GetMediaType,
    // or on a connection.
    for (int position = 0;; ++position) {
        MediaType type;
        HRESULT hr = GetMediaType(position, &type);
        if (failed(hr))
            return hr;
        if (hr != S_OK)
            return refusal;
        // The output pin stores each candidate type before offering it, so a connection always
        // carries the type both pins agreed on.
        if (CheckMediaType(type) != S_OK || failed(SetMediaType(type)))
            continue;
        hr = to->ReceiveConnection(this, type);
        if (hr != S_OK) {
            // These two codes only mean "not this type", so they never replace a more specific
            // refusal. Among specific refusals, the last one offered wins.
            if (hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
                refusal = hr;
            continue;
        }
        m_connected = to;

        // Size the buffers now, so that a refused size fails the connection.
        try {
            m_allocator = std::make_unique<MemAllocator>();
        } catch (const std::bad_alloc &) {
            // Disconnect clears both ends, so the input pin can be connected again.
            Disconnect();
            return E_OUTOFMEMORY;
        }
        AllocatorProperties request;
        to->GetAllocatorRequirements(&request);
        hr = DecideBufferSize(m_allocator.get(), &request);
        if (failed(hr)) {
            Disconnect();
            return hr;
        }
        return S_OK;
    }
}

void OutputPin::BreakConnect()
{
    m_allocator.reset();
}

HRESULT OutputPin::Deliver(MediaSample *sample)
{
    auto *peer = static_cast<InputPin *>(m_connected);
    return peer ? peer->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT OutputPin::DeliverEndOfStream()
{
    auto *peer = static_cast<InputPin *>(m_connected);
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

BaseFilter::BaseFilter(std::string name) : m_name(std::move(name)) {}

BaseFilter::~BaseFilter()
{
    removePins();
}

HRESULT BaseFilter::Run()
{
    m_state = State::Running;
    return S_OK;
}

HRESULT BaseFilter::Stop()
{
    m_state = State::Stopped;
    return S_OK;
}

void BaseFilter::AddPin(std::unique_ptr<BasePin> pin)
{
    m_pinList.push_back(pin.get());
    m_pins.push_back(std::move(pin));
}

void BaseFilter::removePins()
{
    // The raw list is cleared before the pins are destroyed, so EnumPins never lists a pin that no
    // longer exists.
    m_pinList.clear();
    m_pins.clear();
}

} // namespace media
