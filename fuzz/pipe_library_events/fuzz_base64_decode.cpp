// base64url decoding of arbitrary, unterminated bytes: it never reads past
// the given length, never yields more than the room it reserves, and what
// it decodes encodes and decodes back to itself.
#include "pipe_library/zubrik_utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly `size` bytes, so a read past the length is caught.
    const std::vector<char> text(data, data + size);
    std::vector<unsigned char> out;
    const bool ok = zubrik::base64_decode(out, text.data(), text.size());
    if (out.size() > zubrik::base64_decoded_length(text.size()))
        std::abort();
    if (!ok)
        return 0;
    for (bool pad : {false, true}) {
        const std::string again = zubrik::base64_encode(out.data(), out.size(), pad);
        std::vector<unsigned char> back;
        if (!zubrik::base64_decode(back, again.data(), again.size()) || back != out)
            std::abort();
    }
    return 0;
}
