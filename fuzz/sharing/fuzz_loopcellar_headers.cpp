// The texts read from response headers and addresses: paging totals, times,
// versions, redirect and download addresses, query parameter values.
#include "sharing/loopcellar/QueryParams.h"
#include "sharing/loopcellar/ServiceHttp.h"
#include "sharing/loopcellar/api_common.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    unsigned long count = 0;
    loopcellar::convertHeaderValue(count, text);
    int64_t time = 0;
    loopcellar::ISO8601ToTimestamp(time, text.c_str(), text.size());
    loopcellar::version_t version;
    loopcellar::version_t::fromString(version, text.c_str());

    loopcellar::Origin origin;
    std::string path;
    if (loopcellar::parseAddress(text, origin, path)) {
        // A path that reaches a request line holds no blank or control byte.
        for (const char c : path) {
            if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F)
                std::abort();
        }
    }
    for (const char c : loopcellar::url_encode(text)) {
        if ((unsigned char)c <= 0x20 || (unsigned char)c >= 0x7F)
            std::abort();
    }
    loopcellar::QueryParams params;
    for (int p = 0; p < loopcellar::QueryParams::PARAM_COUNT; ++p)
        params.setParamFromString(loopcellar::QueryParams::Param(p), text);
    loopcellar::buildGetPatchesQuery(params);
    return 0;
}
