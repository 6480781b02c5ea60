// Version parsing of arbitrary texts: a failure leaves the record as it
// was, and a parsed version formats to a text that parses back to it.
#include "pipe_library/zubrik_utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using zubrik::version_t;

static bool same(const version_t& a, const version_t& b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.label == b.label;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size); // stops at an inner NUL
    version_t v;
    v.major = 7;
    v.label = "kept";
    const version_t before = v;
    if (!version_t::fromString(v, text.c_str())) {
        if (!same(v, before))
            std::abort();
        return 0;
    }
    version_t back;
    if (!version_t::fromString(back, v.toString().c_str()) || !same(back, v))
        std::abort();
    return 0;
}
