// The local API's body and query readers on hostile bytes: the first byte
// picks the reader, the rest is the body or the query value.
#include "localapi/LocalApiChangeJournal.h"
#include "localapi/LocalApiReaders.h"

#include <httplib.h>

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    httplib::Request request;
    switch (data[0] % 6) {
    case 0: {
        request.body = text;
        QJsonObject object;
        QString error;
        const bool ok = parseRequestJsonObject(request, object, error);
        if (ok != error.isEmpty())
            std::abort(); // an object or a message, never both or neither
        if (ok) {
            int value = 0;
            for (const QString& key : object.keys())
                readNonNegativeJsonInt(object.value(key), value);
            if (readNonNegativeJsonInt(object.value(QStringLiteral("n")), value) && value < 0)
                std::abort();
        }
        break;
    }
    case 1: {
        request.params.emplace("timeoutMs", text);
        int value = -7;
        if (readNonNegativeIntQuery(request, "timeoutMs", value) ? value < 0 : value != -7)
            std::abort();
        break;
    }
    case 2: {
        request.params.emplace("sinceSeq", text);
        std::uint64_t value = 0;
        readSinceSeqQuery(request, value);
        break;
    }
    case 3: {
        request.params.emplace("address", text);
        int row = 0;
        int column = 0;
        QString error;
        if (!readPipeAddressQuery(request, row, column, error) && error.isEmpty())
            std::abort();
        break;
    }
    case 4: {
        int value = -7;
        if (readNonNegativeJsonInt(QJsonValue(QString::fromUtf8(text.data(), int(text.size()))),
                                   value)
                ? value < 0
                : value != -7)
            std::abort();
        break;
    }
    default: {
        // Journal reads at every cut of the input as sequence numbers.
        LocalApiChangeJournal journal(8);
        for (size_t i = 0; i < text.size(); ++i)
            journal.append(std::uint64_t(i + 1), QString::number(uint8_t(text[i]) % 5));
        journal.changedSince(text.empty() ? 0 : uint8_t(text[0]));
        break;
    }
    }
    return 0;
}
