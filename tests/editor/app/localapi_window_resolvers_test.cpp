// The window's pipe-address resolvers over its open document.

#include "AppTestSupport.h"

#include "pipe_library/midi_pipe_factory.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

// Checks how the window turns a pipe position or a JSON address into a cell of its open document.
// Two pipes are placed first, so that columns 0 and 1 of row 0 are filled. The location resolver
// then gets a good and a bad column with the same output variables, and a table of addresses goes
// through the address resolver.
TEST(LocalApiWindowResolvers, ResolveAgainstTheOpenDocument)
{
    EditorUnderTest editor;
    PipelineModel& doc = *editor.window->document();
    doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createTranspose(3), doc.index(0, 1), true);

    QModelIndex index;
    uint8_t pipeId = 0;
    midilib::pipe_t pipe{};
    // Starts non-empty, so the emptiness check below proves that success clears the text.
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(editor.window->resolveLocalApiPipeLocation(0, 1, index, pipeId, pipe, error));
    EXPECT_EQ(pipeId, doc.getAt(doc.index(0, 1)));
    EXPECT_TRUE(pipe == doc.getPipe(pipeId));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(editor.window->resolveLocalApiPipeLocation(0, 2, index, pipeId, pipe, error));
    EXPECT_EQ(error, QStringLiteral("Pipe address column is out of range."));
    // The successful call left the transpose's id here; 0 shows that a failure resets it.
    EXPECT_EQ(pipeId, 0);

    struct Case
    {
        const char* name;
        QJsonValue address;
        bool resolves;
        const char* error;
    };
    const Case cases[] = {
        {"a pipe", QJsonArray{QJsonArray{0, 1}}, true, ""},
        {"two segments", QJsonArray{QJsonArray{0, 0}, QJsonArray{0, 1}}, false,
         "Pipe address must contain exactly one segment in the current build."},
        {"no array", QJsonValue(3), false, "Pipe address must be an array of coordinate pairs."},
        {"past the rows", QJsonArray{QJsonArray{1, 0}}, false, "Pipe address row is out of range."},
    };
    for (const Case& c : cases) {
        // -7 is no cell of the document, so the checks for 0 and 1 pass only if the resolver wrote
        // both.
        int row = -7;
        int column = -7;
        error = QStringLiteral("stale");
        EXPECT_EQ(editor.window->resolveLocalApiPipeAddress(c.address, row, column, error),
                  c.resolves)
            << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.name;
        if (c.resolves) {
            EXPECT_EQ(row, 0);
            EXPECT_EQ(column, 1);
        }
    }
}
