// The first-run main window as a user first sees it, saved as a PNG (named
// after the screen size) beside this test and checked by a few widget
// geometries rather than by pixels of a reference image.

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"
#include "views/PipelineView.h"
#include "views/PipesList.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QSet>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QHeaderView>

#include <gtest/gtest.h>

namespace {

QRect inWindow(QWidget* widget, QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

TEST(EditorFirstRunScreenshot, ShowsTheFirstRunLayout)
{
    initEditorResources();
    qApp->setProperty("editorUiTestMode", true);
    tolvane_editor::setConfigUtilityLocator([] { return QString(); });
    tolvane_editor window;
    static_cast<EditorApp*>(qApp)->setEditorWnd(&window);
    window.winId();
    window.initDpi();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    const QImage shot = window.grab().toImage();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/editor_first_run_%1x%2.png")
                             .arg(screen.width())
                             .arg(screen.height());
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.size(),
              QSize(int(double(0.9f) * available.width()), int(double(0.8f) * available.height())));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane Editor - New Pipeline[*]"));
    EXPECT_FALSE(window.isWindowModified());

    const Ui_tolvane_editorClass& ui = window.ui();
    const QRect grid = inWindow(ui.pipelineView, &window);
    EXPECT_LT(inWindow(ui.pipesDockWidget, &window).right(), grid.left());
    EXPECT_GT(inWindow(ui.propertiesDockWidget, &window).left(), grid.right());
    EXPECT_GT(inWindow(ui.descriptionDockWidget, &window).left(),
              inWindow(ui.propertiesDockWidget, &window).left());
    EXPECT_GT(inWindow(ui.contextHelpDockWidget, &window).top(),
              inWindow(ui.descriptionDockWidget, &window).top());
    EXPECT_GT(inWindow(ui.loopcellarBrowserWidget, &window).top(), grid.bottom());
    EXPECT_TRUE(ui.pipelineView->verticalScrollBar()->isVisible());
    EXPECT_TRUE(ui.pipelineView->horizontalScrollBar()->isVisible());

    const double scale = EditorApp::getScaleFactor();
    EXPECT_EQ(ui.toolBar->iconSize(), QSize(int(103 * scale), int(32 * scale)));
    EXPECT_FALSE(ui.actionAITools->isVisible());
    EXPECT_FALSE(ui.actionDeviceStore->isVisible());
    EXPECT_TRUE(window.deviceStatusLabel()->isVisible());
    EXPECT_TRUE(
        window.deviceStatusLabel()->text().startsWith(QStringLiteral("Tolvane is not connected.")));

    // The properties pane shows its Name, Value and Map columns whole (the
    // offscreen screen of 800 x 600 leaves no room for that), and the
    // description pane beside it is as wide.
    const QTreeView* properties = ui.properties;
    if (qEnvironmentVariableIsSet("TV_SCREENSHOT_DISPLAY")) {
        EXPECT_GE(properties->viewport()->width(), properties->header()->length())
            << "properties pane " << ui.propertiesDockWidget->width() << " px wide";
    }
    EXPECT_EQ(ui.descriptionDockWidget->width(), ui.propertiesDockWidget->width());

    // The first run keeps the construction's column layout: Name as wide as
    // "Manual Retrigger" and eight spaces, Value as twelve A and three
    // spaces, Map as "Map". A longer name such as "Quantize Note Ends" is
    // wider than the Name column leaves for its text, so the view elides it.
    const QFontMetrics metrics(properties->font());
    EXPECT_EQ(properties->columnWidth(0),
              metrics.horizontalAdvance(QStringLiteral("Manual Retrigger") + QString(8, ' ')));
    EXPECT_EQ(properties->columnWidth(1),
              metrics.horizontalAdvance(QStringLiteral("AAAAAAAAAAAA") + QString(3, ' ')));
    // Map, the last section, stretches over the rest of the viewport.
    const int mapWidth = metrics.horizontalAdvance(QStringLiteral("Map"));
    EXPECT_GE(properties->columnWidth(2), mapWidth);
    EXPECT_FALSE(properties->header()->sectionsMovable());
    const int textMargin =
        properties->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, properties) + 1;
    const int longName = metrics.horizontalAdvance(QStringLiteral("Quantize Note Ends"));
    const int nameIndent = properties->rootIsDecorated() ? properties->indentation() : 0;
    EXPECT_GT(nameIndent + longName + 2 * textMargin, properties->columnWidth(0));
    // The docks: the right-hand panes as wide as those three columns with a
    // scroll bar (twice the description dock's minimum less 80 is below
    // that), the palette two buttons a row.
    QStyle* style = QApplication::style();
    const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int columnsWidth = properties->columnWidth(0) + properties->columnWidth(1) + mapWidth
                             + 2 * properties->frameWidth() + extent;
    EXPECT_LT(2 * ui.descriptionDockWidget->minimumWidth() - 80, columnsWidth);
    // The dock layout places its separator to a pixel; the offscreen screen
    // is too small for the docks' widths.
    if (qEnvironmentVariableIsSet("TV_SCREENSHOT_DISPLAY")) {
        EXPECT_GE(ui.propertiesDockWidget->width(), columnsWidth);
        EXPECT_LE(ui.propertiesDockWidget->width(), columnsWidth + 1);
    }
    const QMargins margins = ui.verticalLayoutPipes->contentsMargins();
    const int pipesRule = int(extent + margins.left() + margins.right() + (scale * 64 + 4) * 2);
    if (qEnvironmentVariableIsSet("TV_SCREENSHOT_DISPLAY")) {
        EXPECT_GE(ui.pipesDockWidget->width(), pipesRule);
    }
    std::printf("name column %d (indent %d + \"Quantize Note Ends\" %d + margins %d), value %d, "
                "map %d; properties dock %d (rule 2 x %d - 80), pipes dock %d (rule %d)\n",
                properties->columnWidth(0), nameIndent, longName, 2 * textMargin,
                properties->columnWidth(1), properties->columnWidth(2),
                ui.propertiesDockWidget->width(), ui.descriptionDockWidget->minimumWidth(),
                ui.pipesDockWidget->width(), pipesRule);

