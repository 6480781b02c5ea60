#pragma once
#include "device/transport/comm_api.h"
#include "device/transport/serial_backend.h"

#include <memory>

// The hub's USB serial ports. Each hub keeps one handle per USB serial for the
// life of the object; an unplugged hub keeps its handle without a port.
// Thread-safe: the port tables are guarded, and each port's state has its own
// lock, so a reader thread, the user-interface thread and a scanning thread
// may use one SerialAPI together.
class SerialAPI : public ICommAPI
{
public:
    SerialAPI(); // over libserialport
    explicit SerialAPI(std::unique_ptr<ISerialBackend> backend);
    ~SerialAPI() override;

    SerialAPI(const SerialAPI&) = delete;
    SerialAPI& operator=(const SerialAPI&) = delete;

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

    _Handle* allocHandle();

    static constexpr int BAUD_RATE = 115200;
    static constexpr unsigned IO_TIMEOUT_MS = 5000;
    static constexpr size_t MAX_READ = 256;
    static constexpr size_t RESYNC_BYTES = 1024;
    // The longest a resync waits for its zeros to leave the port. At 115200
    // baud they take about 90 ms; a port still holding them after this long
    // has a peer that stopped reading.
    static constexpr unsigned RESYNC_DRAIN_TIMEOUT_MS = 1000;
    static constexpr const char* RESYNC_DRAIN_ERROR = "Port output did not drain";

private:
    struct Entry;
    struct Private;
    std::shared_ptr<Entry> entry(_Handle* h);
    void closeEntry(Entry& e);
    bool resyncEntry(Entry& e);
    std::unique_ptr<Private> d;
};
