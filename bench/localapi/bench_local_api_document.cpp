// The local API's document operations on a maximal preset (255 pipes, the
// mapping table full with 511 mappings, comments) as the window's thread
// runs them: the snapshot with and without port options beside the bare
// JSON export (its text alone), the snapshot's text written as it goes
// beside the object and its text, and a patch that changes the description
// (export, per-operation patch, trial import, replacement, snapshot) beside
// the bare replacement of the same text. Over HTTP, against the offscreen main
// window holding the same preset: the snapshot beside the in-process export
// of that document, and a patch that replaces the whole preset (its rows and
// description, alternating between two full presets) beside the bare
// replacement of the same preset; and the snapshot request's parts (the
// way there and back, the bare transfer of the same bytes, the build on the
// window's thread, the answer's text on that thread and on a worker, the
// release on a worker).
// Goals: snapshot under 10 ms and at most twice the export, patch under
// 100 ms.

#include "../document/document_bench.h"
#include "../../tests/editor/app/AppTestSupport.h"

#include "localapi/LocalApiDocumentReads.h"
#include "app/tolvane_editor.h"
#include "localapi/LocalApiPresetPatch.h"
#include "bench/support/editor_bench_main.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <httplib.h>

#include <memory>
#include <thread>

namespace {

// The rows of a preset in the opposite order: a patch between the two
// changes every row.
QJsonArray reversedRows(const QJsonObject& preset)
{
    QJsonArray reversed;
    const QJsonArray rows = preset.value("rows").toArray();
    for (int i = rows.size() - 1; i >= 0; --i)
        reversed.append(rows.at(i));
    return reversed;
}

// The mapping table of a preset holds this many mappings.
constexpr int FULL_TABLE = 511;

struct MappedPreset
{
    QUndoStack stack;
    DummySync sync;
    // Room for the whole mapping table, the case of a dense preset.
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    int mappings = 0;

    MappedPreset()
    {
        doc.setAnnotationSizeLimit(1024);
        fillFullPreset(doc);
        mappings = mapEveryParameter(doc);
        for (uint16_t key = 0; key < 8; ++key)
            doc.getTableModel().setAnnotation(uint16_t(key * 256),
                                              QStringLiteral("Section %1 of the preset").arg(key));
        stack.clear();
    }
};

MappedPreset& mapped()
{
    static MappedPreset p;
    return p;
}

void BM_SnapshotWithoutPortOptions(benchmark::State& state)
{
    MappedPreset& p = mapped();
    if (p.mappings != FULL_TABLE) {
        state.SkipWithError("the mapping table is not full");
        return;
    }
    for (auto _ : state) {
        QString error;
        const QJsonObject snapshot = buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QStringLiteral("bench"), QJsonValue::Null, false, error);
        if (!error.isEmpty())
            state.SkipWithError(error.toUtf8().constData());
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["pipes"] = p.doc.getUsedPipeCount() - 1;
    state.counters["mappings"] = p.mappings;
}
BENCHMARK(BM_SnapshotWithoutPortOptions)->Unit(benchmark::kMillisecond);

void BM_SnapshotWithPortOptions(benchmark::State& state)
{
    MappedPreset& p = mapped();
    if (p.mappings != FULL_TABLE) {
        state.SkipWithError("the mapping table is not full");
        return;
    }
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QStringLiteral("bench"), QJsonValue::Null, true, error));
    }
}
BENCHMARK(BM_SnapshotWithPortOptions)->Unit(benchmark::kMillisecond);

// The snapshot's text as the HTTP answer carries it, written as it goes.
void BM_SnapshotTextWithoutPortOptions(benchmark::State& state)
{
    MappedPreset& p = mapped();
    size_t bytes = 0;
    for (auto _ : state) {
        QString error;
        QByteArray text;
        if (!writeLocalApiDocumentSnapshotText(&p.doc, nullptr, p.names, QStringLiteral("bench"),
                                               QJsonValue::Null, false, text, error))
            state.SkipWithError(error.toUtf8().constData());
        bytes = size_t(text.size());
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_SnapshotTextWithoutPortOptions)->Unit(benchmark::kMillisecond);

// The snapshot's text the way the answer was made before: the object, then
// its compact text.
void BM_SnapshotObjectThenText(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        QString error;
        const QJsonObject snapshot = buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QStringLiteral("bench"), QJsonValue::Null, false, error);
        benchmark::DoNotOptimize(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
    }
}
BENCHMARK(BM_SnapshotObjectThenText)->Unit(benchmark::kMillisecond);

