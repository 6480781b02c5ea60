#pragma once
// The built editor started as a separate process, in a home of its own.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

// The build folder of the editor binary under test (<build>/bin/tolvane-editor).
inline QString editorBuildFolder()
{
    return QFileInfo(QStringLiteral(TV_EDITOR_PROGRAM))
        .dir()
        .absoluteFilePath(QStringLiteral(".."));
}

// Every place the editor writes under `home` (settings, data, runtime,
// temporary files, the MCP state folder), no display; offscreen unless the
// run brings a display of its own.
inline QProcessEnvironment isolatedEditorEnvironment(const QString& home, bool offscreen)
{
    const QDir dir(home);
    for (const char* folder : {"runtime", "tmp", "mcp"})
        dir.mkpath(QLatin1String(folder));
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), dir.filePath(QStringLiteral("mcp")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}
