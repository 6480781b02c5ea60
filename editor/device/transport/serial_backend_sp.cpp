/*
 * Adapts libserialport to the serial interfaces: the backend lists ports, each port wraps one
 * library handle, and a port makes event sets that wait for received data. Each wrapper owns its
 * library object and frees it in its destructor. Results of port operations pass through one
 * recorder, which keeps the error text that lastError returns. A port must be open before it is
 * configured, read or written.
 */
#include "device/transport/serial_backend.h"

#include <libserialport.h>

namespace {

std::string lastSpError()
{
    // The library allocates the message, so it is copied into a string and then released with the
    // library's own function.
    char* msg = sp_last_error_message();
    std::string text = msg ? msg : "";
    if (msg)
        sp_free_error_message(msg);
    return text;
}

class SpEventSet : public ISerialEventSet
{
public:
    explicit SpEventSet(sp_event_set* set) : m_set(set) {}
    ~SpEventSet() override { sp_free_event_set(m_set); }
    // The library takes a timeout of 0 as no limit. Running out of time also gives SP_OK, so true
    // does not prove that data arrived.
    bool wait(unsigned milliseconds) override { return sp_wait(m_set, milliseconds) == SP_OK; }

private:
    sp_event_set* m_set;
};

class SpPort : public ISerialPort
{
public:
    explicit SpPort(sp_port* port) : m_port(port) {}
    ~SpPort() override { sp_free_port(m_port); }

    bool isUsb() const override { return sp_get_port_transport(m_port) == SP_TRANSPORT_USB; }
    std::string usbSerial() const override { return text(sp_get_port_usb_serial(m_port)); }
    std::string portName() const override { return text(sp_get_port_name(m_port)); }

    bool open() override { return check(sp_open(m_port, SP_MODE_READ_WRITE)); }
    bool close() override { return check(sp_close(m_port)); }
    bool setFlowControlNone() override
    {
        return check(sp_set_flowcontrol(m_port, SP_FLOWCONTROL_NONE));
    }
    bool setBaudRate(int baud) override { return check(sp_set_baudrate(m_port, baud)); }

    std::shared_ptr<ISerialEventSet> newReadEventSet() override
    {
        sp_event_set* set = nullptr;
        if (!check(sp_new_event_set(&set)))
            return nullptr;
        // The wrapper takes ownership before the port is added, so the set is freed if adding
        // fails.
        auto result = std::make_shared<SpEventSet>(set);
        if (!check(sp_add_port_events(set, m_port, SP_EVENT_RX_READY)))
            return nullptr;
        return result;
    }

    int bytesWaiting() override { return record(sp_input_waiting(m_port)); }
    int blockingRead(void* buffer, size_t n, unsigned timeoutMs) override
    {
        return record(sp_blocking_read(m_port, buffer, n, timeoutMs));
    }
    int nonblockingRead(void* buffer, size_t n) override
    {
        return record(sp_nonblocking_read(m_port, buffer, n));
    }
    int blockingWrite(const void* data, size_t n, unsigned timeoutMs) override
    {
        return record(sp_blocking_write(m_port, data, n, timeoutMs));
    }
    bool flushBoth() override { return check(sp_flush(m_port, SP_BUF_BOTH)); }
    int outputWaiting() override { return record(sp_output_waiting(m_port)); }
    std::string lastError() const override { return m_error; }

private:
    static std::string text(const char* s) { return s ? s : ""; }
    bool check(sp_return r) { return record(r) >= 0; }
    // Stores the error text right after the call, before another call can replace it, and passes
    // the result through. A success clears the text, so lastError must be read before the next
    // operation, even a close.
    int record(int r)
    {
        m_error = r < 0 ? lastSpError() : std::string();
        return r;
    }

    sp_port* m_port;
    std::string m_error;
};

class SpBackend : public ISerialBackend
{
public:
    bool listPorts(std::vector<std::unique_ptr<ISerialPort>>& ports) override
    {
        sp_port** list = nullptr;
        if (sp_list_ports(&list) != SP_OK)
            return false;
        // The list ends with a null pointer. Each port is copied because freeing the list frees
        // its ports too; one that cannot be copied is left out.
        for (sp_port** p = list; *p; ++p) {
            sp_port* copy = nullptr;
            if (sp_copy_port(*p, &copy) == SP_OK)
                ports.push_back(std::make_unique<SpPort>(copy));
        }
        sp_free_port_list(list);
        return true;
    }
};

} // namespace

std::unique_ptr<ISerialBackend> createLibSerialPortBackend()
{
    return std::make_unique<SpBackend>();
}