// Yardstick: the JSON export of the same document, the text alone.
void BM_YardstickExportJson(benchmark::State& state)
{
    MappedPreset& p = mapped();
    size_t bytes = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        p.doc.saveJson(buffer, p.names, nullptr, nullptr, nullptr);
        bytes = size_t(buffer.data().size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_YardstickExportJson)->Unit(benchmark::kMillisecond);

// The whole patch as the window runs it: the change, then the snapshot the
// answer carries. Alternate texts so that every iteration changes.
void BM_PatchDescriptionEndToEnd(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        const QString next = p.doc.getDescription() == QLatin1String("Take A")
                                 ? QStringLiteral("Take B")
                                 : QStringLiteral("Take A");
        const QJsonObject body{
            {"expectedRevision", int(p.doc.version())},
            {"patch", QJsonArray{QJsonObject{
                          {"op", "replace"}, {"path", "/description"}, {"value", next}}}}};
        int status = 0;
        const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
            p.doc, nullptr, p.names, body, status);
        if (status != 200 || !answer.value("wouldChange").toBool()) {
            state.SkipWithError(QJsonDocument(answer).toJson().constData());
            break;
        }
        QString error;
        benchmark::DoNotOptimize(buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QString(), QJsonValue::Null, false, error));
        state.PauseTiming();
        p.stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PatchDescriptionEndToEnd)->Unit(benchmark::kMillisecond);

// The whole preset replaced by one patch of its description and its rows,
// reversed on every other iteration, beside the bare replacement below.
void BM_PatchWholePreset(benchmark::State& state)
{
    MappedPreset& p = mapped();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    p.doc.saveJson(out, p.names, nullptr, nullptr, nullptr);
    const QJsonObject exported = QJsonDocument::fromJson(out.data()).object();
    const QJsonArray variants[2] = {exported.value("rows").toArray(), reversedRows(exported)};
    int next = 1;
    for (auto _ : state) {
        const QJsonObject body{
            {"expectedRevision", int(p.doc.version())},
            {"patch",
             QJsonArray{
                 QJsonObject{{"op", "replace"},
                             {"path", "/description"},
                             {"value", next ? "Whole B" : "Whole A"}},
                 QJsonObject{{"op", "replace"}, {"path", "/rows"}, {"value", variants[next]}}}}};
        next = 1 - next;
        int status = 0;
        const QJsonObject answer = LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
            p.doc, nullptr, p.names, body, status);
        if (status != 200 || !answer.value("wouldChange").toBool()) {
            state.SkipWithError(QJsonDocument(answer).toJson().constData());
            break;
        }
        state.PauseTiming();
        p.stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PatchWholePreset)->Unit(benchmark::kMillisecond);

// An empty patch: export, trial import and comparison, no change.
void BM_PatchEmpty(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        int status = 0;
        benchmark::DoNotOptimize(LocalApiPresetPatch::applyLocalApiApplyPresetPatchToModel(
            p.doc, nullptr, p.names,
            {{"expectedRevision", int(p.doc.version())}, {"patch", QJsonArray()}}, status));
    }
}
BENCHMARK(BM_PatchEmpty)->Unit(benchmark::kMillisecond);

