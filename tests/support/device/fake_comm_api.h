#pragma once
#include "device/transport/comm_api.h"
#include "device/transport/device_clock.h"

#include "tests/support/device/fake_wire.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// An in-process ICommAPI whose ports are byte pipes to fake devices. What
// the host sends reaches the device at once, on the sending thread, so a
// device can answer before send() returns. Answers may carry a delay,
// measured on the API's clock (to the microsecond with the system clock).
// With a test clock, waitForRead advances that clock instead of sleeping. Frames are built and checked with fakewire, not
// with the product's code. Thread-safe.
class FakeCommAPI : public ICommAPI
{
public:
    // A fake device behind a port.
    class IPeer
    {
    public:
        virtual ~IPeer() = default;
        // Raw bytes the host wrote (serial frames, the resync's zeros).
        virtual void onHostBytes(FakeCommAPI& api, _Handle* port, const uint8_t* data,
                                 size_t n) = 0;
        // The host re-enumerates the ports; a device may come or go first.
        virtual void onRefresh(FakeCommAPI&) {}
    };

    explicit FakeCommAPI(IDeviceClock& clock = IDeviceClock::system());
    ~FakeCommAPI() override;

    // Attaches a device under its USB serial text ("fw_" marks bootloader
    // mode and maps to the same handle); the port shows up at the next refresh().
    _Handle* plug(const std::string& usbSerial, IPeer* peer, int direction = DIR_IN | DIR_OUT);
    void unplug(_Handle* port);
    _Handle* handleOf(const std::string& serial) const;
    // A device off the port list that still hears refresh() (one restarting).
    void setHearsRefresh(IPeer* peer, bool hears);

    // Device side: bytes for the host, arriving after `delayMs`.
    void pushToHost(_Handle* port, const fakewire::Bytes& bytes, unsigned delayMs = 0);

    // Inspection and fault knobs.
    int openCount(_Handle* port) const;
    int resyncCount(_Handle* port) const;
    std::vector<fakewire::Bytes> sentPackets(_Handle* port) const; // payloads the host sent
    void setFailOpen(_Handle* port, bool fail);
    IDeviceClock& clock() { return m_clock; }

    IListener* getListener() override;
    void setListener(IListener* listener) override;
    void refresh() override;
    std::vector<CommHandle> getDevices() override;
    bool open(_Handle* h) override;
    void close(_Handle* h) override;
    int getDirection(_Handle* h) override;
    bool isOpen(_Handle* h) override;
    bool isAvailable(_Handle* h) override;
    const char* getName(_Handle* h) override;
    const char* getError(_Handle* h) override;
    int send(_Handle* h, const void* data, size_t length) override;
    int recv(_Handle* h, void* buffer, size_t capacity) override;
    bool waitForRead(_Handle* h, unsigned milliseconds) override;
    bool resync(_Handle* h) override;

private:
    struct Chunk
    {
        uint64_t dueUs;
        fakewire::Bytes bytes;
    };
    struct Port
    {
        std::string name;      // serial without the bootloader prefix
        std::string usbSerial; // as plugged
        IPeer* peer = nullptr;
        int direction = 3;
        bool available = false;
        bool open = false;
        bool failOpen = false;
        std::string error;
        std::vector<Chunk> pending;
        fakewire::Bytes rx;
        std::vector<fakewire::Bytes> sent;
        int opens = 0;
        int resyncs = 0;
    };
    // Microseconds: the steady clock's with the system clock, so that a reply
    // is due to well under 0.1 ms; a test clock's milliseconds otherwise.
    uint64_t nowUs();
    bool onSystemClock() const { return &m_clock == &IDeviceClock::system(); }
    Port* find(_Handle* h);
    const Port* find(_Handle* h) const;
    void moveDue(Port& p);
    void writeToPeer(_Handle* h, const fakewire::Bytes& bytes);

    IDeviceClock& m_clock;
    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_cv;
    std::map<uintptr_t, Port> m_ports;
    std::map<std::string, uintptr_t> m_serials;
    uintptr_t m_counter = 0;
    IListener* m_listener = nullptr;
    std::vector<IPeer*> m_offListPeers;
    std::vector<CommHandle> m_added, m_removed;
};
