#pragma once

#include <QString>
#include <QUrl>

namespace midilib {
struct pipe_t;
}

// The editor's local pages: the help pages found beside the program (a page
// per pipe type and per context-help topic) and the page frame in which a
// preset's Markdown description is shown.
class HelpPages
{
public:
    // The context-help topic pages; any other value shows "index".
    enum HelpTopic : int {
        HELP_INSERT_PREVIEW = 1,
        HELP_INSERTING_FROM_LOOPCELLAR = 2,
        HELP_MIDI_MONITOR = 3,
        HELP_PORT_NAMING = 4,
        HELP_MIDI_MAPPINGS = 5,
        HELP_AI_TOOLS = 6,
        HELP_ACCOUNT = 7,
    };

    // The help pages' folder; the main window sets it beside the program
    // when it is built.
    static QString docPath() { return s_docPath; }
    static void setDocPath(const QString& path) { s_docPath = path; }

    // The pipe type's page, "quick-links" for a type without one.
    static QUrl getHelpPath(const midilib::pipe_t& pipe);
    static QUrl getHelpPath(HelpTopic topic);

    // A Markdown description as a whole HTML page with the editor's style.
    static QString stylizedDescription(const QString& markdown);

private:
    static QString s_docPath;
};
