#pragma once

// Read-only view of generated HTML (preset descriptions, news, shared
// presets) that follows the palette and serves its style sheets and one image
// through "tvi:///" resources.

#include <QImage>
#include <QTextBrowser>

#include <functional>

// The palette part of the page style (Base, Text and their mix).
QString htmlPaletteStyle(const QPalette& palette);

class LCDescriptionBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    using LinkOpener = std::function<void(const QUrl&)>;

    explicit LCDescriptionBrowser(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    QVariant loadResource(int type, const QUrl& name) override;

    // Opens clicked links that pass isOpenableLink, the system browser by
    // default; a link of a fragment alone scrolls to that anchor.
    static void setLinkOpener(LinkOpener opener);
    // Only web and mail links leave the browser: the HTML comes from outside.
    static bool isOpenableLink(const QUrl& url);

public slots:
    void setHtml(const QString& html);

protected:
    void changeEvent(QEvent* event) override;

private:
    void openLink(const QUrl& url);

    QImage m_image;
    QString m_html;
};
