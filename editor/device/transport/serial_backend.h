#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The operating system's serial ports as SerialAPI needs them. The product
// backend wraps libserialport; tests use an in-memory one.
class ISerialEventSet
{
public:
    virtual ~ISerialEventSet() = default;
    // Waits until received data is there or the time ran out; false when the wait failed.
    virtual bool wait(unsigned milliseconds) = 0;
};

class ISerialPort
{
public:
    virtual ~ISerialPort() = default;
    virtual bool isUsb() const = 0;
    virtual std::string usbSerial() const = 0; // empty when none
    virtual std::string portName() const = 0;  // empty when none

    virtual bool open() = 0; // read and write
    virtual bool close() = 0;
    virtual bool setFlowControlNone() = 0;
    virtual bool setBaudRate(int baud) = 0;
    // A new event set that waits for received data on this (open) port; null on failure.
    virtual std::shared_ptr<ISerialEventSet> newReadEventSet() = 0;

    virtual int bytesWaiting() = 0;
    virtual int blockingRead(void* buffer, size_t n, unsigned timeoutMs) = 0;
    virtual int nonblockingRead(void* buffer, size_t n) = 0;
    virtual int blockingWrite(const void* data, size_t n, unsigned timeoutMs) = 0;
    virtual bool flushBoth() = 0;    // discard input and output buffers
    virtual int outputWaiting() = 0; // bytes written and not yet sent; negative on error

    // The last error message of the backend, empty when it gives none.
    virtual std::string lastError() const = 0;
};

class ISerialBackend
{
public:
    virtual ~ISerialBackend() = default;
    // The system's ports, each an independent object; false when listing failed.
    virtual bool listPorts(std::vector<std::unique_ptr<ISerialPort>>& ports) = 0;
};

// The backend over libserialport.
std::unique_ptr<ISerialBackend> createLibSerialPortBackend();
