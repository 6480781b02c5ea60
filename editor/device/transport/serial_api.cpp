#include "device/transport/serial_api.h"
#include "device/transport/serial_frame.h"

#include "pipe_library/serial_num.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

struct SerialAPI::Entry
{
    std::recursive_mutex mutex; // guards every field below but `name`
    std::string name;           // set once at creation
    const char* error = "";     // a pooled text or "", never written in place
    std::vector<uint8_t> rx;    // bytes read and not yet returned as packets
    std::unique_ptr<ISerialPort> port;
    std::shared_ptr<ISerialEventSet> events; // shared with a waiting reader
    bool isOpen = false;
};

namespace {

// Error texts handed out by getError. A text, once pooled, is never changed or
// freed while the API lives, so a caller may read it after the port's lock is
// released and while another thread replaces the port's error. The pool holds
// each distinct message once; the port layer reports only a handful.
class ErrorTextPool
{
public:
    const char* intern(const std::string& text)
    {
        if (text.empty())
            return "";
        std::lock_guard<std::mutex> lock(m_mutex); // a leaf lock: taken under a port's lock
        return m_texts.insert(text).first->c_str();
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_texts; // node-based: a text never moves
};

} // namespace

struct SerialAPI::Private
{
    std::recursive_mutex mutex; // guards the tables, the listener and the counter
    std::map<uint64_t, std::shared_ptr<Entry>> ports;
    std::map<std::string, uint64_t> serials;
    IListener* listener = nullptr;
    uint64_t counter = 0;
    std::unique_ptr<ISerialBackend> backend;
    ErrorTextPool errors;
};

namespace {

_Handle* toHandle(uint64_t h) { return reinterpret_cast<_Handle*>(uintptr_t(h)); }
uint64_t fromHandle(_Handle* h) { return uint64_t(reinterpret_cast<uintptr_t>(h)); }

// Waits, for at most `timeoutMs`, until what was written has left the port.
// False when the output is still there then, or the port cannot tell.
bool drainWithin(ISerialPort& port, unsigned timeoutMs)
{
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int waiting = port.outputWaiting();
        if (waiting == 0)
            return true;
        if (waiting < 0 || steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The hub's serial with the bootloader prefix removed, or empty when the port is no hub.
std::string hubSerial(const ISerialPort& port)
{
    std::string serial = port.usbSerial();
    if (!port.isUsb() || serial.empty() || port.portName().empty() || serial.size() < 10)
        return {};
    if (std::tolower((unsigned char)serial[0]) == 'f'
        && std::tolower((unsigned char)serial[1]) == 'w' && serial[2] == '_')
        serial.erase(0, 3);
    if (midilib::SerialNum::fromString(serial.c_str()).getDeviceType() != 1)
        return {};
    return serial;
}

} // namespace

SerialAPI::SerialAPI() : SerialAPI(createLibSerialPortBackend()) {}

SerialAPI::SerialAPI(std::unique_ptr<ISerialBackend> backend) : d(std::make_unique<Private>())
{
    d->backend = std::move(backend);
    refresh();
}

SerialAPI::~SerialAPI()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    for (auto& kv : d->ports) {
        close(toHandle(kv.first));
        std::lock_guard<std::recursive_mutex> elock(kv.second->mutex);
        kv.second->events.reset();
        kv.second->port.reset();
    }
}

std::shared_ptr<SerialAPI::Entry> SerialAPI::entry(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto it = d->ports.find(fromHandle(h));
    return it == d->ports.end() ? nullptr : it->second;
}

ICommAPI::IListener* SerialAPI::getListener()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->listener;
}

void SerialAPI::setListener(IListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->listener = listener;
}

_Handle* SerialAPI::allocHandle()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return toHandle(++d->counter);
}

void SerialAPI::refresh()
{
    std::vector<std::unique_ptr<ISerialPort>> listed;
    if (!d->backend || !d->backend->listPorts(listed))
        return;

    std::vector<CommHandle> added, removed;
    IListener* listener = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        listener = d->listener;

        struct Found
        {
            std::unique_ptr<ISerialPort> port;
            uint64_t handle = 0;
        };
        std::map<std::string, Found> found;
        for (auto& port : listed) {
            const std::string serial = hubSerial(*port);
            if (serial.empty())
                continue;
            Found& f = found[serial];
            f.port = std::move(port); // a later port of the same serial wins
            auto known = d->serials.find(serial);
            f.handle = known == d->serials.end() ? 0 : known->second;
        }

        for (const auto& kv : d->serials) {
            auto& slot = d->ports[kv.second];
            if (!slot)
                slot = std::make_shared<Entry>();
            Entry& e = *slot;
            std::lock_guard<std::recursive_mutex> elock(e.mutex);
            auto f = found.find(kv.first);
            if (f != found.end()) {
                ISerialPort& fresh = *f->second.port;
                if (e.port && e.port->usbSerial() == fresh.usbSerial()
                    && e.port->portName() == fresh.portName())
                    continue;
                close(toHandle(kv.second));
                e.events.reset();
                e.port = std::move(f->second.port);
                if (listener)
                    added.emplace_back(this, toHandle(kv.second));
            } else {
                if (e.port) {
                    if (listener)
                        removed.emplace_back(this, toHandle(kv.second));
                    close(toHandle(kv.second));
                    e.events.reset();
                    e.port.reset();
                }
                e.error = "";
            }
        }

        for (auto& kv : found) {
            if (kv.second.handle != 0 || !kv.second.port)
                continue;
            const uint64_t h = ++d->counter;
            auto e = std::make_shared<Entry>();
            e->name = kv.first;
            e->port = std::move(kv.second.port);
            d->ports[h] = e;
            d->serials[kv.first] = h;
            if (listener)
                added.emplace_back(this, toHandle(h));
        }
    }
    if (listener && (!added.empty() || !removed.empty()))
        listener->onDevicesChanged(added, removed);
}

