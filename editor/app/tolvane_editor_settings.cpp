// The main window's settings: layout, zoom and note display on close and
// start, the default folder, update check and latest message.
#include "app/tolvane_editor.h"

#include "app/SettingsReaders.h"

#include "app/WindowLayout.h"
#include "foundation/EditorApp.h"
#include "monitor/EventMonitor.h"
#include "online/EditorEventFactory.h"
#include "pipes/ValueKinds.h"
#include "sharing/LoopcellarBrowser.h"
#include "views/PipesList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QFontMetrics>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

void tolvane_editor::loadPositionSettings()
{
    auto settings = EditorApp::getSettings();
    if (settings->contains(QStringLiteral("initialRunComplete"))) {
        settings->beginGroup(QStringLiteral("mainwindow"));
        restoreState(settings->value(QStringLiteral("savestate")).toByteArray(), 0);
        if (!restoreGeometry(settings->value(QStringLiteral("geometry")).toByteArray())) {
            const QVariant pos = settings->value(QStringLiteral("pos"));
            if (pos.isValid() && pos.canConvert<QPoint>())
                move(pos.toPoint());
            const QSize size = settings->value(QStringLiteral("size")).toSize();
            if (size.width() > 0 && size.height() > 0)
                resize(size);
            if (readBool(*settings, QStringLiteral("maximized"), false))
                setWindowState(windowState() | Qt::WindowMaximized);
        }
        zoom(readUnsigned(*settings, QStringLiteral("zoom"), 100));
        setNoteValueDisplay(int(readUnsigned(*settings, QStringLiteral("note_style"), 2)));
        const bool tooltips = readBool(*settings, QStringLiteral("showTooltips"), true);
        EditorApp::setShowPipeTooltips(tooltips);
        m_ui.actionShowTooltips->setChecked(tooltips);
        settings->endGroup();

        settings->beginGroup(QStringLiteral("propertieswindow"));
        QTreeView* properties = m_ui.properties;
        const int nameWidth =
            readInt(*settings, QStringLiteral("nameWidth"), properties->columnWidth(0));
        const int valueWidth =
            readInt(*settings, QStringLiteral("valueWidth"), properties->columnWidth(1));
        properties->setColumnWidth(0, nameWidth);
        properties->setColumnWidth(1, valueWidth);
        settings->endGroup();

        m_ui.loopcellarBrowser->loadPositionSettings(*settings);
        m_ui.eventMonitor->loadPositionSettings(*settings);
        setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
        setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
        setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
        setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
        // The stored widths, not the ones read back: the header widens a
        // narrower column to its minimum section size.
        if (nameWidth < 4 || valueWidth < 4 || properties->columnWidth(2) <= 3)
            resetPropertiesColumnLayout();
        return;
    }

    // Tooltips start as the application object has them; the check mark
    // follows.
    m_ui.actionShowTooltips->setChecked(EditorApp::shouldShowPipeTooltips());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(int(double(0.9f) * available.width()), int(double(0.8f) * available.height()));
    resize(size);
    move(available.x() + (available.width() - size.width()) / 2,
         available.y() + (available.height() - size.height()) / 2);
    arrangeSideDocks(*this, m_ui.propertiesDockWidget, m_ui.descriptionDockWidget,
                     m_ui.contextHelpDockWidget);
    // Dock sizes given before the window is laid out are lost to the
    // layout's first pass.
    m_firstRunDockSizesPending = true;
}

void tolvane_editor::applyFirstRunDockSizes()
{
    QStyle* style = QApplication::style();
    // The right-hand panes are at least wide enough for the properties
    // view's Name, Value and Map columns, with a vertical scroll bar.
    const QTreeView* properties = m_ui.properties;
    const int columnsWidth = properties->header()->length() + 2 * properties->frameWidth()
                             + style->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int rightWidth = qMax(2 * m_ui.descriptionDockWidget->minimumWidth() - 80, columnsWidth);
    const QMargins margins = m_ui.verticalLayoutPipes->contentsMargins();
    const int extent = style->pixelMetric(QStyle::PM_ScrollBarExtent);
    const double scale = EditorApp::getScaleFactor();
    // The palette shows two buttons a row, as the lists lay them out: their
    // spacing before, between and after the two, and the scroll area's
    // frame come on top of the two buttons (the last pixel column is the
    // list's own edge).
    const int spacing = m_paletteLists.empty() ? 0 : m_paletteLists.front()->spacing();
    const int twoButtons = extent + margins.left() + margins.right()
                           + 2 * m_ui.scrollArea->frameWidth() + 3 * spacing
                           + 2 * (int(scale * 64) + 4) + 1;
    const int pipesWidth =
        qMax(int(extent + margins.left() + margins.right() + (scale * 64 + 4) * 2), twoButtons);
    resizeDocks({m_ui.propertiesDockWidget, m_ui.descriptionDockWidget, m_ui.contextHelpDockWidget,
                 m_ui.pipesDockWidget},
                {rightWidth, rightWidth, rightWidth, pipesWidth}, Qt::Horizontal);
}

void tolvane_editor::writePositionSettings()
{
    auto settings = EditorApp::getSettings();
    settings->setValue(QStringLiteral("initialRunComplete"), true);
    settings->beginGroup(QStringLiteral("mainwindow"));
    writeWindowPlacement(*settings, *this);
    settings->setValue(QStringLiteral("zoom"), m_zoomPercent);
    settings->setValue(QStringLiteral("note_style"), NoteValue::s_globalDisplayStyle);
    settings->setValue(QStringLiteral("showTooltips"), EditorApp::shouldShowPipeTooltips());
    settings->endGroup();
    settings->beginGroup(QStringLiteral("propertieswindow"));
    settings->setValue(QStringLiteral("nameWidth"), m_ui.properties->columnWidth(0));
    settings->setValue(QStringLiteral("valueWidth"), m_ui.properties->columnWidth(1));
    settings->endGroup();
    m_ui.loopcellarBrowser->writePositionSettings(*settings);
    m_ui.eventMonitor->writePositionSettings(*settings);
    settings->sync();
}

void tolvane_editor::resetPropertiesColumnLayout()
{
    const QFontMetrics metrics(m_ui.properties->font());
    m_ui.properties->header()->setSectionsMovable(false);
    m_ui.properties->setColumnWidth(
        0, metrics.horizontalAdvance(QStringLiteral("Manual Retrigger") + QString(8, ' ')));
    m_ui.properties->setColumnWidth(
        1, metrics.horizontalAdvance(QStringLiteral("AAAAAAAAAAAA") + QString(3, ' ')));
    m_ui.properties->setColumnWidth(2, metrics.horizontalAdvance(QStringLiteral("Map")));
}

void tolvane_editor::loadVersionSettings()
{
    m_updates.loadVersionSettings();
    m_ui.actionAutomaticUpdateCheck->setChecked(m_updates.isAutomaticCheckOn());
}
