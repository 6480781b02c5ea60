// The description pane (Markdown edited within the comment budget, shown
// rendered) and the context-help pane's local pages.
#include "app/tolvane_editor.h"

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "foundation/Markdown.h"
#include "foundation/Validators.h"
#include "pipes/editors/PipeHelp.h"

#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

namespace {

constexpr size_t kDescriptionLimitBytes = 1024;

} // namespace

QString tolvane_editor::stylizedDescription(const QString& markdown)
{
    std::string html;
    QString body;
    if (md2html(html, markdown.toUtf8().toStdString()))
        body = QString::fromUtf8(html.data(), int(html.size()));
    else
        body = QStringLiteral("Markdown conversion to HTML failed!");
    return QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" "
                          "href=\"tvi:///style\" /></head><body>")
           + body + QStringLiteral("</body></html>");
}

void tolvane_editor::onDescriptionChanged()
{
    const QString description = m_document ? m_document->getDescription() : QString();
    m_ui.view->setHtml(stylizedDescription(description));
    if (m_ui.edit->toPlainText() != description)
        m_ui.edit->setPlainText(description);
}

void tolvane_editor::onDescriptionEdited()
{
    const QString text = m_ui.edit->toPlainText();
    if (text == m_lastDescription)
        return;
    const StringLengthInBytesValidator validator(kDescriptionLimitBytes);
    QString fixed = text;
    validator.fixup(fixed);
    if (fixed.length() == text.length()) {
        m_lastDescription = text;
        if (m_document)
            m_document->setDescription(text);
        return;
    }
    // Over the limit: back to the last text that fitted, the cursor where it was.
    const int position = qMin(m_lastEditPosition, m_lastDescription.length());
    // Replaced through a cursor: the editor keeps its modified state.
    const QSignalBlocker block(m_ui.edit);
    QTextCursor cursor(m_ui.edit->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(m_lastDescription);
    cursor.setPosition(position);
    m_ui.edit->setTextCursor(cursor);
}

void tolvane_editor::onDescriptionModificationChanged(bool modified)
{
    setDescriptionModified(modified);
}

QUrl tolvane_editor::getHelpPath(const midilib::pipe_t& pipe)
{
    QString page = pipe2help(pipe);
    if (page.isEmpty())
        page = QStringLiteral("quick-links");
    return QUrl(QStringLiteral("file:///") + s_docPath + QLatin1Char('/') + page
                    + QStringLiteral(".html"),
                QUrl::TolerantMode);
}

QUrl tolvane_editor::getHelpPath(HelpTopic topic)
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

void tolvane_editor::setHelpPath(const QUrl& url)
{
    if (m_ui.helpBrowser->source() != url)
        m_ui.helpBrowser->setSource(url);
}