std::vector<CommHandle> SerialAPI::getDevices()
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    std::vector<CommHandle> result;
    for (const auto& kv : d->ports)
        result.emplace_back(this, toHandle(kv.first));
    return result;
}

bool SerialAPI::open(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return false;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    if (!e->port)
        return false;
    if (e->isOpen)
        return true;
    bool ok = e->port->open();
    if (ok) {
        e->isOpen = true;
        ok = e->port->setFlowControlNone() && e->port->setBaudRate(BAUD_RATE);
        if (ok) {
            e->events = e->port->newReadEventSet();
            ok = e->events != nullptr;
        }
        if (ok)
            ok = resyncEntry(*e);
    }
    if (!ok) {
        const std::string msg = e->port->lastError();
        if (!msg.empty())
            e->error = d->errors.intern(msg);
        if (e->isOpen) {
            e->port->close();
            e->isOpen = false;
        }
        e->events.reset();
    }
    return ok;
}

void SerialAPI::closeEntry(Entry& e)
{
    if (e.isOpen) {
        e.port->close();
        e.isOpen = false;
        e.error = "";
        e.rx.clear();
    }
    // A reader waiting on the event set keeps its own reference until its wait ends.
    e.events.reset();
}

void SerialAPI::close(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    closeEntry(*e);
}

int SerialAPI::getDirection(_Handle*) { return DIR_IN | DIR_OUT; }

bool SerialAPI::isOpen(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return false;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    return e->isOpen;
}

bool SerialAPI::isAvailable(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return false;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    return e->port != nullptr;
}

const char* SerialAPI::getName(_Handle* h)
{
    auto e = entry(h);
    return e ? e->name.c_str() : nullptr;
}

const char* SerialAPI::getError(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    return e->error;
}

int SerialAPI::send(_Handle* h, const void* data, size_t length)
{
    auto e = entry(h);
    if (!e || length > SERIAL_FRAME_MAX_PAYLOAD || !data)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    if (!e->port || !e->isOpen)
        return -1;
    std::vector<uint8_t> frame;
    frame.reserve(length + SERIAL_FRAME_OVERHEAD);
    appendSerialFrame(frame, static_cast<const uint8_t*>(data), length);
    const int written = e->port->blockingWrite(frame.data(), frame.size(), IO_TIMEOUT_MS);
    return written == int(frame.size()) ? int(length) : -1;
}

int SerialAPI::recv(_Handle* h, void* buffer, size_t capacity)
{
    auto e = entry(h);
    if (!e || !buffer)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    if (!e->port || !e->isOpen)
        return -1;
    if (capacity == 0)
        return 0;
    const int waiting = e->port->bytesWaiting();
    if (waiting < 0)
        return -1;
    if (waiting > 0) {
        uint8_t chunk[MAX_READ];
        const int n = e->port->blockingRead(chunk, std::min<size_t>(size_t(waiting), MAX_READ),
                                            IO_TIMEOUT_MS);
        if (n == 0)
            return 0;
        if (n < 0)
            return -1;
        e->rx.insert(e->rx.end(), chunk, chunk + n);
    }
    return takeSerialFrame(e->rx, buffer, capacity);
}

bool SerialAPI::waitForRead(_Handle* h, unsigned milliseconds)
{
    auto e = entry(h);
    if (!e)
        return false;
    std::shared_ptr<ISerialEventSet> events;
    {
        std::lock_guard<std::recursive_mutex> lock(e->mutex);
        if (!e->port || !e->isOpen || !e->events)
            return false;
        // A whole packet already buffered is there to be taken: no need to wait for more bytes.
        if (e->rx.size() >= 2
            && e->rx.size() >= ((size_t(e->rx[0]) << 8 | e->rx[1]) + SERIAL_FRAME_OVERHEAD))
            return true;
        events = e->events;
    }
    // Wait without the lock so that the port can be written, closed or replaced meanwhile.
    return events->wait(milliseconds);
}

bool SerialAPI::resync(_Handle* h)
{
    auto e = entry(h);
    if (!e)
        return false;
    std::lock_guard<std::recursive_mutex> lock(e->mutex);
    return resyncEntry(*e);
}

// Called with the entry's lock held (never the table's lock after it).
bool SerialAPI::resyncEntry(Entry& entry)
{
    Entry* e = &entry;
    if (!e->port)
        return false;
    if (!e->port->flushBoth())
        return false;
    uint8_t scratch[1024];
    int r;
    while ((r = e->port->nonblockingRead(scratch, sizeof scratch)) > 0) {
    }
    if (r < 0)
        return false;
    const std::vector<uint8_t> zeros(RESYNC_BYTES, 0);
    e->port->blockingWrite(zeros.data(), zeros.size(), IO_TIMEOUT_MS);
    // Bounded: a hub that stays plugged in but stopped reading would otherwise
    // hold this port's lock, and every thread that needs the port, for ever.
    if (!drainWithin(*e->port, RESYNC_DRAIN_TIMEOUT_MS)) {
        const std::string msg = e->port->lastError();
        e->error = d->errors.intern(msg.empty() ? RESYNC_DRAIN_ERROR : msg);
        return false;
    }
    e->error = "";
    // Partial bytes of an earlier packet would misframe every following one.
    e->rx.clear();
    return true;
}
