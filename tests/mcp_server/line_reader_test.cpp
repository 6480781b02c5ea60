/*
 * Sends bytes through a pipe into LineReader and checks how they are cut into messages: line
 * endings, empty lines, the length limit, late data and the end of input. Most cases go through
 * one helper that writes from a second thread while the reader runs.
 */
#include "mcp_server/json_rpc.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// Reads every line that a reader delivers from the given bytes.
QList<QByteArray> readAll(const QByteArray& bytes,
                          qsizetype maxLine = LineReader::DEFAULT_MAX_LINE_BYTES,
                          QList<bool>* tooLongFlags = nullptr)
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // A pipe holds a limited amount, so writing the 3 MiB case before reading would block for
    // good. Pieces of at most 7 bytes also make lines arrive split across writes.
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.constData() + done,
                                      size_t(qMin<qsizetype>(7, bytes.size() - done)));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0], maxLine);
    QList<QByteArray> lines;
    QByteArray line;
    bool tooLong = false;
    while (reader.readMessage(line, tooLong)) {
        lines.append(line);
        if (tooLongFlags)
            tooLongFlags->append(tooLong);
    }
    // The end of input must last: a further call still reports false.
    EXPECT_FALSE(reader.readMessage(line, tooLong));
    // The thread uses local variables by reference, so it must end before they go away.
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(LineReader, Framing)
{
    // Empty lines are skipped, and one carriage return before the line feed is removed: "a\r\r\n"
    // leaves "a\r". Unfinished text at the end still counts as a line.
    const struct
    {
        const char* name;
        QByteArray input;
        QList<QByteArray> lines;
    } cases[] = {
        {"nothing", "", {}},
        {"empty lines", "\n\n\r\n", {}},
        {"two lines", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"one carriage return only", "a\r\r\n", {"a\r"}},
        {"last line without line feed", "a\nbc", {"a", "bc"}},
        {"last line only a carriage return", "a\n\r", {"a"}},
        {"spaces kept", "  \n", {"  "}},
        {"nul byte kept", QByteArray("x\0y\n", 4), {QByteArray("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.input), c.lines);
    }
}

TEST(LineReader, LongLinesAreDroppedButFramingHolds)
{
    QList<bool> flags;
    const QByteArray input = "short\n" + QByteArray(100, 'x') + "\nafter\n" + QByteArray(50, 'y');
    const QList<QByteArray> lines = readAll(input, 40, &flags);
    // With a limit of 40, the 100 bytes and the unfinished 50 bytes each arrive as an empty line
    // with the flag set, and "after" is still read whole.
    EXPECT_EQ(lines, QList<QByteArray>({"short", "", "after", ""}));
    EXPECT_EQ(flags, QList<bool>({false, true, false, true}));

    flags.clear();
    // Exactly 40 bytes pass: the line feed does not count towards the limit.
    EXPECT_EQ(readAll(QByteArray(40, 'z') + "\n", 40, &flags),
              QList<QByteArray>({QByteArray(40, 'z')}));
    EXPECT_EQ(flags, QList<bool>({false}));
}

TEST(LineReader, BigLineAcrossManyReads)
{
    const QByteArray big(3 * 1024 * 1024 + 17, 'q');
    EXPECT_EQ(readAll(big + "\nend"), QList<QByteArray>({big, "end"}));
}

// An input handed over in non-blocking mode: having no data yet is no end
// of input.
TEST(LineReader, NonBlockingInputWaitsForData)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    std::thread writer([&] {
        // The delay lets the reader find the pipe empty first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const char text[] = "late\n";
        EXPECT_EQ(::write(fds[1], text, sizeof text - 1), ssize_t(sizeof text - 1));
        ::close(fds[1]);
    });
    LineReader reader(fds[0]);
    QByteArray line;
    bool tooLong = false;
    EXPECT_TRUE(reader.readMessage(line, tooLong));
    EXPECT_EQ(line, "late");
    EXPECT_FALSE(reader.readMessage(line, tooLong));
    writer.join();
    ::close(fds[0]);
}

TEST(LineReader, ClosedDescriptorEndsTheInput)
{
    // Reading from descriptor -1 fails, which must end the input and not be retried.
    LineReader reader(-1);
    QByteArray line;
    bool tooLong = true;
    EXPECT_FALSE(reader.readMessage(line, tooLong));
}

} // namespace
