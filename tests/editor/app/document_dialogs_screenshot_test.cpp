// Screenshots of the document flows' dialogs, written as PNGs into the build
// folder: the unsaved-changes prompt with all five buttons and the
// description and help panes (the insert preview has its own).

#include "DocumentTestSupport.h"

#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

#include "foundation/HelpBrowser.h"
#include "foundation/LCDescriptionBrowser.h"

#include <gtest/gtest.h>

namespace {

// The prompt as the window builds it, kept open for a picture.
class CapturingDialogs : public ScriptedDialogs
{
public:
    QImage picture;
    std::vector<QRect> buttonRects;
    QAbstractButton* run(QMessageBox& box) override
    {
        box.show();
        box.adjustSize();
        QCoreApplication::processEvents();
        for (QAbstractButton* button : box.buttons())
            buttonRects.push_back(QRect(button->mapTo(&box, QPoint(0, 0)), button->size()));
        picture = box.grab().toImage();
        return ScriptedDialogs::run(box);
    }
};

QString screenshotPath(const char* name)
{
    return QStringLiteral(TV_SCREENSHOT_DIR "/") + QLatin1String(name);
}

} // namespace

TEST(DocumentDialogsScreenshot, TheUnsavedChangesPromptShowsItsButtonsInOrder)
{
    clearEditorSettings();
    ScriptedEditor editor;
    auto capturing = std::make_unique<CapturingDialogs>();
    CapturingDialogs& dialogs = *capturing;
    editor.window->setDialogs(std::move(capturing));
    editor.addPipeline(0);
    dialogs.promptAnswers.push_back(QStringLiteral("&Cancel"));
    EXPECT_FALSE(editor.window->handleStoreScenario(STORE_NEW_OR_OPEN));

    ASSERT_FALSE(dialogs.picture.isNull());
    ASSERT_TRUE(dialogs.picture.save(screenshotPath("unsaved_changes_prompt.png")));
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].buttons,
              (QStringList{QStringLiteral("Save to &File"), QStringLiteral("&Discard"),
                           QStringLiteral("&Cancel")}));
    // Left to right in the order they were added, on one line, inside the box.
    ASSERT_EQ(dialogs.buttonRects.size(), 3u);
    for (size_t i = 1; i < dialogs.buttonRects.size(); ++i) {
        EXPECT_LT(dialogs.buttonRects[i - 1].right(), dialogs.buttonRects[i].left());
        EXPECT_EQ(dialogs.buttonRects[i - 1].top(), dialogs.buttonRects[i].top());
    }
    EXPECT_TRUE(dialogs.picture.rect().contains(dialogs.buttonRects.back()));
    EXPECT_GT(dialogs.picture.width(), 200);
    // The text area is not blank: some pixel differs from the corner colour.
    const QRgb corner = dialogs.picture.pixel(0, 0);
    bool inked = false;
    for (int x = 0; x < dialogs.picture.width() && !inked; ++x)
        for (int y = 0; y < dialogs.buttonRects[0].top() && !inked; ++y)
            inked = dialogs.picture.pixel(x, y) != corner;
    EXPECT_TRUE(inked);
}

// The main window with a rendered description and a help page shown.
TEST(DocumentDialogsScreenshot, TheDescriptionAndHelpPanesShowTheirPages)
{
    clearEditorSettings();
    ScriptedEditor editor;
    tolvane_editor& window = *editor.window;
    window.resize(1280, 800);
    window.show();
    window.ui().edit->insertPlainText(QStringLiteral("# Night set\n\nA **slow** arpeggio."));
    window.ui().helpBrowser->setSource(
        QUrl::fromLocalFile(QStringLiteral(TV_DOC_DIR "/arpeggiator.html")));
    QCoreApplication::processEvents();
    const QImage picture = window.grab().toImage();
    ASSERT_TRUE(picture.save(screenshotPath("description_and_help.png")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane Editor - New Pipeline[*]"));
    EXPECT_TRUE(window.isWindowModified());
    EXPECT_NE(window.ui().view->toPlainText().indexOf(QStringLiteral("Night set")), -1);
    EXPECT_NE(window.ui().helpBrowser->toPlainText().indexOf(QStringLiteral("Time Division")), -1);
    for (QWidget* pane : {static_cast<QWidget*>(window.ui().helpBrowser),
                          static_cast<QWidget*>(window.ui().view)}) {
        const QRect area(pane->mapTo(&window, QPoint(0, 0)), pane->size());
        EXPECT_FALSE(area.isEmpty());
        EXPECT_TRUE(picture.rect().contains(area.center()));
    }
}
