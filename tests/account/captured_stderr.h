/*
 * Swaps file descriptor 2 itself rather than the stderr stream, so raw writes to it are caught as
 * well; finish() puts the saved descriptor back, closes it and returns the captured bytes.
 */
#pragma once
// Standard error into a file until finish().
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tvaccount::testing {

class CapturedStandardError
{
public:
    explicit CapturedStandardError(const QString& path) : m_path(path)
    {
        // Text buffered earlier still goes to the old target.
        std::fflush(stderr);
        m_saved = dup(2);
        const int fd =
            open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    QByteArray finish()
    {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        QFile file(m_path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    QString m_path;
    int m_saved;
};

} // namespace tvaccount::testing
