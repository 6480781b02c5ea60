#pragma once

#include <QModelIndex>
#include <QSettings>
#include <QString>
#include <QWidget>

namespace loopcellar {
struct PatchExtended;
}

// The preset-sharing browser panel. For now an empty panel that keeps its
// sort order setting; the service client comes later.
class LoopcellarBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit LoopcellarBrowser(QWidget* parent = nullptr);

    void setCaBundlePath(const QString& path) { m_caBundlePath = path; }
    QString caBundlePath() const { return m_caBundlePath; }
    void loadPositionSettings(QSettings& settings);
    void writePositionSettings(QSettings& settings);

public slots:
    void onDpiChanged(qreal dpi);
    void invalidateLayout();

signals:
    void patchDownloaded(const loopcellar::PatchExtended& patch, const QByteArray& preset);
    void pressed(const QModelIndex& index);

private:
    QString m_caBundlePath;
    QString m_orderBy;
};
