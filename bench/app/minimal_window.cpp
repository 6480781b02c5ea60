// The yardstick of the editor's start-up benchmark: a bare Qt Widgets
// program that shows one window of the size given on its command line and,
// like the editor under TOLVANE_EDITOR_STARTUP_TRACE, prints the monotonic
// clock at main and at the window's first paint, then quits.
//
//   bench_app_minimal_window <width> <height> [--raster]
//
// --raster sets Qt::AA_ForceRasterWidgets, as the editor does: under X the
// window then loads no GL libraries, which a window of Qt's defaults does.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(long long mainNs) : m_mainNs(mainNs) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            const long long painted = monotonicNs();
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [this, painted] {
                std::printf("startup main %lld\nstartup first_paint %lld\n", m_mainNs, painted);
                std::fflush(stdout);
                QApplication::closeAllWindows();
            });
        }
        return false;
    }

private:
    long long m_mainNs;
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv)
{
    FirstPaint trace(monotonicNs());
    if (argc > 3 && std::strcmp(argv[3], "--raster") == 0)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    const int width = argc > 2 ? std::atoi(argv[1]) : 800;
    const int height = argc > 2 ? std::atoi(argv[2]) : 600;
    QWidget window;
    window.resize(width, height);
    window.installEventFilter(&trace);
    window.show();
    return QApplication::exec();
}
