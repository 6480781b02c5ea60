#pragma once

#include <cstddef>

namespace mcpconfig {

// Offset of the first byte of [p, p + n) that is not part of well-formed
// UTF-8 (no overlong forms, surrogates or code points above U+10FFFF), or
// SIZE_MAX when the whole text is well-formed.
size_t invalidUtf8At(const char* p, size_t n);

} // namespace mcpconfig
