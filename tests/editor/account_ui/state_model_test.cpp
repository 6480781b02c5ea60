// The account state model: normalisation, the generation and revision
// fence, and the order of its signals.
#include "account_ui/StateModel.h"

#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

using tvaccount::StateModel;

namespace {

// Every signal of the model as one line, in emission order.
class SignalLog
{
public:
    // The lambdas keep the address of this object, so the log may not be moved and must be alive
    // whenever the model emits. Booleans are written as 1 or 0, which gives lines like
    // "signedIn=1".
    explicit SignalLog(StateModel& model)
    {
        QObject::connect(&model, &StateModel::contextChanged, [this] { lines << "context"; });
        QObject::connect(&model, &StateModel::signedInChanged,
                         [this](bool v) { lines << QStringLiteral("signedIn=%1").arg(v); });
        QObject::connect(&model, &StateModel::signedOutChanged,
                         [this](bool v) { lines << QStringLiteral("signedOut=%1").arg(v); });
        QObject::connect(&model, &StateModel::displayNameChanged,
                         [this](const QString& v) { lines << "displayName=" + v; });
        QObject::connect(&model, &StateModel::installationNameChanged,
                         [this](const QString& v) { lines << "installationName=" + v; });
        QObject::connect(&model, &StateModel::errorChanged,
                         [this](const QString& v) { lines << "error=" + v; });
        QObject::connect(&model, &StateModel::signInPendingChanged,
                         [this](bool v) { lines << QStringLiteral("signInPending=%1").arg(v); });
        QObject::connect(&model, &StateModel::signingInChanged,
                         [this](bool v) { lines << QStringLiteral("signingIn=%1").arg(v); });
        QObject::connect(&model, &StateModel::serverLogoutPendingChanged, [this](bool v) {
            lines << QStringLiteral("serverLogoutPending=%1").arg(v);
        });
        // The field names are joined in the order they arrive, so a comparison with this line
        // checks their order too.
        QObject::connect(&model, &StateModel::stateChanged, [this](const QStringList& fields) {
            lines << "state:" + fields.join(',');
        });
    }
    // Returns the lines and empties the log, so each step of a test sees only the signals it
    // caused itself.
    QStringList take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }
    QStringList lines;
};

// Generation and revision are strings in a status, while nameRevision is a number. The fixed names
// let two statuses differ in generation and revision alone.
QJsonObject signedInStatus(const QString& generation, const QString& revision)
{
    return QJsonObject{{"signedIn", true}, {"generation", generation},  {"revision", revision},
                       {"name", "Ada"},    {"installationName", "Lab"}, {"nameRevision", 3}};
}

} // namespace

TEST(AccountStateModelTest, StartsEmptyWithEveryKey)
{
    StateModel model(nullptr);
    EXPECT_EQ(model.objectName(), "tolvaneAccountState");
    // QJsonObject returns its keys sorted, so this list must be too. Upper case sorts before lower
    // case, which puts signInPending ahead of signedIn.
    const QStringList keys{
        "error",    "generation",          "installationName", "name",     "nameRevision",
        "revision", "serverLogoutPending", "signInPending",    "signedIn", "signedOut",
        "signingIn"};
    EXPECT_EQ(model.state().keys(), keys);
    // Before the first status the model is neither signed in nor signed out, so the two flags are
    // not simply opposites.
    EXPECT_FALSE(model.signedIn());
    EXPECT_FALSE(model.signedOut());
    EXPECT_EQ(model.nameRevision(), 0);
}

