#include "sharing/LoopcellarFileMimeData.h"

#include <QImage>
#include <QPixmap>

LoopcellarFileMimeData::LoopcellarFileMimeData() { qRegisterMetaType<loopcellar::PatchExtended>(); }

void LoopcellarFileMimeData::setDownload(const loopcellar::PatchExtended& patch, int result,
                                         const QByteArray& preset, const QImage& image,
                                         const QPixmap& thumbnail)
{
    m_downloaded = true;
    m_patch = patch;
    m_result = result;
    m_preset = preset;
    m_image = image;
    m_thumbnail = thumbnail;
}

QStringList LoopcellarFileMimeData::formats() const
{
    return {MIME_LOOPCELLAR_PRESET, MIME_LOOPCELLAR_RESULT, MIME_LOOPCELLAR_PATCH,
            MIME_LOOPCELLAR_IMAGE, MIME_LOOPCELLAR_THUMBNAIL};
}

bool LoopcellarFileMimeData::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant LoopcellarFileMimeData::retrieveData(const QString& mimeType, QVariant::Type) const
{
    if (!m_downloaded)
        return {};
    if (mimeType == MIME_LOOPCELLAR_PRESET)
        return m_preset;
    if (mimeType == MIME_LOOPCELLAR_RESULT)
        return m_result;
    if (mimeType == MIME_LOOPCELLAR_PATCH)
        return QVariant::fromValue(m_patch);
    if (mimeType == MIME_LOOPCELLAR_IMAGE)
        return m_image;
    if (mimeType == MIME_LOOPCELLAR_THUMBNAIL)
        return m_thumbnail;
    return {};
}
