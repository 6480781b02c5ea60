// What the editor and the client hand tolvane-mcp's resource code, on any
// bytes: resource URIs (recognition and the template address parsers) and
// editor replies (fingerprints and sequence numbers).
#include "mcp_server/resource_watcher.h"
#include "mcp_server/resources.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString uri = QString::fromUtf8(bytes);

    QString error;
    const bool valid = validateConcreteReadResourceUri(uri, error);
    if (valid != error.isEmpty())
        std::abort();
    TolvanePipelineAddress segments;
    if (parsePipeMappingsUri(uri, segments, error)) {
        // A parsed address is never empty and is known as a resource.
        if (segments.isEmpty() || !isKnownResourceUri(uri) || !isPipeMappingsUri(uri))
            std::abort();
    }
    if (isSubscribableResourceUri(uri) && !isKnownResourceUri(uri))
        std::abort();

    const QJsonObject reply = QJsonDocument::fromJson(bytes).object();
    const QString fingerprint =
        resourcePayloadFingerprint(QStringLiteral("tolvane-mcp://status"), reply);
    if (fingerprint.isEmpty())
        std::abort();
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        std::uint64_t value = 1;
        if (!jsonValueToUInt64(it.value(), value) && value != 0)
            std::abort();
    }
    return 0;
}