TEST(AccountStateModelTest, Normalisation)
{
    const struct
    {
        const char* name;
        QJsonObject status;
        // Both are false when signedIn is absent or not a bool: the number 1 does not count as
        // true, and the names are dropped as well. Only an explicit false gives signedOut.
        bool signedIn, signedOut;
        QString displayName, installationName;
        int nameRevision;
    } rows[] = {
        {"no signedIn key", {{"name", "Ada"}}, false, false, "", "", 0},
        {"signedIn not a bool", {{"signedIn", 1}, {"name", "Ada"}}, false, false, "", "", 0},
        {"signed out drops the names",
         {{"signedIn", false}, {"name", "Ada"}, {"installationName", "Lab"}, {"nameRevision", 4}},
         false,
         true,
         "",
         "",
         0},
        {"blank name", {{"signedIn", true}, {"name", "   "}}, true, false, "Zubrik Account", "", 0},
        {"absent name", {{"signedIn", true}}, true, false, "Zubrik Account", "", 0},
        {"name kept untrimmed",
         {{"signedIn", true}, {"name", " Ada "}, {"installationName", "Lab"}, {"nameRevision", 2}},
         true,
         false,
         " Ada ",
         "Lab",
         2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row goes through the static function for its key count and through a model for the
        // values.
        const QJsonObject state = StateModel::normalizeAccountState(row.status, "e");
        // A new model for each row, so neither the fence nor the values of an earlier row can play
        // a part.
        StateModel model(nullptr);
        model.publish(row.status, "e");
        EXPECT_EQ(model.signedIn(), row.signedIn);
        EXPECT_EQ(model.signedOut(), row.signedOut);
        EXPECT_EQ(model.displayName(), row.displayName);
        EXPECT_EQ(model.installationName(), row.installationName);
        EXPECT_EQ(model.nameRevision(), row.nameRevision);
        EXPECT_EQ(model.error(), "e");
        // All eleven keys of the empty model are there whatever the status left out.
        EXPECT_EQ(state.size(), 11);
    }
    // Keys the model does not know are dropped; non-strings give "".
    const QJsonObject odd = StateModel::normalizeAccountState(
        {{"generation", 7}, {"revision", "2"}, {"extra", "x"}}, QString());
    // toString("?") would give "?" for a missing key or a number, so "" shows that the 7 was
    // replaced by a real empty string.
    EXPECT_EQ(odd.value("generation").toString("?"), "");
    EXPECT_EQ(odd.value("revision").toString(), "2");
    EXPECT_FALSE(odd.contains("extra"));
}

TEST(AccountStateModelTest, FenceDropsOlderStatusesSilently)
{
    StateModel model(nullptr);
    SignalLog log(model);
    // Sets the fence to generation 7, revision 4, from which the rows below start.
    model.publish(signedInStatus("7", "4"), QString());
    // Also proves that the log records signals; without that, the empty logs expected below would
    // mean nothing.
    ASSERT_FALSE(log.take().isEmpty());

    // The rows share one model and depend on their order. Generation is compared first and
    // revision only within the same generation: 6/9 is older than 7/4, and 8/0 is newer. An equal
    // pair passes, so a change under the same numbers still gets through.
    const struct
    {
        const char* name;
        QString generation, revision, error;
        bool accepted;
    } rows[] = {
        {"same generation, lower revision", "7", "3", "changed", false},
        {"lower generation", "6", "9", "changed", false},
        {"same generation and revision, a change", "7", "4", "changed", true},
        {"same again, nothing differs", "7", "4", "changed", true},
        {"absent generation: not fenced", "", "1", "x", true},
        {"negative generation: not fenced", "-2", "0", "y", true},
        {"not a number: not fenced", "seven", "0", "z", true},
        // The three above did not move the fence from 7/4.
        {"still fenced at 7/4", "7", "3", "w", false},
        {"higher generation", "8", "0", "v", true},
        {"fence now at 8/0", "7", "9", "u", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy taken before publishing, so a dropped status can be shown to have left every
        // field alone.
        const QJsonObject before = model.state();
        model.publish(signedInStatus(row.generation, row.revision), row.error);
        const QStringList signals_ = log.take();
        if (!row.accepted) {
            EXPECT_TRUE(signals_.isEmpty()) << signals_.join(' ').toStdString();
            EXPECT_EQ(model.state(), before);
        } else {
            // No signal is required here, because an accepted status that changes nothing emits
            // none.
            EXPECT_EQ(model.error(), row.error);
            // A status that is not fenced still stores its generation. After "seven" the model
            // reports "seven", yet 7/3 is dropped next, so the fence is kept apart from the
            // published value.
            EXPECT_EQ(model.generation(), row.generation);
        }
    }
}

TEST(AccountStateModelTest, SignalsComeInTheirOrderWithStateChangedLast)
{
    // Each step is compared with the state the previous one left, so moving or removing a step
    // changes what the later ones must expect. In the last step the names and the error become
    // empty and nameRevision goes from 4 to 0, so all eleven fields change.
    const struct
    {
        const char* name;
        QJsonObject status;
        QString error;
        QStringList expected;
    } steps[] = {
        {"first signed-in status",
         signedInStatus("1", "1"),
         "",
         {"context", "signedIn=1", "displayName=Ada", "installationName=Lab",
          "state:generation,installationName,name,nameRevision,revision,signedIn"}},
        {"the same status again", signedInStatus("1", "1"), "", {}},
        {"only the name revision",
         [] {
             // Only nameRevision differs from the step before, 4 instead of 3. It has no signal of
             // its own and shows up in stateChanged alone.
             QJsonObject s = signedInStatus("1", "1");
             s["nameRevision"] = 4;
             return s;
         }(),
         "",
         {"state:nameRevision"}},
        {"only the error",
         [] {
             // Repeats the 4 so that the error is the only difference; going back to 3 would add
             // nameRevision to the list.
             QJsonObject s = signedInStatus("1", "1");
             s["nameRevision"] = 4;
             return s;
         }(),
         "offline",
         {"error=offline", "state:error"}},
        {"generation and revision together, one contextChanged",
         [] {
             // Both numbers move, from 1/1 to 2/5, and the error stays "offline" so that nothing
             // else is reported.
             QJsonObject s = signedInStatus("2", "5");
             s["nameRevision"] = 4;
             return s;
         }(),
         "offline",
         {"context", "state:generation,revision"}},
        {"signed out with every flag",
         {{"signedIn", false},
          {"generation", "3"},
          {"revision", "0"},
          {"signInPending", true},
          {"signingIn", true},
          {"serverLogoutPending", true}},
         "",
         {"context", "signedIn=0", "signedOut=1", "displayName=", "installationName=", "error=",
          "signInPending=1", "signingIn=1", "serverLogoutPending=1",
          "state:error,generation,installationName,name,nameRevision,revision,"
          "serverLogoutPending,signInPending,signedIn,signedOut,signingIn"}},
    };
    // One model and one log serve all steps, with the model declared first so that it outlives the
    // log connected to it.
    StateModel model(nullptr);
    SignalLog log(model);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        model.publish(step.status, step.error);
        // Comparing whole lists checks the order and also that no extra signal came; the repeated
        // status must give an empty list.
        EXPECT_EQ(log.take(), step.expected);
    }
}
