// The sign-in callback's query reader on arbitrary request targets: never a
// crash, and every non-empty pair of the query is kept exactly once.
#include "account/LoginCallback.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string target(reinterpret_cast<const char*>(data), size);
    const QMultiMap<QString, QString> values = tvaccount::client::callbackQuery(target);
    const std::size_t mark = target.find('?');
    int pairs = 0;
    if (mark != std::string::npos)
        for (const QByteArray& pair : QByteArray::fromStdString(target.substr(mark + 1)).split('&'))
            pairs += !pair.isEmpty();
    if (values.size() != pairs)
        std::abort();
    return 0;
}
