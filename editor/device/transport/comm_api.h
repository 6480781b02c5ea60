#pragma once
#include <cstddef>
#include <vector>

// Opaque port handle issued by an ICommAPI; never null for a real port.
struct _Handle;

class ICommAPI;

// One port of one port API. Copied by value.
struct CommHandle
{
    ICommAPI* api = nullptr;
    _Handle* handle = nullptr;

    CommHandle() = default;
    CommHandle(ICommAPI* a, _Handle* h) : api(a), handle(h) {}

    bool isUsable() const { return api && handle; }
    bool operator==(const CommHandle& o) const { return api == o.api && handle == o.handle; }
    bool operator!=(const CommHandle& o) const { return !(*this == o); }
};

// A set of ports that carry framed packets (see serial_frame.h).
class ICommAPI
{
public:
    class IListener
    {
    public:
        virtual ~IListener() = default;
        virtual void onDevicesChanged(const std::vector<CommHandle>& added,
                                      const std::vector<CommHandle>& removed) = 0;
    };

    enum Direction { DIR_IN = 1, DIR_OUT = 2 };

    virtual ~ICommAPI() = default;
    virtual IListener* getListener() = 0;
    virtual void setListener(IListener* listener) = 0;
    virtual void refresh() = 0;
    virtual std::vector<CommHandle> getDevices() = 0;
    virtual bool open(_Handle* h) = 0;
    virtual void close(_Handle* h) = 0;
    virtual int getDirection(_Handle* h) = 0;
    virtual bool isOpen(_Handle* h) = 0;
    virtual bool isAvailable(_Handle* h) = 0;
    // The port's name and its last error text ("" when none; null for an
    // unknown handle). The texts stay valid while the API lives, even when
    // another thread changes the port meanwhile.
    virtual const char* getName(_Handle* h) = 0;
    virtual const char* getError(_Handle* h) = 0;
    // One packet of `length` payload bytes; answers `length` or -1.
    virtual int send(_Handle* h, const void* data, size_t length) = 0;
    // One received packet: its payload length, 0 when none is complete yet, -1 on error.
    virtual int recv(_Handle* h, void* buffer, size_t capacity) = 0;
    // Blocks until data may be there or the time ran out; false when the wait failed.
    virtual bool waitForRead(_Handle* h, unsigned milliseconds) = 0;
    virtual bool resync(_Handle* h) = 0;
};
