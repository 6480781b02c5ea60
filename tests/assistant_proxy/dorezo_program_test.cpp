// The shipped tolvane-dorezo program, started as an AI tool starts it.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The defaults describe a program that could not be started: not finished, exit code -1 and no
// output. Tests check finished first, because the other fields of a killed program say little.
struct ProgramRun
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
};

// Runs the program with `input` on its standard input. With `closeInput`
// false the input stays open, so a program that reads it never ends.
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                      bool closeInput = true)
{
    // An empty home for each run, deleted on return, so nothing one run stores is seen by the
    // next.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These settings keep the program away from the data of whoever runs the tests. An account
    // found there would change the sign-in answer expected below.
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.path() + "/data");
    environment.remove("TOLVANE_MCP_STATE_DIR");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    // Closing the channel gives the program end of input, which lets one that reads until then
    // finish.
    if (closeInput)
        process.closeWriteChannel();
    run.finished = process.waitForFinished(10000);
    // A program still running after 10 seconds is killed and waited for again, so the process has
    // ended before its output is collected and the QProcess is destroyed.
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    return run;
}

// Gives the JSON object on the line at a zero-based index. An index past the end and a line that
// is not a JSON object both give an empty object, so a missing reply shows up as failed value
// checks and not as a crash.
QJsonObject line(const QByteArray& out, int index)
{
    const QList<QByteArray> lines = out.trimmed().split('\n');
    if (index >= lines.size())
        return {};
    return QJsonDocument::fromJson(lines[index]).object();
}

const QString program = QStringLiteral(TOLVANE_DOREZO_PROGRAM);

} // namespace

TEST(DorezoProgram, VersionAnywhereAmongTheArgumentsPrintsItWithoutReadingInput)
{
    for (const QStringList& arguments : {QStringList{"--version"}, QStringList{"x", "--version"}}) {
        // Input stays open here: a program that read it before looking at its arguments would hit
        // the 10 second limit and count as not finished.
        const ProgramRun run = runProgram(program, arguments, QByteArray(), false);
        ASSERT_TRUE(run.finished) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "1.17.0\n");
    }
}

TEST(DorezoProgram, WithoutAnAccountANonPublicToolIsAnsweredToSignIn)
{
    // No account exists in the fresh home. The refusal comes back as a tool result with isError
    // set, not as a JSON-RPC error, and the program still exits with 0.
    const ProgramRun run = runProgram(
        program, {},
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tolvane_get_pipe"}})"
        "\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    const QJsonObject reply = line(run.out, 0);
    EXPECT_EQ(reply["id"].toInt(), 1);
    const QJsonObject result = reply["result"].toObject();
    EXPECT_TRUE(result["isError"].toBool());
    EXPECT_EQ(result["content"].toArray()[0].toObject()["text"].toString(),
              "Open Tolvane Editor and sign in to use Tolvane Dorezo.");
}

TEST(DorezoProgram, TheEntryTheConfigUtilityWritesAnswersInitialize)
{
    // The utility is looked up in the folder that holds the program under test.
    const QString utility = QFileInfo(program).absolutePath() + "/tolvane-mcp-config";
    const ProgramRun manual = runProgram(utility, {"manual"}, QByteArray());
    ASSERT_TRUE(manual.finished);
    const QJsonValue entry =
        QJsonDocument::fromJson(manual.out).object().value("tolvane_dorezo_mcp");
    // The entry may be the bare command or an array that starts with it.
    const QString command = entry.isArray() ? entry.toArray()[0].toString() : entry.toString();
    // Canonical paths are compared so that symbolic links or relative steps in the written command
    // do not matter.
    ASSERT_EQ(QFileInfo(command).canonicalFilePath(), QFileInfo(program).canonicalFilePath());

    const ProgramRun run =
        runProgram(command, {},
                   R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                   "\n");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    const QJsonObject error = line(run.out, 0)["error"].toObject();
    // Unlike the sign-in case, this failure is a JSON-RPC error, so it is read from the reply's
    // error member and not from result.
    EXPECT_EQ(error["code"].toInt(), -32001);
    EXPECT_EQ(error["message"].toString(), "Tolvane Dorezo is not configured in this build.");
}
