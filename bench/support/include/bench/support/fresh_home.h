#pragma once
// The environment of an editor started in a home of its own: its settings,
// data, caches and MCP state all below `home`, on the given Qt platform.

#include <QProcessEnvironment>
#include <QString>

inline QProcessEnvironment freshHomeEnvironment(const QString& home, const QString& platform)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), home);
    env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), home + QStringLiteral("/mcp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return env;
}
