#pragma once
#include "device/transport/serial_backend.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An in-memory stand-in for the system's serial ports. Each port is a pair of
// byte pipes: what the host writes and what the peer sends to the host.
class MemorySerialBackend : public ISerialBackend
{
public:
    struct Device
    {
        std::string portName;
        std::string usbSerial;
        bool usb = true;

        // Peer side.
        void pushToHost(const std::vector<uint8_t>& bytes);
        std::vector<uint8_t> takeFromHost();
        // Called (without the lock) with every block the host writes.
        std::function<void(const uint8_t*, size_t)> onHostWrite;

        // Fault knobs.
        bool failOpen = false;
        bool failWait = false;
        bool failRead = false;
        bool failWrite = false;
        bool failFlush = false;
        std::string openError = "Port busy";
        // A peer that stays plugged in but stops reading: what the host wrote never drains.
        void setOutputStuck(bool stuck);

        // What the host did.
        int opens = 0;
        int closes = 0;
        int flushes = 0;
        int drains = 0; // waits for the output that found it sent
        size_t largestRead = 0;
        bool isOpen = false;
        unsigned baud = 0;

        std::mutex mutex;
        std::condition_variable cv;
        std::vector<uint8_t> toHost;
        std::vector<uint8_t> fromHost;
        bool outputStuck = false;
    };

    std::shared_ptr<Device> addPort(const std::string& portName, const std::string& usbSerial,
                                    bool usb = true);
    void removePort(const std::string& portName);
    bool failList = false;
    int listCalls = 0;

    bool listPorts(std::vector<std::unique_ptr<ISerialPort>>& ports) override;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Device>> m_devices;
};
