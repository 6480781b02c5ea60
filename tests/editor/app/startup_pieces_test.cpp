// Pieces of the start-up that run inside the process: the message filter
// and the telemetry switch's order.

#include "AppTestSupport.h"

#include "localapi/TolvaneLocalApiServer.h"
#include "online/EditorTelemetry.h"

#include <QFontDatabase>

#include <gtest/gtest.h>

namespace {

QStringList g_seen;

void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    g_seen << QStringLiteral("%1:%2").arg(int(type)).arg(text);
}

} // namespace

TEST(EditorStartupTest, MessageFilterDropsOnlyTheTwoCollationWarnings)
{
    const QtMessageHandler before = qInstallMessageHandler(capture);
    installEditorMessageHandler();
    g_seen.clear();
    qWarning("Numeric mode unsupported in the posix collation implementation");
    qWarning("Case insensitive sorting unsupported in the posix collation implementation");
    qDebug("Numeric mode unsupported in the posix collation implementation");
    qWarning("Numeric mode unsupported in the posix collation implementation!");
    qInstallMessageHandler(before);
    EXPECT_EQ(
        g_seen,
        (QStringList{
            QStringLiteral("0:Numeric mode unsupported in the posix collation implementation"),
            QStringLiteral("1:Numeric mode unsupported in the posix collation implementation!")}));
}

TEST(EditorStartupTest, UntickingTelemetryRecordsFirstThenStopsTheCollectorThenTelemetry)
{
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    window.initTelemetry(true);
    window.localApiServer()->setTelemetryEnabled(true);
    window.ui().actionSendAnonymousTelemetry->setChecked(true);

    QStringList order;
    EditorTelemetry::setObserver([&](const EditorEvent& event) {
        if (event.getName() == QLatin1String("setting_change"))
            order << QStringLiteral("event collector=%1 telemetry=%2")
                         .arg(window.localApiServer()->isTelemetryEnabled())
                         .arg(window.telemetry().isEnabled());
    });
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    window.ui().actionSendAnonymousTelemetry->setChecked(false);
    EditorTelemetry::setObserver(nullptr);

    EXPECT_EQ(order, QStringList{QStringLiteral("event collector=1 telemetry=1")});
    EXPECT_FALSE(window.localApiServer()->isTelemetryEnabled());
    EXPECT_FALSE(window.telemetry().isEnabled());
    EXPECT_EQ(EditorApp::getSettings()->value(QStringLiteral("sendAnonymousTelemetry")).toBool(),
              false);
    EXPECT_FALSE(EditorApp::getSettings()->value(QStringLiteral("guid")).toString().isEmpty());
}

TEST(EditorStartupTest, TheApplicationFontShipsInTheResources)
{
    initEditorResources();
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(":/tolvane_editor/Resources/CircularXXTT-Book.ttf"));
    ASSERT_NE(id, -1);
    EXPECT_FALSE(QFontDatabase::applicationFontFamilies(id).isEmpty());
    QFontDatabase::removeApplicationFont(id);
}
