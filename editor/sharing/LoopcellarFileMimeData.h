#pragma once

#include "sharing/loopcellar/Records.h"

#include <QImage>
#include <QMimeData>
#include <QMutex>
#include <QPixmap>
#include <QWaitCondition>

extern const QString MIME_LOOPCELLAR_PRESET;
extern const QString MIME_LOOPCELLAR_RESULT;
extern const QString MIME_LOOPCELLAR_PATCH;
extern const QString MIME_LOOPCELLAR_IMAGE;
extern const QString MIME_LOOPCELLAR_THUMBNAIL;

// The drag payload of a shared preset whose file is still being downloaded.
// Artwork and thumbnail are there at once; the file, the result code and the
// full record are answered once the download task has completed the data.
// A reader waits at most waitLimitMs() (processing events meanwhile) and then
// sees code -1 and no file. The object outlives its task: the destructor
// waits until the task has completed it, which every task does at the latest
// when it is deleted.
class LoopcellarFileMimeData : public QMimeData
{
    Q_OBJECT
public:
    LoopcellarFileMimeData(const QImage& image, const QPixmap& thumbnail);
    ~LoopcellarFileMimeData() override;

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

    // Called once, from any thread.
    void complete(const QByteArray& file, loopcellar::result_t result,
                  const loopcellar::PatchExtended& patchEx);
    bool isCompleted() const;

    static int waitLimitMs();
    static void setWaitLimitMs(int ms);

    // Public so that a drop target can read the typed payloads.
    QVariant retrieveData(const QString& mimeType, QVariant::Type type) const override;

private:
    mutable QMutex m_mutex;
    mutable QWaitCondition m_completedCondition;
    QByteArray m_file;
    loopcellar::result_t m_result = -1;
    loopcellar::PatchExtended m_patchEx;
    const QImage m_image;
    const QPixmap m_thumbnail;
    bool m_completed = false;
};
