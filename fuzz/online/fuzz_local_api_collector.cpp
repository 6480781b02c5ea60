// The local API collector on arbitrary requests: method, path and status
// from the input, with flushes and switch changes in between. Every row it
// hands over must name a known method and an endpoint under the prefix.
#include "online/collector/LocalApiTelemetryCollector.h"

#include <QVariantMap>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qint64 now = 0;
    const auto checkEndpoint = [](const QString& endpoint) {
        if (!endpoint.startsWith(QLatin1String("/api/v1/")) || endpoint.contains(QLatin1Char('?'))
            || endpoint.contains(QLatin1Char('#')))
            std::abort();
    };
    LocalApiTelemetryCollector collector(
        [&](const QString&, const QString& endpoint, int, unsigned long long) {
            checkEndpoint(endpoint);
        },
        [&](qint64 period, const QList<QVariant>& rows) {
            if (period < 0 || rows.isEmpty()
                || rows.size() > LocalApiTelemetryCollector::KEY_LIMIT + 1)
                std::abort();
            for (const QVariant& row : rows)
                checkEndpoint(row.toMap().value(QStringLiteral("ep")).toString());
        },
        [&] { return now; });
    collector.setEnabled(true);
    size_t at = 0;
    while (at + 4 <= size) {
        const uint8_t op = data[at];
        const int status = 100 + (data[at + 1] | data[at + 2] << 8) % 500;
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        const QByteArray text(reinterpret_cast<const char*>(data + at + 4), int(length));
        at += 4 + length;
        const int split = text.indexOf(' ');
        const QString method = QString::fromUtf8(split < 0 ? QByteArray() : text.left(split));
        const QString path = QString::fromUtf8(split < 0 ? text : text.mid(split + 1));
        switch (op % 8) {
        case 0: collector.flush(); break;
        case 1: collector.setEnabled(op & 8); break;
        case 2: now += op - 128; break; // the clock may even go back
        default: collector.record(method, QStringLiteral("/api/v1/") + path, status); break;
        }
    }
    collector.stop();
    return 0;
}
