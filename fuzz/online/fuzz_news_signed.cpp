// News documents as a server might send them, under the build's key: the
// layout and signature checks must refuse them without reading further.
#include "online/NewsDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    for (const bool validate : {false, true}) {
        const NewsDocument document = parseAndValidateNews(text, size, validate);
        latest_message_t message;
        parseLatestMessage(message, document);
        parseNewsForLatestVersionInfo(document);
    }
    return 0;
}
