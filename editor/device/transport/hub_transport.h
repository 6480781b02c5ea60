#pragma once
#include <cstdint>

// What the protocol codec sends through: one whole message per call, true
// when the port accepted exactly `length` bytes. Named HubCom::ITransport.
class HubComTransport
{
public:
    virtual bool send(const uint8_t* data, uint8_t length) = 0;
    virtual bool send16(const uint8_t* data, uint16_t length) = 0;

protected:
    ~HubComTransport() = default;
};