    // The first palette cell: an enabled Input button of 64 x 80 times the
    // scale with its 2-pixel frame margin, painted, so not a flat background.
    PipesList* inputs = window.paletteLists().front();
    const QRect cell = inputs->visualItemRect(inputs->item(0));
    EXPECT_EQ(cell.size(), QSize(int(64 * scale) + 4, int(80 * scale) + 4));
    const QImage cellImage = inputs->viewport()->grab(cell).toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < cellImage.height(); y += 4)
        for (int x = 0; x < cellImage.width(); x += 4)
            colours.insert(cellImage.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "the Input cell shows no icon";

    // Two buttons a row, whole: the first row of every group holds its first
    // two buttons side by side inside the list.
    for (PipesList* list : window.paletteLists()) {
        if (list->count() < 2)
            continue;
        SCOPED_TRACE(list->objectName().toStdString());
        const QRect first = list->visualItemRect(list->item(0));
        const QRect second = list->visualItemRect(list->item(1));
        EXPECT_EQ(first.top(), second.top());
        EXPECT_LT(first.right(), second.left());
        EXPECT_LE(second.right(), list->viewport()->width());
    }
    static_cast<EditorApp*>(qApp)->setEditorWnd(nullptr);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsSet("TV_SCREENSHOT_DISPLAY"))
        qunsetenv("QT_QPA_PLATFORM");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("TOLVANE_MCP_STATE_DIR", home.filePath(QStringLiteral("mcp")).toUtf8());
    midilib::midilib_init();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    registerValueKinds();
    EditorApp app(argc, argv);
    app.setOrganizationName(QStringLiteral("Zubrik"));
    app.setApplicationName(QStringLiteral("tolvane-editor"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       home.filePath(QStringLiteral("config")));
    return RUN_ALL_TESTS();
}
