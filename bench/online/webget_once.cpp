// Downloads one address once through WebGetTask, as the editor's download
// flows run it (an event loop waits for finished(), the progress signals
// reach a receiver on this thread), and writes the body to a file: what an
// outside harness times beside `curl -o`.
//
//   bench_webget_once <url> <file> <max size>
//
// Exit code 0 when the whole body was written, 1 otherwise.
#include "webget_run.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <url> <file> <max size>\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    WebGetTask task(QUrl(QString::fromLocal8Bit(argv[1])), nullptr);
    task.m_maxSize = std::strtoll(argv[3], nullptr, 10);
    const WebGetProgress progress = runWebGetTask(task);
    if (task.m_error != 0) {
        std::fprintf(stderr, "download failed: %d\n", task.m_error);
        return 1;
    }
    if (progress.value != progress.maximum || progress.value != task.m_data.size()) {
        std::fprintf(stderr, "progress ended at %d of %d\n", progress.value, progress.maximum);
        return 1;
    }
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(task.m_data) != task.m_data.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