// Yardstick: the bare replacement with the patched text.
void BM_YardstickReplacePresetJson(benchmark::State& state)
{
    MappedPreset& p = mapped();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    p.doc.saveJson(out, p.names, nullptr, nullptr, nullptr);
    QJsonObject preset = QJsonDocument::fromJson(out.data()).object();
    for (auto _ : state) {
        preset.insert("description", p.doc.getDescription() == QLatin1String("Bare A")
                                         ? QStringLiteral("Bare B")
                                         : QStringLiteral("Bare A"));
        QBuffer in;
        in.setData(QJsonDocument(preset).toJson(QJsonDocument::Compact));
        in.open(QIODevice::ReadOnly);
        if (!p.doc.replacePresetJson(in, p.names, nullptr, nullptr, nullptr)) {
            state.SkipWithError("the replacement failed");
            break;
        }
        state.PauseTiming();
        p.stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_YardstickReplacePresetJson)->Unit(benchmark::kMillisecond);

// The offscreen main window with the maximal preset, its local API on
// 127.0.0.1 and a kept-alive client.
struct WindowOverHttp
{
    WindowOverHttp()
    {
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        PipelineModel& doc = *editor.window->document();
        doc.setAnnotationSizeLimit(1024);
        fillFullPreset(doc);
        mappings = mapEveryParameter(doc);
        for (uint16_t key = 0; key < 8; ++key)
            doc.getTableModel().setAnnotation(uint16_t(key * 256),
                                              QStringLiteral("Section %1 of the preset").arg(key));
        doc.getUndoStack()->clear();
        TolvaneLocalApiServer& server = *editor.window->localApiServer();
        client = std::make_unique<httplib::Client>(server.baseUrl().toStdString());
        client->set_read_timeout(60);
        client->set_tcp_nodelay(true);
        headers = {{"X-Tolvane-Auth", server.authToken().toStdString()}};

        // Two full presets to alternate: this one, and the same rows in the
        // opposite order under another description.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        doc.saveJson(out, editor.window->liveInfo(), &editor.window->liveInfo(), nullptr, nullptr);
        presetA = QJsonDocument::fromJson(out.data()).object();
        presetA.insert("description", "Preset A");
        presetB = presetA;
        presetB.insert("rows", reversedRows(presetA));
        presetB.insert("description", "Preset B");
    }
    PipelineModel& doc() { return *editor.window->document(); }

    // One request on a client thread while this thread serves the hand-off;
    // status -1 when it failed.
    struct Answer
    {
        int status = -1;
        std::string body;
    };
    template <class Call> Answer request(Call call)
    {
        QEventLoop loop;
        Answer answer;
        std::thread worker([&] {
            if (httplib::Result result = call(*client)) {
                answer.status = result->status;
                answer.body = std::move(result->body);
            }
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        return answer;
    }

    QTemporaryDir stateDir;
    EditorUnderTest editor;
    std::unique_ptr<httplib::Client> client;
    httplib::Headers headers;
    QJsonObject presetA;
    QJsonObject presetB;
    int mappings = 0;
};

std::unique_ptr<WindowOverHttp> g_window;

WindowOverHttp& window()
{
    if (!g_window)
        g_window = std::make_unique<WindowOverHttp>();
    return *g_window;
}

void BM_HttpSnapshotWithoutPortOptions(benchmark::State& state)
{
    WindowOverHttp& w = window();
    if (w.mappings != FULL_TABLE) {
        state.SkipWithError("the mapping table is not full");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const auto answer = w.request(
            [&](httplib::Client& c) { return c.Get("/api/v1/document-snapshot", w.headers); });
        if (answer.status != 200) {
            state.SkipWithError("the snapshot failed");
            break;
        }
        bytes = answer.body.size();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["pipes"] = w.doc().getUsedPipeCount() - 1;
}
BENCHMARK(BM_HttpSnapshotWithoutPortOptions)->Unit(benchmark::kMillisecond)->UseRealTime();

// The way there and back alone: /healthz through the same client.
void BM_HttpPartHealthz(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state)
        if (w.request([&](httplib::Client& c) { return c.Get("/healthz"); }).status != 200) {
            state.SkipWithError("healthz failed");
            break;
        }
}
BENCHMARK(BM_HttpPartHealthz)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same answer's bytes served bare: a cpp-httplib server on 127.0.0.1
// answering the prepared text, through the same kind of kept-alive client.
void BM_HttpPartBareTransfer(benchmark::State& state)
{
    WindowOverHttp& w = window();
    QString error;
    const QByteArray text =
        QJsonDocument(
            w.editor.window->localApiOperations().buildLocalApiDocumentSnapshot(error, false))
            .toJson(QJsonDocument::Compact);
    httplib::Server server;
    server.Get("/snapshot", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text.constData(), size_t(text.size()), "application/json");
    });
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();
    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        std::string body;
        std::thread worker([&] {
            if (httplib::Result result = client.Get("/snapshot"))
                body = std::move(result->body);
        });
        worker.join();
        if (body.size() != size_t(text.size())) {
            state.SkipWithError("the transfer failed");
            break;
        }
    }
    server.stop();
    thread.join();
}
BENCHMARK(BM_HttpPartBareTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the request: the window's snapshot as its thread builds it,
// and that object written as the answer's compact text.
void BM_HttpPartWindowSnapshot(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(
            w.editor.window->localApiOperations().buildLocalApiDocumentSnapshot(error, false));
    }
}
BENCHMARK(BM_HttpPartWindowSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// The answer's text as the route writes it now, on the window's thread.
void BM_HttpPartWindowSnapshotText(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(
            w.editor.window->localApiOperations().buildLocalApiDocumentSnapshotText(error, false));
    }
}
BENCHMARK(BM_HttpPartWindowSnapshotText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpPartAnswerText(benchmark::State& state)
{
    WindowOverHttp& w = window();
    QString error;
    const QJsonObject snapshot =
        w.editor.window->localApiOperations().buildLocalApiDocumentSnapshot(error, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument(snapshot).toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_HttpPartAnswerText)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh snapshot of the window's document, built outside the timing.
std::unique_ptr<QJsonObject> untimedSnapshot(benchmark::State& state, WindowOverHttp& w)
{
    state.PauseTiming();
    QString error;
    auto snapshot = std::make_unique<QJsonObject>(
        w.editor.window->localApiOperations().buildLocalApiDocumentSnapshot(error, false));
    state.ResumeTiming();
    return snapshot;
}

// The answer written and released on another thread than the one that built
// it, as the server's worker does.
void BM_HttpPartAnswerTextOnWorker(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state) {
        auto snapshot = untimedSnapshot(state, w);
        std::thread worker([&] {
            benchmark::DoNotOptimize(QJsonDocument(*snapshot).toJson(QJsonDocument::Compact));
            snapshot.reset();
        });
        worker.join();
    }
}
BENCHMARK(BM_HttpPartAnswerTextOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpPartReleaseOnWorker(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state) {
        auto snapshot = untimedSnapshot(state, w);
        std::thread worker([&] { snapshot.reset(); });
        worker.join();
    }
}
BENCHMARK(BM_HttpPartReleaseOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: the in-process JSON export of the window's document, the text
// alone.
void BM_HttpYardstickExportJson(benchmark::State& state)
{
    WindowOverHttp& w = window();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        w.doc().saveJson(buffer, w.editor.window->liveInfo(), &w.editor.window->liveInfo(), nullptr,
                         nullptr);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_HttpYardstickExportJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole preset replaced by one patch of its description and rows, the
// two presets in turn so that every request changes the document.
void BM_HttpPatchWholePreset(benchmark::State& state)
{
    WindowOverHttp& w = window();
    bool useB = true;
    for (auto _ : state) {
        const QJsonObject& next = useB ? w.presetB : w.presetA;
        useB = !useB;
        const QJsonObject body{
            {"expectedRevision", int(w.doc().version())},
            {"patch",
             QJsonArray{QJsonObject{{"op", "replace"},
                                    {"path", "/description"},
                                    {"value", next.value("description")}},
                        QJsonObject{
                            {"op", "replace"}, {"path", "/rows"}, {"value", next.value("rows")}}}}};
        const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const auto answer = w.request([&](httplib::Client& c) {
            return c.Post("/api/v1/apply-preset-patch", w.headers, text, "application/json");
        });
        if (answer.status != 200
            || !QJsonDocument::fromJson(QByteArray::fromStdString(answer.body))
                    .object()
                    .value("wouldChange")
                    .toBool()) {
            state.SkipWithError(answer.status < 0 ? "the request failed" : answer.body.c_str());
            break;
        }
        state.PauseTiming();
        w.doc().getUndoStack()->clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HttpPatchWholePreset)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardstick: the bare replacement of the window's document by the same two
// presets in turn.
void BM_HttpYardstickReplaceWholePreset(benchmark::State& state)
{
    WindowOverHttp& w = window();
    const QByteArray texts[2] = {QJsonDocument(w.presetA).toJson(QJsonDocument::Compact),
                                 QJsonDocument(w.presetB).toJson(QJsonDocument::Compact)};
    int next = 1;
    for (auto _ : state) {
        QBuffer in;
        in.setData(texts[next]);
        next = 1 - next;
        in.open(QIODevice::ReadOnly);
        if (!w.doc().replacePresetJson(in, w.editor.window->liveInfo(),
                                       &w.editor.window->liveInfo(), nullptr, nullptr)) {
            state.SkipWithError("the replacement failed");
            break;
        }
        state.PauseTiming();
        w.doc().getUndoStack()->clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HttpYardstickReplaceWholePreset)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runEditorBenchmarks(argc, argv, [] { g_window.reset(); });
}
