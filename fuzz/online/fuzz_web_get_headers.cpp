// Response header values as a server might send them: Last-Modified,
// Content-Length and the catalog download's rate-limit headers.
#include "online/WebGetTask.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    const QDateTime local(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    WebGetTask::notModifiedSince(text, local);
    WebGetTask::notModifiedSince(text, QDateTime());
    const qint64 reserved = WebGetTask::reservationFor(text, WebGetTask::MAX_RESERVATION);
    if (reserved < 0 || reserved > WebGetTask::MAX_RESERVATION)
        std::abort();
    WebGetTask::retriesForbidden(403, size % 2, text);
    return 0;
}
