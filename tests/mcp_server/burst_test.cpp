/*
 * Drives the server as a child process over its standard input and output, with bursts of mixed,
 * broken and oversized messages, and checks the replies and the exit. Messages and replies are
 * single lines, so replies are counted by their line feeds. Where memory is measured, the test
 * first waits for replies, then reads the peak from /proc, and closes the input last, because the
 * figure is gone once the process has ended.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "mcp_process.h"
#include "tests/support/mcp/fake_editor.h"
#include "tests/support/qtcore/qt_print.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
const long MEMORY_BOUND_KIB = 1024 * 1024; // the sanitizer's shadow memory
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const long MEMORY_BOUND_KIB = 1024 * 1024;
#else
// 262144 KiB, which is 256 MiB. The __has_feature test has an #if of its own because a compiler
// without it could not parse the call, even after a defined() check on the same line.
const long MEMORY_BOUND_KIB = 256 * 1024;
#endif
#else
const long MEMORY_BOUND_KIB = 256 * 1024;
#endif

// What one input line must be answered with.
struct Expected
{
    enum Kind { NONE, RESULT, PARSE_ERROR, METHOD_ERROR } kind;
    // Compared for RESULT and METHOD_ERROR. A parse error is answered with a null id and NONE with
    // nothing, so their 0 is a filler.
    int id;
};

// Peak resident memory of a running process, in KiB.
long peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   5432 kB" loses its 6-character label and its spaces, and the
        // first word, 5432, is the result. If the file or the line is missing the result is -1,
        // which the callers reject by asserting a value above 0.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

TEST(Burst, TenThousandMixedLinesAreAnsweredInOrderInBoundedMemory)
{
    QByteArray input;
    QList<Expected> expected;
    // The last digit of i picks the kind of line, so each kind comes 1000 times, and expected gets
    // one entry per line in the same order.
    for (int i = 0; i < 10000; ++i) {
        const QByteArray id = QByteArray::number(i);
        switch (i % 10) {
        case 0:
            input += "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"method\":\"ping\"}\n";
            expected.append({Expected::RESULT, i});
            break;
        case 1:
            // The JSON is well formed except for two bytes that cannot occur in UTF-8. The whole
            // line must be refused, so even its readable id is not echoed.
            input += "{\"id\":" + id + ",\"method\":\"ping\",\"params\":{\"bad\":\"\xff\xfe\"}}\n";
            expected.append({Expected::PARSE_ERROR, 0});
            break;
        case 2:
            // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it.
            input += "\xc3\x28 not json\r\n";
            expected.append({Expected::PARSE_ERROR, 0});
            break;
        case 3:
            // A message without an id is a notification, which JSON-RPC leaves unanswered.
            input += "{\"method\":\"notifications/initialized\"}\n";
            expected.append({Expected::NONE, 0});
            break;
        case 4:
            input += "{\"id\":" + id + ",\"method\":\"no/such\"}\n";
            expected.append({Expected::METHOD_ERROR, i});
            break;
        case 5:
            // One in ten of these lines asks for the tool list and the rest call a tool. The check
            // below wants just a result object, so a tool that reports its failure inside the
            // result passes too.
            input += (i % 100 == 5 ? "{\"id\":" + id + ",\"method\":\"tools/list\"}\n"
                                   : "{\"id\":" + id
                                         + ",\"method\":\"tools/call\",\"params\":{\"name\":"
                                           "\"tolvane_connect\"}}\n");
            expected.append({Expected::RESULT, i});
            break;
        case 6:
            // i ends in 6 here, so the run is 7, 17, 27, 37 or 47 brackets long, none of them
            // closed.
            input += QByteArray(1 + i % 50, '[') + "\n";
            expected.append({Expected::PARSE_ERROR, 0});
            break;
        case 7:
            input += "\n";
            expected.append({Expected::NONE, 0});
            break;
        case 8:
            input += QByteArray(2000, '[') + "\n"; // deep nesting
            expected.append({Expected::PARSE_ERROR, 0});
            break;
        default:
            input +=
                "{\"id\":" + id
                + ",\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\n";
            expected.append({Expected::RESULT, i});
        }
    }
    // Two 10 MB lines: a valid request and a broken one.
    input += "{\"id\":20000,\"method\":\"ping\",\"params\":{\"pad\":\""
             + QByteArray(10 * 1024 * 1024, 'p') + "\"}}\n";
    expected.append({Expected::RESULT, 20000});
    // The string is still open when the line ends, so the parser has to go through 10 MB before it
    // can refuse.
    input += "{\"id\":20001,\"pad\":\"" + QByteArray(10 * 1024 * 1024, 'p') + "\n";
    expected.append({Expected::PARSE_ERROR, 0});
    input += "{\"id\":20002,\"method\":\"ping\"}"; // no final line feed
    expected.append({Expected::RESULT, 20002});

    // Two of every ten lines expect no reply, so the loop gives 8000 answers plus 3 for the
    // closing lines: 8003.
    int answers = 0;
    for (const Expected& e : expected)
        answers += e.kind != Expected::NONE;

    QTemporaryDir stateDir;
    QProcess process;
    ASSERT_TRUE(startMcp(process, stateDir));
    // write() queues the bytes and returns. They are sent during the waits below while output is
    // read, so neither side gets stuck on a full pipe.
    process.write(input);

    // The last line has no line feed: it is answered once the input ends.
    QByteArray output;
    // Waits for 8002 of the 8003 replies. A timeout leaves the loop early, and the later
    // comparison of line counts then reports what is missing.
    while (output.count('\n') < answers - 1) {
        if (!process.waitForReadyRead(60000))
            break;
        output += process.readAllStandardOutput();
    }
    const long peakKiB = peakResidentKiB(process.processId());
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardOutput();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);

    QList<QByteArray> lines = output.split('\n');
    // Output that ends in a line feed splits into one empty last piece. It is dropped so that the
    // number of lines equals the number of replies.
    ASSERT_TRUE(lines.last().isEmpty());
    lines.removeLast();
    ASSERT_EQ(lines.size(), answers);

    int next = 0;
    for (const Expected& e : expected) {
        if (e.kind == Expected::NONE)
            continue;
        // next moves on for answered requests only, so skipping NONE keeps replies and requests in
        // step. One reply lost or out of order makes the id checks fail.
        const QJsonObject answer = QJsonDocument::fromJson(lines.at(next++)).object();
        ASSERT_EQ(answer.value("jsonrpc").toString(), "2.0");
        switch (e.kind) {
        case Expected::RESULT:
            // A missing or non-numeric id becomes -1, so it cannot pass for the request with id 0.
            ASSERT_EQ(answer.value("id").toInt(-1), e.id);
            ASSERT_TRUE(answer.value("result").isObject());
            break;
        case Expected::PARSE_ERROR:
            // A missing key would be undefined, not null, so the id must really be present in the
            // reply.
            ASSERT_TRUE(answer.value("id").isNull()) << next;
            ASSERT_EQ(answer.value("error").toObject().value("code").toInt(), -32700);
            break;
        case Expected::METHOD_ERROR:
            ASSERT_EQ(answer.value("id").toInt(-1), e.id);
            ASSERT_EQ(answer.value("error").toObject().value("code").toInt(), -32601);
            break;
        case Expected::NONE: break;
        }
    }
    // Two 10 MB lines pass through; nothing may pile up beyond a few copies of one.
    RecordProperty("peakResidentKiB", int(peakKiB));
    ASSERT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, MEMORY_BOUND_KIB);
}

TEST(Burst, OverlongLineIsRefusedAndTheStreamGoesOn)
{
    QTemporaryDir stateDir;
    QProcess process;
    ASSERT_TRUE(startMcp(process, stateDir));
    // 65 MiB, past the line limit, written in pieces.
    const QByteArray chunk(1024 * 1024, ' ');
    process.write("{\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"");
    for (int i = 0; i < 65; ++i) {
        process.write(chunk);
        // Lets the pipe take data between pieces, so that the test does not queue all 65 MiB at
        // once.
        process.waitForBytesWritten(60000);
    }
    // Ends the long line and adds a small valid request behind it, to show that reading picks up
    // again at the line feed.
    process.write("\"}}\n{\"id\":2,\"method\":\"ping\"}\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    const QByteArray output = process.readAllStandardOutput();
    // The exact text proves that the long line gave a single error. Had its tail been read as a
    // line of its own, a second error would stand before the reply to id 2.
    EXPECT_EQ(
        output,
        "{\"error\":{\"code\":-32700,\"data\":null,\"message\":\"Invalid JSON payload.\"},\"id\":null,"
        "\"jsonrpc\":\"2.0\"}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(process.exitCode(), 0);
}

// What tolvane-mcp takes from the editor is bounded: a 30 MB answer is
// neither held nor passed on as a 60 MB line, and the tool says why.
TEST(Burst, AHugeEditorReplyIsAClearToolErrorInBoundedMemory)
{
    QTemporaryDir stateDir;
    // Set before the process starts, because a child gets its environment at that moment; it is
    // removed again at the end for the tests that follow.
    qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
    FakeEditor editor;
    ASSERT_TRUE(editor.start());
    FakeEditor::FaultRule huge = FakeEditor::FaultRule::of(FakeEditor::Fault::Oversize);
    // 30,000,000 bytes, well over the 8 MiB (8,388,608 bytes) named in the expected message.
    huge.size = 30 * 1000 * 1000;
    editor.setFault(QStringLiteral("/api/v1/probe-slots"), huge);

    QProcess process;
    ASSERT_TRUE(startMcp(process, stateDir));
    process.write(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
        "{\"protocolVersion\":\"2025-11-25\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":"
        "\"tolvane_list_probe_slots\",\"arguments\":{}}}"
        "\n");
    QByteArray output;
    while (output.count('\n') < 2 && process.waitForReadyRead(60000))
        output += process.readAllStandardOutput();
    const long peakKiB = peakResidentKiB(process.processId());
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardOutput();
    editor.stop(true);
    qunsetenv("TOLVANE_MCP_STATE_DIR");

    const QList<QByteArray> lines = output.split('\n');
    ASSERT_GE(lines.size(), 2);
    // Shows that the huge reply was not passed on, not even in part as a long error text.
    EXPECT_LT(lines[1].size(), 64 * 1024);
    const QJsonObject result =
        QJsonDocument::fromJson(lines[1]).object().value("result").toObject();
    // A failed tool call is still a JSON-RPC result, marked by isError. Missing keys on the way
    // give empty values, so a reply of another shape ends up false and fails here.
    EXPECT_TRUE(result.value("isError").toBool()) << lines[1].left(400).toStdString();
    const QString text =
        result.value("content").toArray().first().toObject().value("text").toString();
    EXPECT_TRUE(text.contains(QStringLiteral("The editor's reply is larger than 8 MiB.")))
        << text.left(400).toStdString();
    RecordProperty("peakResidentKiB", int(peakKiB));
    ASSERT_GT(peakKiB, 0);
    // A quarter of the bound is 64 MiB, or 256 MiB under the address sanitizer.
    EXPECT_LT(peakKiB, MEMORY_BOUND_KIB / 4);
}

} // namespace
