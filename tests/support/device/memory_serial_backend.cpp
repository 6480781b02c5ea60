/*
 * Plays serial ports in memory: the backend keeps a list of shared Device records, and listing
 * wraps each one in a new port object that works on that record's two byte vectors. A test acts as
 * the peer, pushing bytes in and taking the host's bytes out, and a push wakes an event set
 * waiting on the record's condition variable. The record's mutex guards the vectors and counters.
 * Reads and writes need an open port. Ports and event sets share ownership of the record, so they
 * keep working after it leaves the list.
 */
#include "tests/support/device/memory_serial_backend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Device = MemorySerialBackend::Device;

class MemoryEventSet : public ISerialEventSet
{
public:
    explicit MemoryEventSet(std::shared_ptr<Device> d) : m_d(std::move(d)) {}
    bool wait(unsigned milliseconds) override
    {
        std::unique_lock<std::mutex> lock(m_d->mutex);
        if (m_d->failWait)
            return false;
        // The predicate returns at once when bytes are already there and sleeps on after a wakeup
        // without data. Its result is dropped, so a timeout also gives true and the caller must
        // look at the port to learn whether anything came.
        m_d->cv.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return !m_d->toHost.empty(); });
        return true;
    }

private:
    std::shared_ptr<Device> m_d;
};

class MemoryPort : public ISerialPort
{
public:
    explicit MemoryPort(std::shared_ptr<Device> d) : m_d(std::move(d)) {}

    bool isUsb() const override { return m_d->usb; }
    std::string usbSerial() const override { return m_d->usbSerial; }
    std::string portName() const override { return m_d->portName; }

    bool open() override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        ++m_d->opens;
        // isOpen belongs to the device, so a second port object listed for it is refused while the
        // first holds it. The attempt is counted either way.
        if (m_d->failOpen || m_d->isOpen)
            return fail(m_d->openError);
        m_d->isOpen = m_open = true;
        return ok();
    }
    bool close() override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        ++m_d->closes;
        // Checks this object's own flag, so a port that did not open the device cannot close it
        // for the one that did.
        if (!m_open)
            return fail("Port not open");
        m_d->isOpen = m_open = false;
        return ok();
    }
    bool setFlowControlNone() override { return m_open ? ok() : fail("Port not open"); }
    bool setBaudRate(int baud) override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        m_d->baud = unsigned(baud);
        return m_open ? ok() : fail("Port not open");
    }
    std::shared_ptr<ISerialEventSet> newReadEventSet() override
    {
        return std::make_shared<MemoryEventSet>(m_d);
    }

    int bytesWaiting() override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        if (!m_open || m_d->failRead)
            return -1;
        return int(m_d->toHost.size());
    }
    // The timeout is ignored: the read returns what is there now, or 0 when there is nothing.
    int blockingRead(void* buffer, size_t n, unsigned) override { return read(buffer, n); }
    int nonblockingRead(void* buffer, size_t n) override { return read(buffer, n); }
    int blockingWrite(const void* data, size_t n, unsigned) override
    {
        // The callback is copied under the lock and run after it is released, so the peer can
        // answer with pushToHost, which takes the same non-recursive mutex and would otherwise
        // deadlock.
        std::function<void(const uint8_t*, size_t)> peer;
        {
            std::lock_guard<std::mutex> lock(m_d->mutex);
            if (!m_open || m_d->failWrite)
                return -1;
            const auto* p = static_cast<const uint8_t*>(data);
            m_d->fromHost.insert(m_d->fromHost.end(), p, p + n);
            peer = m_d->onHostWrite;
        }
        if (peer)
            peer(static_cast<const uint8_t*>(data), n);
        return int(n);
    }
    bool flushBoth() override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        ++m_d->flushes;
        if (!m_open || m_d->failFlush)
            return fail("Flush failed");
        // Drops what the host has not read yet; fromHost stays for takeFromHost.
        m_d->toHost.clear();
        return ok();
    }
    int outputWaiting() override
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        if (!m_open)
            return -1;
        // The added 1 keeps the result positive even after takeFromHost has emptied fromHost. When
        // not stuck, the output counts as sent whatever fromHost still holds.
        if (m_d->outputStuck)
            return int(m_d->fromHost.size()) + 1; // never taken
        ++m_d->drains;
        return 0;
    }
    std::string lastError() const override { return m_error; }

private:
    int read(void* buffer, size_t n)
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        if (!m_open || m_d->failRead)
            return -1;
        // Records the size asked for, not delivered: asking for 64 with 10 bytes waiting returns
        // 10 and records 64.
        m_d->largestRead = std::max(m_d->largestRead, n);
        const size_t take = std::min(n, m_d->toHost.size());
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (take)
            std::memcpy(buffer, m_d->toHost.data(), take);
        m_d->toHost.erase(m_d->toHost.begin(), m_d->toHost.begin() + long(take));
        return int(take);
    }
    // With fail, keeps lastError in step with the latest call that reports through them; reads and
    // writes that return -1 leave the text as it was.
    bool ok()
    {
        m_error.clear();
        return true;
    }
    bool fail(const std::string& msg)
    {
        m_error = msg;
        return false;
    }

    std::shared_ptr<Device> m_d;
    bool m_open = false;
    std::string m_error;
};

} // namespace

void Device::pushToHost(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        toHost.insert(toHost.end(), bytes.begin(), bytes.end());
    }
    // Notified after the lock is released, so the woken waiter does not block on it straight away.
    cv.notify_all();
}

void Device::setOutputStuck(bool stuck)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        outputStuck = stuck;
    }
    cv.notify_all();
}

std::vector<uint8_t> Device::takeFromHost()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> out;
    // The swap empties fromHost, so each byte is handed out once.
    out.swap(fromHost);
    return out;
}

std::shared_ptr<Device> MemorySerialBackend::addPort(const std::string& portName,
                                                     const std::string& usbSerial, bool usb)
{
    auto d = std::make_shared<Device>();
    d->portName = portName;
    d->usbSerial = usbSerial;
    d->usb = usb;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices.push_back(d);
    return d;
}

void MemorySerialBackend::removePort(const std::string& portName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removes every device of that name, and does nothing when there is none.
    m_devices.erase(
        std::remove_if(m_devices.begin(), m_devices.end(),
                       [&](const std::shared_ptr<Device>& d) { return d->portName == portName; }),
        m_devices.end());
}

bool MemorySerialBackend::listPorts(std::vector<std::unique_ptr<ISerialPort>>& ports)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++listCalls;
    if (failList)
        return false;
    // Appends without clearing the caller's list. Each listing makes new, closed port objects,
    // even for a device that another port holds open.
    for (const auto& d : m_devices)
        ports.push_back(std::make_unique<MemoryPort>(d));
    return true;
}
