#pragma once

#include <cstdint>

// The side actions that an update may ask of the pipe properties model.
class IPipeModelActions
{
public:
    // Opens the editor of a port name: 0-15 input ports, 16-31 output ports.
    virtual void editPortName(unsigned short portNameId) = 0;
    // Redraws the preview of the shown pipe with new random seeds.
    virtual void resetPreview() = 0;

protected:
    ~IPipeModelActions() = default;
};
