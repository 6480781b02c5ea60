/*
 * Implements a drag payload whose file may arrive after the drag has begun. complete() stores the
 * results and wakes the waiters, while retrieveData() and the destructor alternate between
 * processing events and short waits until that has happened. The mutex guards the completion flag
 * and the stored results; artwork and thumbnail are constant and are read without it.
 */
#include "sharing/LoopcellarFileMimeData.h"

#include "sharing/LoopcellarMetaTypes.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>

const QString MIME_LOOPCELLAR_PRESET = QStringLiteral("application/x-tolvane-online-preset");
const QString MIME_LOOPCELLAR_RESULT = QStringLiteral("application/x-tolvane-online-result");
const QString MIME_LOOPCELLAR_PATCH = QStringLiteral("application/x-tolvane-online-patch");
const QString MIME_LOOPCELLAR_IMAGE = QStringLiteral("application/x-tolvane-online-image");
const QString MIME_LOOPCELLAR_THUMBNAIL = QStringLiteral("application/x-tolvane-online-thumbnail");

namespace {
// Two client requests (record and file) with their time-outs fit in this.
std::atomic<int> g_waitLimitMs{60000};
// Bounds a single wait, so that events are processed again after about 5 ms even if nobody signals
// the condition.
constexpr unsigned long WAIT_STEP_MS = 5;
} // namespace

LoopcellarFileMimeData::LoopcellarFileMimeData(const QImage& image, const QPixmap& thumbnail)
    : m_image(image), m_thumbnail(thumbnail)
{
    lcmeta::registerTypes();
}

LoopcellarFileMimeData::~LoopcellarFileMimeData()
{
    QMutexLocker lock(&m_mutex);
    // Unlike the loop in retrieveData() this one has no time limit, since leaving early would let
    // complete() write into a destroyed object.
    while (!m_completed) {
        // The mutex is not recursive. An event handler that calls complete() or isCompleted() on
        // this thread would deadlock if the lock were still held.
        lock.unlock();
        QCoreApplication::processEvents();
        lock.relock();
        if (!m_completed)
            m_completedCondition.wait(&m_mutex, WAIT_STEP_MS);
    }
}

bool LoopcellarFileMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == MIME_LOOPCELLAR_PRESET || mimeType == MIME_LOOPCELLAR_RESULT
           || mimeType == MIME_LOOPCELLAR_IMAGE || mimeType == MIME_LOOPCELLAR_THUMBNAIL
           || mimeType == MIME_LOOPCELLAR_PATCH || QMimeData::hasFormat(mimeType);
}

QStringList LoopcellarFileMimeData::formats() const
{
    return QStringList{MIME_LOOPCELLAR_PRESET, MIME_LOOPCELLAR_RESULT, MIME_LOOPCELLAR_IMAGE,
                       MIME_LOOPCELLAR_THUMBNAIL, MIME_LOOPCELLAR_PATCH}
           + QMimeData::formats();
}

void LoopcellarFileMimeData::complete(const QByteArray& file, loopcellar::result_t result,
                                      const loopcellar::PatchExtended& patchEx)
{
    QMutexLocker lock(&m_mutex);
    // The first completion wins; a later call changes nothing, so readers cannot see the result
    // change.
    if (m_completed)
        return;
    m_file = file;
    m_result = result;
    m_patchEx = patchEx;
    // Set under the same lock as the results, so a reader that sees true also sees all three of
    // them.
    m_completed = true;
    m_completedCondition.wakeAll();
}

bool LoopcellarFileMimeData::isCompleted() const
{
    QMutexLocker lock(&m_mutex);
    return m_completed;
}

int LoopcellarFileMimeData::waitLimitMs() { return g_waitLimitMs; }
void LoopcellarFileMimeData::setWaitLimitMs(int ms) { g_waitLimitMs = ms; }

QVariant LoopcellarFileMimeData::retrieveData(const QString& mimeType, QVariant::Type type) const
{
    if (!hasFormat(mimeType))
        return {};
    if (mimeType == MIME_LOOPCELLAR_IMAGE)
        return m_image;
    if (mimeType == MIME_LOOPCELLAR_THUMBNAIL)
        return m_thumbnail;
    const bool waits = mimeType == MIME_LOOPCELLAR_PRESET || mimeType == MIME_LOOPCELLAR_RESULT
                       || mimeType == MIME_LOOPCELLAR_PATCH;
    if (!waits)
        return QMimeData::retrieveData(mimeType, type);

    QElapsedTimer waited;
    waited.start();
    QMutexLocker lock(&m_mutex);
    // The limit is tested before the first wait, so a limit of 0 answers at once with whatever is
    // there.
    while (!m_completed && waited.elapsed() < g_waitLimitMs) {
        lock.unlock();
        QCoreApplication::processEvents();
        lock.relock();
        // Completion may have come while the lock was open. Its wake-up is then already past, and
        // waiting would waste a whole step.
        if (!m_completed)
            m_completedCondition.wait(&m_mutex, WAIT_STEP_MS);
    }
    // Past the bound the reader gets the incomplete answer: code -1, no file.
    if (mimeType == MIME_LOOPCELLAR_PRESET)
        return m_completed ? m_file : QByteArray();
    if (mimeType == MIME_LOOPCELLAR_RESULT)
        return m_completed ? m_result : -1;
    return QVariant::fromValue(m_completed ? m_patchEx : loopcellar::PatchExtended());
}
