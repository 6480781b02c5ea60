#pragma once

#include <cstdint>

// The direction of a hub port: 0 the input side ("FROM"), 1 the output side ("TO").
typedef uint8_t PortDir;
