// The description pane (Markdown edited within the comment budget, shown
// rendered) and the context-help pane's local pages.
#include "app/tolvane_editor.h"

#include "app/HelpPages.h"

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "foundation/Validators.h"

#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

namespace {

constexpr size_t kDescriptionLimitBytes = 1024;

} // namespace

void tolvane_editor::onDescriptionChanged()
{
    const QString description = m_document ? m_document->getDescription() : QString();
    m_ui.view->setHtml(HelpPages::stylizedDescription(description));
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

void tolvane_editor::setHelpPath(const QUrl& url)
{
    if (m_ui.helpBrowser->source() != url)
        m_ui.helpBrowser->setSource(url);
}
