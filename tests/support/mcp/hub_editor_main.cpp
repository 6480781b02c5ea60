// The real editor window, offscreen, with its local API on 127.0.0.1 and a
// fake hub plugged into its ports, for end-to-end tests of tolvane-mcp
// written in other languages. The hub's live preset holds one pipeline (an
// input on port 1 and an output) that the window's new document does not.
// It prints "ready <base URL>" and then carries out one command a line,
// answering "done" after each:
//   play <n>   the hub's input 1 receives n note-ons
//   quit
#include "../../editor/app/AppTestSupport.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"
#include "tests/support/editor/editor_host.h"
#include "tests/support/editor/offscreen_editor_app.h"

#include "app/tolvane_editor.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QSocketNotifier>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

void say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    OffscreenEditorApp offscreen(argc, argv, QStringLiteral("tolvane-hub-editor"));
    EditorApp& app = offscreen.app();
    prepareEditorHost(app);

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    hub.attach(api);
    auto window = std::make_unique<tolvane_editor>();
    window->setDialogs(std::make_unique<QuietDialogs>());
    app.setEditorWnd(window.get());
    window->hubConnection().setCommApi(api);

    // The hub's live preset gets a pipeline; the window starts afresh.
    int status = 200;
    window->localApiOperations().applyLocalApiConnect(QJsonObject{{"serial", "TV-0000001"}},
                                                      status);
    PipelineModel& doc = *window->document();
    doc.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
    window->session().setModified(false);
    window->setPipelineModified(false);
    window->session().disconnect();
    window->newDocument();
    if (!announceEditorHost(*window, "hub editor"))
        return 1;

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, int(n));
        int end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("play ")) {
                const int count = line.mid(5).toInt();
                for (int i = 0; i < count; ++i)
                    hub.playEvent(0x7F3C9009u); // note on, cable 0, note 60
            } else if (line == "quit") {
                app.quit();
                return;
            }
            say("done");
        }
    });
    app.exec();
    window->session().disconnect();
    window->hubConnection().resetCommApi();
    app.setEditorWnd(nullptr);
    window.reset();
    return 0;
}
