/*
 * Shows HTML in the palette's colours, answering its resource requests from memory. setHtml keeps
 * the source text so that changeEvent can parse it again after a palette change. Clicked links go
 * to openLink, which scrolls inside the page or hands URLs accepted by isOpenableLink to one
 * opener shared by all instances. setImage only stores the picture and refreshes nothing, so call
 * it before setHtml for a page that shows it.
 */
#include "foundation/LCDescriptionBrowser.h"

#include <QDesktopServices>
#include <QEvent>
#include <QScrollBar>
#include <QTextDocument>

namespace {

const char BASE_STYLE[] = "\n"
                          "body { font-family: Arial, Helvetica, sans-serif; font-size: large; }\n"
                          "p { font-size: large; }\n"
                          "h1, h2 { font-size: x-large; text-align: left; font-weight: normal; }\n"
                          "a { text-decoration: underline; }\n"
                          ".patch-image { float: left; margin: 5px 5px 5px 5px; }\n"
                          ".patch-url { font-size: large; }\n";

// A local static is built on first use, so setLinkOpener may be called before any browser exists.
LCDescriptionBrowser::LinkOpener& linkOpener()
{
    static LCDescriptionBrowser::LinkOpener opener = [](const QUrl& url) {
        QDesktopServices::openUrl(url);
    };
    return opener;
}

} // namespace

QString htmlPaletteStyle(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    // The mix is three parts text to one part base, in integers: text 0 on base 255 gives 63 per
    // channel.
    const QColor mix((3 * text.red() + base.red()) / 4, (3 * text.green() + base.green()) / 4,
                     (3 * text.blue() + base.blue()) / 4);
    return QStringLiteral("\nbody { background-color: %1; color: %2; }\n"
                          "h1, h2, h3, h4, h5, h6 { color: %2; }\n"
                          "a { color: %2; text-decoration: underline; }\n"
                          ".patch-meta span { color: %3; }\n")
        .arg(base.name(), text.name(), mix.name());
}

LCDescriptionBrowser::LCDescriptionBrowser(QWidget* parent) : QTextBrowser(parent)
{
    document()->setDefaultStyleSheet(htmlPaletteStyle(palette()));
    // Links are opened here, after a scheme check, never followed inside.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // anchorClicked is still emitted with link opening turned off, which is what lets openLink
    // decide.
    connect(this, &QTextBrowser::anchorClicked, this, &LCDescriptionBrowser::openLink);
    QFont f = font();
    // A font sized in pixels reports a point size of -1 and is left alone; 12 points become 10.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * double(0.8333333134651184f));
    setFont(f);
}

void LCDescriptionBrowser::setLinkOpener(LinkOpener opener) { linkOpener() = std::move(opener); }

bool LCDescriptionBrowser::isOpenableLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return false;
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

void LCDescriptionBrowser::openLink(const QUrl& url)
{
    // A link made of a fragment alone points into this page.
    if (url.hasFragment() && url.toString(QUrl::RemoveFragment).isEmpty()) {
        scrollToAnchor(url.fragment());
        return;
    }
    // Setting an empty opener turns off the opening of links; calling an empty std::function would
    // throw.
    if (isOpenableLink(url) && linkOpener())
        linkOpener()(url);
}

void LCDescriptionBrowser::setHtml(const QString& html)
{
    m_html = html;
    QTextBrowser::setHtml(html);
}

void LCDescriptionBrowser::setImage(const QImage& image) { m_image = image; }

QVariant LCDescriptionBrowser::loadResource(int type, const QUrl& name)
{
    const QString url = name.toString();
    // The two style resources differ only in the rule that hides list bullets.
    if (url == QLatin1String("tvi:///style"))
        return QString(QLatin1String(BASE_STYLE) + QLatin1String("ul { list-style-type: none; }")
                       + htmlPaletteStyle(palette()));
    if (url == QLatin1String("tvi:///style_with_lists"))
        return QString(QLatin1String(BASE_STYLE) + htmlPaletteStyle(palette()));
    if (url == QLatin1String("tvi:///image"))
        return m_image;
    // Pages come from outside: no local files, no other schemes. An empty
    // answer would let the document and its image handler read the URL as a
    // local file themselves, so every other resource gets an empty value;
    // data: URLs carry their bytes in the page and are decoded by the document.
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0)
        return QVariant();
    // Pictures get a real image of one transparent pixel, since the empty string below is no
    // image.
    if (type == QTextDocument::ImageResource) {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }
    return QString(QLatin1String(""));
}

void LCDescriptionBrowser::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    document()->setDefaultStyleSheet(htmlPaletteStyle(palette()));
    const int scroll = verticalScrollBar()->value();
    // The default style sheet takes effect only when HTML is parsed, so the text is set again.
    // Parsing resets the scroll position, hence the save and restore around it.
    QTextBrowser::setHtml(m_html);
    verticalScrollBar()->setValue(scroll);
}
