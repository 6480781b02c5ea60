/*
 * Builds file URLs for the local help pages from the folder held in `s_docPath`, and turns
 * Markdown descriptions into complete HTML pages. Neither lookup checks that the folder is set or
 * the page exists, so `setDocPath` has to run before the first URL is asked for.
 */
#include "app/HelpPages.h"

#include "foundation/Markdown.h"
#include "pipes/editors/PipeHelp.h"

#include <string>

QString HelpPages::s_docPath;

QUrl HelpPages::getHelpPath(const midilib::pipe_t& pipe)
{
    QString page = pipe2help(pipe);
    if (page.isEmpty())
        page = QStringLiteral("quick-links");
    return QUrl(QStringLiteral("file:///") + s_docPath + QLatin1Char('/') + page
                    + QStringLiteral(".html"),
                QUrl::TolerantMode);
}

QUrl HelpPages::getHelpPath(HelpTopic topic)
{
    const char* page = "index";
    switch (topic) {
    case HELP_INSERT_PREVIEW: page = "insert-preview"; break;
    case HELP_INSERTING_FROM_LOOPCELLAR: page = "inserting-from-loopcellar"; break;
    case HELP_MIDI_MONITOR: page = "midi-monitor"; break;
    case HELP_PORT_NAMING: page = "port-naming"; break;
    case HELP_MIDI_MAPPINGS: page = "midi-mappings"; break;
    case HELP_AI_TOOLS: page = "ai-tools"; break;
    case HELP_ACCOUNT: page = "account"; break;
    default: break;
    }
    return QUrl(QStringLiteral("file:///") + s_docPath + QLatin1Char('/') + QLatin1String(page)
                    + QStringLiteral(".html"),
                QUrl::TolerantMode);
}

QString HelpPages::stylizedDescription(const QString& markdown)
{
    std::string html;
    QString body;
    // Text goes through UTF-8 both ways, so non-ASCII descriptions survive. A failed conversion
    // yields a readable notice in the same frame, never an empty page.
    if (md2html(html, markdown.toUtf8().toStdString()))
        body = QString::fromUtf8(html.data(), int(html.size()));
    else
        body = QStringLiteral("Markdown conversion to HTML failed!");
    // The stylesheet has a scheme of its own, so the view showing the page must resolve it.
    return QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" "
                          "href=\"tvi:///style\" /></head><body>")
           + body + QStringLiteral("</body></html>");
}
