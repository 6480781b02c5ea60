#pragma once
// The drag data of a shared preset dragged out of the preset-sharing
// browser. The browser fills it once the preset's download completes; a
// drop target only needs to recognise the class and read the formats.

#include "sharing/loopcellar/Records.h"

#include <QMetaType>
#include <QMimeData>

Q_DECLARE_METATYPE(loopcellar::PatchExtended)

constexpr const char* MIME_LOOPCELLAR_PRESET = "application/x-tolvane-online-preset";
constexpr const char* MIME_LOOPCELLAR_RESULT = "application/x-tolvane-online-result";
constexpr const char* MIME_LOOPCELLAR_PATCH = "application/x-tolvane-online-patch";
constexpr const char* MIME_LOOPCELLAR_IMAGE = "application/x-tolvane-online-image";
constexpr const char* MIME_LOOPCELLAR_THUMBNAIL = "application/x-tolvane-online-thumbnail";

class LoopcellarFileMimeData : public QMimeData
{
    Q_OBJECT
public:
    LoopcellarFileMimeData();

    // What the download delivered; `result` negative when it failed.
    void setDownload(const loopcellar::PatchExtended& patch, int result, const QByteArray& preset,
                     const QImage& image, const QPixmap& thumbnail);

    // A format's value as the framework's variant (the patch, the images,
    // the result code); invalid before the download completes.
    QVariant typedData(const QString& mimeType) const
    {
        return retrieveData(mimeType, QVariant::Invalid);
    }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QVariant::Type type) const override;

private:
    bool m_downloaded = false;
    loopcellar::PatchExtended m_patch;
    int m_result = 0;
    QByteArray m_preset;
    QVariant m_image;
    QVariant m_thumbnail;
};
