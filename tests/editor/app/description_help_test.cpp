// The description pane (Markdown within 1024 bytes) and the help pages: the
// page frame, the byte limit with the cursor kept, a help page for every pipe
// type and topic, and the generated examples opening in the window.

#include "DocumentTestSupport.h"

#include "app/HelpPages.h"

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"
#include "foundation/Markdown.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/editors/PipeHelp.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Head and tail are compared character for character with what stylizedDescription puts around the
// converted Markdown, so a change to the page frame in the application has to be repeated here. An
// empty description still gives the full frame with nothing between the two.
const QString kFrameHead = QStringLiteral(
    "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"tvi:///style\" /></head><body>");
const QString kFrameTail = QStringLiteral("</body></html>");

// Gives a pipe that is zero apart from its type code in the flags byte, so the port or type fields
// a test does not set read as 0. Code 0 yields an all-zero pipe, which the help treats like an
// empty selection.
midilib::pipe_t pipeOfCode(unsigned code)
{
    midilib::pipe_t p{};
    p.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(code);
    return p;
}

} // namespace

TEST(Description, MarkdownIsFramedAsAStyledPage)
{
    const struct
    {
        const char* name;
        QString markdown;
        QString body;
    } cases[] = {
        {"empty", QString(), QString()},
        {"emphasis", QStringLiteral("*soft*"), QStringLiteral("<p><em>soft</em></p>\n")},
        {"non-ASCII", QStringLiteral("Grüße – 音"), QStringLiteral("<p>Grüße – 音</p>\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are turned into UTF-8 strings, so the non-ASCII case is compared byte for
        // byte and a mismatch is printed as readable text.
        EXPECT_EQ(HelpPages::stylizedDescription(c.markdown).toStdString(),
                  (kFrameHead + c.body + kFrameTail).toStdString());
    }
    std::string html;
    // Calling the converter directly shows its output without the page frame: one block element
    // followed by a newline. The same string is then reused as the target of the loop below.
    EXPECT_TRUE(md2html(html, "# T"));
    EXPECT_EQ(html, "<h1>T</h1>\n");
    // Each conversion frees its parsed text exactly once.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(md2html(html, "A *line* of text, number " + std::to_string(i)));
}

// The limit counts UTF-8 bytes, not characters: the first text has 513 characters but fills all
// 1024 bytes. The edits go through the real text widget, and the document is checked right after
// each one, with no event processing in between.
TEST(Description, EditsWithinTheLimitReachTheDocumentAndLongerOnesAreUndone)
{
    clearEditorSettings();
    ScriptedEditor editor;
    QPlainTextEdit& edit = *editor.window->ui().edit;

    // Exactly 1024 bytes in UTF-8: 511 two-byte letters and two ASCII ones.
    const QString fits = QString(511, QChar(0x00E9)) + QStringLiteral("ab");
    ASSERT_EQ(fits.toUtf8().size(), 1024);
    edit.insertPlainText(fits);
    EXPECT_EQ(editor.doc().getDescription(), fits);
    EXPECT_TRUE(editor.window->isWindowModified()) << "an edited description is unsaved work";

    // A paste that goes one byte over: the text and the cursor come back.
    edit.selectAll();
    // Inserting over a full selection replaces the text, so the editor now holds exactly 10 bytes.
    edit.insertPlainText(QStringLiteral("short text"));
    QTextCursor cursor = edit.textCursor();
    // Position 5 lies in the middle of the 10 characters, so a cursor that jumps to the start or
    // the end after the refusal is noticed.
    cursor.setPosition(5);
    edit.setTextCursor(cursor);
    // 10 bytes present plus 1015 pasted make 1025, one more than the limit.
    edit.insertPlainText(QString(1015, QLatin1Char('x')));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("short text"));
    EXPECT_EQ(edit.textCursor().position(), 5);
    EXPECT_FALSE(edit.textCursor().hasSelection());
    EXPECT_EQ(editor.doc().getDescription(), QStringLiteral("short text"));
    EXPECT_TRUE(editor.window->isDescriptionModified())
        << "the refused paste keeps the edit unsaved";

    // The rendered view follows the document.
    edit.selectAll();
    edit.insertPlainText(QStringLiteral("**bold**"));
    // Only the word is searched for, because toHtml wraps the text in Qt's own markup and inline
    // styles.
    EXPECT_NE(editor.window->ui().view->toHtml().indexOf(QStringLiteral("bold")), -1);
}

TEST(Description, NewClearsTheEditorAndItsModifiedMark)
{
    clearEditorSettings();
    ScriptedEditor editor;
    editor.window->ui().edit->insertPlainText(QStringLiteral("notes"));
    ASSERT_TRUE(editor.window->isDescriptionModified());
    // The answer must be queued before newDocument, which asks about the unsaved description while
    // it runs.
    editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
    editor.window->newDocument();
    EXPECT_TRUE(editor.window->ui().edit->toPlainText().isEmpty());
    EXPECT_FALSE(editor.window->isDescriptionModified());
    // The undo history has to go as well, or Undo would bring the discarded text back into the new
    // document.
    EXPECT_FALSE(editor.window->ui().edit->document()->isUndoAvailable());
}

TEST(Help, PathsNameTheTopicAndPipePages)
{
    // The expected addresses are built on the current doc path, so this test holds whichever
    // folder an earlier test or window has set.
    const QString base = QStringLiteral("file:///") + HelpPages::docPath() + QLatin1Char('/');
    const struct
    {
        // Kept as an int so that a number past the last topic can be tried: 8 has no page of its
        // own and falls back to the index, like 0.
        int topic;
        const char* page;
    } topics[] = {{0, "index"},        {1, "insert-preview"}, {2, "inserting-from-loopcellar"},
                  {3, "midi-monitor"}, {4, "port-naming"},    {5, "midi-mappings"},
                  {6, "ai-tools"},     {7, "account"},        {8, "index"}};
    for (const auto& t : topics) {
        SCOPED_TRACE(t.page);
        EXPECT_EQ(HelpPages::getHelpPath(HelpPages::HelpTopic(t.topic)),
                  QUrl(base + QLatin1String(t.page) + QStringLiteral(".html"), QUrl::TolerantMode));
    }
    // The overload for a pipe picks the page by type code: 0 leads to the quick links, 5 to the
    // transpose page.
    EXPECT_EQ(HelpPages::getHelpPath(pipeOfCode(0)),
              QUrl(base + QStringLiteral("quick-links.html"), QUrl::TolerantMode));
    EXPECT_EQ(HelpPages::getHelpPath(pipeOfCode(5)),
              QUrl(base + QStringLiteral("transpose.html"), QUrl::TolerantMode));
}

// The window finds the pages beside the program and shows the page of its
// empty selection.
TEST(Help, TheWindowFindsThePagesBesideTheProgram)
{
    clearEditorSettings();
    // The doc path is static and outlives a test. Emptying it first proves that the value found
    // below was set by building the window.
    HelpPages::setDocPath(QString());
    ScriptedEditor editor;
    // path() of the program's folder is its parent, so a program in /opt/app/bin looks for its
    // pages in /opt/app/doc.
    const QString doc =
        QFileInfo(QCoreApplication::applicationDirPath()).path() + QStringLiteral("/doc");
    EXPECT_EQ(HelpPages::docPath(), doc);
    EXPECT_EQ(editor.window->ui().helpBrowser->source(),
              QUrl(QStringLiteral("file:///") + doc + QStringLiteral("/quick-links.html"),
                   QUrl::TolerantMode));
}

// Every help id of every type code and port kind has its page, and the page
// opens in the help browser with its parameter table.
TEST(Help, EveryPipeTypeAndTopicHasAPage)
{
    const QString doc = QStringLiteral(TV_DOC_DIR);
    QStringList pages = {QStringLiteral("index"), QStringLiteral("quick-links")};
    // chopped(5) takes off ".html", so midi-monitor.html becomes midi-monitor. Topic 0 is left out
    // because index is already in the list.
    for (int topic = 1; topic <= 7; ++topic)
        pages << HelpPages::getHelpPath(HelpPages::HelpTopic(topic)).fileName().chopped(5);
    QStringList pipePages;
    for (unsigned code = 1; code <= 38; ++code)
        for (uint8_t variant : {0, 4, 8, 1}) {
            midilib::pipe_t p = pipeOfCode(code);
            // The variant matters for three codes only: for 1 and 2 it is the port number, for 38
            // it picks type 1 or 0. The other codes give the same id four times, which
            // removeDuplicates clears up.
            if (code == 1)
                midilib::pipeInputSetSource(p, variant);
            else if (code == 2)
                midilib::pipeOutputSetDestination(p, variant);
            else if (code == 38)
                midilib::pipeNLUSetType(p, variant == 1 ? 1 : 0);
            const QString id = pipe2help(p);
            ASSERT_FALSE(id.isEmpty()) << code;
            pipePages << id;
        }
    pipePages.removeDuplicates();
    // A lower bound rather than an exact count: types may share a page, but many types falling
    // back to one common page would fail here.
    EXPECT_GE(pipePages.size(), 30);

    HelpBrowser browser;
    for (const QString& page : pages + pipePages) {
        SCOPED_TRACE(page.toStdString());
        const QString path = doc + QLatin1Char('/') + page + QStringLiteral(".html");
        ASSERT_TRUE(QFileInfo(path).isFile());
        browser.setSource(QUrl::fromLocalFile(path));
        EXPECT_FALSE(browser.document()->isEmpty());
        // Qt takes this title from the page's title element, so a page without one fails even if
        // its body loads.
        EXPECT_FALSE(browser.document()->metaInformation(QTextDocument::DocumentTitle).isEmpty());
    }
    // A pipe page lists the type's parameters from its model.
    browser.setSource(QUrl::fromLocalFile(doc + QStringLiteral("/transpose.html")));
    EXPECT_NE(browser.toPlainText().indexOf(QStringLiteral("Semitones")), -1);
    EXPECT_NE(browser.toPlainText().indexOf(QStringLiteral("-127 to 127")), -1);
}

// Asks the browser for an image directly and gets a one-pixel, fully transparent pixmap in place
// of the remote picture.
TEST(Help, TheBrowserLoadsNoPictures)
{
    HelpBrowser browser;
    const QVariant image = browser.loadResource(QTextDocument::ImageResource,
                                                QUrl(QStringLiteral("https://example.com/x.png")));
    const QPixmap pixmap = image.value<QPixmap>();
    EXPECT_EQ(pixmap.size(), QSize(1, 1));
    EXPECT_EQ(pixmap.toImage().pixelColor(0, 0).alpha(), 0);
}

TEST(Examples, EveryExampleOpensInTheWindow)
{
    clearEditorSettings();
    ScriptedEditor editor;
    const QFileInfoList examples =
        QDir(QStringLiteral(TV_EXAMPLES_DIR)).entryInfoList({QStringLiteral("*.tvp")}, QDir::Files);
    // The exact count also catches a wrong folder, where the loop would run zero times and pass.
    // Adding or removing an example means changing this number.
    ASSERT_EQ(examples.size(), 5);
    for (const QFileInfo& example : examples) {
        SCOPED_TRACE(example.fileName().toStdString());
        editor.dialogs->promptAnswers.push_back(QStringLiteral("&Discard"));
        ASSERT_TRUE(editor.window->openDocumentFromFile(example.filePath()));
        EXPECT_TRUE(editor.dialogs->shown.empty());
        // An empty document already counts one used pipe, so more than 2 means at least two real
        // pipes.
        EXPECT_GT(editor.doc().getUsedPipeCount(), 2);
        EXPECT_FALSE(editor.doc().getDescription().isEmpty());
        EXPECT_FALSE(editor.window->isWindowModified());
    }
}

// Qt applies a document's default style sheet only to HTML set afterwards, so new colours need the
// page to be set again. That would send the view back to the top unless the browser carries the
// position over.
TEST(Help, APaletteChangeKeepsTheScrollPosition)
{
    HelpBrowser browser;
    // The pane is kept small so that the page overflows it and there is something to scroll.
    browser.resize(300, 200);
    browser.show();
    browser.setSource(QUrl::fromLocalFile(QStringLiteral(TV_DOC_DIR "/arpeggiator.html")));
    // The layout must be done before the scroll range is read; until then the maximum may still be
    // 0.
    QCoreApplication::processEvents();
    QScrollBar* bar = browser.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page is longer than the pane";
    // The middle differs from both ends, so a jump to the top or to the bottom shows.
    const int half = bar->maximum() / 2;
    bar->setValue(half);
    QPalette dark = browser.palette();
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    browser.setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), half);
    EXPECT_NE(browser.document()->defaultStyleSheet(), QString());
}
