/*
 * Shows help pages in the palette's colours, replacing pictures by a transparent pixel, and
 * reloads the current page when the palette changes.
 */
#include "foundation/HelpBrowser.h"

#include "foundation/LCDescriptionBrowser.h"

#include <QEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QTextDocument>

HelpBrowser::HelpBrowser(QWidget* parent) : QTextBrowser(parent)
{
    document()->setDefaultStyleSheet(htmlPaletteStyle(palette()));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * double(5.0f / 6.0f));
    setFont(small);
}

QVariant HelpBrowser::loadResource(int type, const QUrl& name)
{
    if (type == QTextDocument::ImageResource) {
        QPixmap blank(1, 1);
        blank.fill(Qt::transparent);
        return blank;
    }
    // The palette rules go after the page's own sheet, so they win where both set the same
    // property.
    if (type == QTextDocument::StyleSheetResource)
        return QTextBrowser::loadResource(type, name).toString() + htmlPaletteStyle(palette());
    return QTextBrowser::loadResource(type, name);
}

void HelpBrowser::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    document()->setDefaultStyleSheet(htmlPaletteStyle(palette()));
    if (source().isEmpty())
        return;
    // Reloading parses the page again with the new default sheet but loses the scroll position, so
    // that is saved first.
    const int position = verticalScrollBar()->value();
    reload();
    verticalScrollBar()->setValue(position);
}
