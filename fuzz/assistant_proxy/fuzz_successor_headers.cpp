// Reply headers of an admission, as a broken or hostile service may send
// them: a reply is accepted only with exactly one valid chain token, one
// position equal to the expected one and the request's own operation id.
#include "assistant_proxy/oracle/oracle_client.h"

#include "account/Crypto.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tvoracle;

namespace {

int count(const HeaderList& headers, const std::string& name)
{
    int n = 0;
    for (const auto& entry : headers) {
        if (entry.first.size() != name.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i)
            same = same && std::tolower((unsigned char)entry.first[i]) == name[i];
        n += same ? 1 : 0;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the expected position (1..256); the rest is
    // "name:value" lines.
    if (size < 1)
        return 0;
    const qint64 position = qint64(data[0]) + 1;
    const QString operation = QStringLiteral("op");
    HeaderList headers;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
        at = end + 1;
    }
    QString next;
    if (successorHeaders(headers, position, operation, next)) {
        if (count(headers, "tolvane-chain-next") != 1
            || count(headers, "tolvane-chain-position") != 1
            || count(headers, "tolvane-operation-id") != 1 || !randomValue(next)
            || header(headers, "Tolvane-Chain-Position") != QString::number(position)
            || header(headers, "Tolvane-Operation-Id") != operation)
            std::abort();
    }
    for (const char* name : {"tolvane-chain-next", "tolvane-chain-position"})
        if (count(headers, name) != 1 && !header(headers, name).isEmpty())
            std::abort();
    return 0;
}
