// Scrolling the preset-sharing list: 200 cards with artwork, one frame =
// one scroll step plus a full repaint of the list into an image. The
// yardstick is the same list and steps drawn by Qt's plain delegate (titles
// only). "relayouts" counts card layouts computed during the timed frames:
// it must stay 0 once every row has been laid out.

#include "foundation/EditorApp.h"
#include "sharing/LoopcellarBrowser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int PRESETS = 200;

QJsonObject taxonomy(int id, const QString& slug)
{
    return {{"id", id}, {"slug", slug}, {"name", slug}};
}

void writeFile(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// A snapshot of 200 presets with 320 x 200 artwork, for the UI test mode.
void writeSnapshot(const QString& path)
{
    const QDir dir(path);
    QImage art(320, 200, QImage::Format_RGB32);
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 200; ++y)
            art.setPixel(x, y, qRgb(x * 255 / 319, y, 150));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    art.save(&buffer, "PNG");
    writeFile(dir, "a.png", png);
    writeFile(dir, "p.tvp", "PRESET");
    const QJsonObject detail{{"content", "A long description of this preset, "
                                         "over several lines\r\nwith  runs   of spaces."},
                             {"code", ""},
                             {"files", QJsonArray{}},
                             {"preview_url", ""},
                             {"source_code_url", ""},
                             {"revision", "1"},
                             {"license", taxonomy(4, "cc-by")}};
    writeFile(dir, "d.json", QJsonDocument(detail).toJson());
    QJsonArray page, entries;
    for (int id = 1; id <= PRESETS; ++id) {
        page.append(
            QJsonObject{{"id", id},
                        {"self", "s"},
                        {"link", "l"},
                        {"created_at", "2026-05-01T09:08:07+00:00"},
                        {"updated_at", "2026-05-02T10:00:00+00:00"},
                        {"slug", "p"},
                        {"title", QString("Shared preset number %1").arg(id)},
                        {"excerpt", "x"},
                        {"comment_count", 1},
                        {"view_count", 2},
                        {"like_count", 3},
                        {"download_count", id},
                        {"categories", QJsonArray{taxonomy(5, "arpeggios"), taxonomy(6, "bass")}},
                        {"tags", QJsonArray{taxonomy(8, "live")}},
                        {"platform", taxonomy(7, "tolvane")},
                        {"state", taxonomy(2, "published")},
                        {"artwork", QJsonObject{{"url", "u"}}},
                        {"author", taxonomy(9, "ann")}});
        entries.append(QJsonObject{
            {"id", id}, {"detail", "d.json"}, {"artwork", "a.png"}, {"preset", "p.tvp"}});
    }
    writeFile(dir, "page.json", QJsonDocument(page).toJson());
    writeFile(dir, "snapshot.json",
              QJsonDocument(QJsonObject{{"version", 1},
                                        {"capturedAt", "2026-06-01T00:00:00Z"},
                                        {"totalItems", PRESETS},
                                        {"patches", entries}})
                  .toJson());
}

struct Scene
{
    Scene()
    {
        writeSnapshot(dir.path());
        browser.resize(700, 520);
        browser.show();
        QString error;
        if (!browser.model().loadUiSnapshot(dir.path(), error))
            qFatal("snapshot: %s", qPrintable(error));
        QCoreApplication::processEvents();
        frame = QImage(view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    QListView* view() { return browser.ui().lcview; }
    // One scroll step and a full repaint of the viewport.
    void step(QListView* list, QImage& target)
    {
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->value() + 37 >= bar->maximum() ? 0 : bar->value() + 37);
        target.fill(Qt::white);
        list->viewport()->render(&target);
    }

    QTemporaryDir dir;
    LoopcellarBrowser browser;
    QImage frame;
};

std::unique_ptr<Scene> g_scene; // made and dropped while the application lives

Scene& scene()
{
    if (!g_scene)
        g_scene = std::make_unique<Scene>();
    return *g_scene;
}

void BM_ScrollCards(benchmark::State& state)
{
    Scene& s = scene();
    // One pass over the whole list lays out every row once.
    for (int i = 0; i < 400; ++i)
        s.step(s.view(), s.frame);
    const int before = s.browser.delegate()->layoutsComputed();
    for (auto _ : state)
        s.step(s.view(), s.frame);
    state.counters["relayouts"] = s.browser.delegate()->layoutsComputed() - before;
    state.counters["rows"] = s.browser.model().rowCount();
}
BENCHMARK(BM_ScrollCards)->Unit(benchmark::kMillisecond);

void BM_Yardstick_PlainDelegate(benchmark::State& state)
{
    Scene& s = scene();
    QListView plain;
    plain.setModel(&s.browser.model());
    plain.setModelColumn(0);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.resize(s.view()->size());
    plain.show();
    QCoreApplication::processEvents();
    QImage frame(plain.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        s.step(&plain, frame);
}
BENCHMARK(BM_Yardstick_PlainDelegate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    // Read by the model when the panel is made: no network, a snapshot.
    app.setProperty("editorUiTestMode", true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_scene.reset();
    return 0;
}
