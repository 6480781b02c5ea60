// Telemetry events: every builder's name, keys and value types, the record
// text, the id encoding and the hashed serial number.
#include "online/EditorEvent.h"
#include "online/EditorEventFactory.h"
#include "pipe_library/serial_num.h"
#include "sharing/loopcellar/Records.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <map>
#include <set>

namespace {

using Types = std::map<std::string, int>; // key -> QMetaType id

// The type ids are held as plain ints because QVariant::userType() returns an int, so the maps
// compare without casts.
constexpr int B = QMetaType::Bool;
constexpr int I = QMetaType::Int;
constexpr int U = QMetaType::UInt;
constexpr int L = QMetaType::LongLong;
constexpr int S = QMetaType::QString;
constexpr int M = QMetaType::QVariantMap;
constexpr int A = QMetaType::QVariantList;

// Builds the nine counter keys behind one prefix, each expected as UInt: 'p' gives "ppo" to
// "pavg", 'd' gives "dpo" to "davg".
Types stats(char prefix)
{
    Types types;
    for (const char* key : {"po", "pi", "pc", "vo", "vi", "vc", "min", "max", "avg"})
        types[std::string(1, prefix) + key] = U;
    return types;
}

// Takes the first map by value so it can be extended and returned. insert() keeps the entry
// already there when a key is in both maps, so the inputs should not overlap; for merge_names they
// give 2 + 9 + 9 = 20 keys.
Types merged(Types a, const Types& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// One row of the builder table. The event is made by a stored callable, so it is built inside the
// test under its own trace, and the type map has to name the complete set of properties.
struct BuilderCase
{
    const char* builder;
    std::function<EditorEvent()> build;
    const char* name;
    Types types;
};

loopcellar::Patch patch()
{
    loopcellar::Patch p;
    p.id = 42;
    p.title = "Arp <b>one</b>";
    p.link = "https://example.invalid/p/42";
    return p;
}

// Shared arguments for the rows and tests below. The release time is in UTC with whole seconds,
// and it is valid, which matters because an invalid time makes the database update builders leave
// the key out.
const version_info_t kHw{2, 1, 0, 0};
const version_info_t kFw{1, 9, 3, 0};
const EditorEventFactory::ToolStates kTools{{"claude", "configured"}, {"cursor", "not_detected"}};
const QDateTime kRelease(QDate(2024, 5, 1), QTime(9, 8, 7), Qt::UTC);

// The table of expected events, one row per builder call. When a builder gains, loses or retypes a
// property, its row has to change with it; a new row also changes the two counts checked by the
// test that walks the table.
std::vector<BuilderCase> builderCases()
{
    using F = EditorEventFactory;
    // The firmware rows capture this by value, because their lambdas run after this function has
    // returned and a reference to the local would dangle.
    const midilib::SerialNum serial = midilib::SerialNum::fromString("TV-0123456");
    const Types launch{{"p", S},   {"v", S},    {"t", B},    {"u", B},    {"bca", S},
                       {"cca", S}, {"ba", S},   {"pt", S},   {"pv", S},   {"kt", S},
                       {"kv", S},  {"osvt", I}, {"osv1", I}, {"osv2", I}, {"osv3", I}};
    return {
        {"makeLaunch", [] { return F::makeLaunch("Linux", "1.17.0", true, false); }, "launch",
         launch},
        {"makeExit", [] { return F::makeExit(kTools, 2); }, "exit", {{"ais", M}, {"aiv", I}}},
        {"makeOnInitialized",
         [] { return F::makeOnInitialized(kTools, 0, true); },
         "on_initialized",
         {{"ais", M}, {"aiv", I}, {"aie", B}}},
        {"makeAiConfigClosed",
         [] { return F::makeAiConfigClosed(kTools, 1, false); },
         "ac_closed",
         {{"ais", M}, {"aiv", I}, {"aie", B}}},
        {"makeAiConfigActionTriggered",
         [] { return F::makeAiConfigActionTriggered("install", "claude"); },
         "ac_trig",
         {{"aia", S}, {"ait", S}}},
        {"makeConnect",
         [] {
             return F::makeConnect("TV-0123456", TolvaneSync::CONNECT_OK, kHw, kFw, HCM_APPLICATION,
                                   TolvaneSync::PURPOSE_NORMAL);
         },
         "connect",
         {{"sn", S}, {"r", I}, {"m", I}, {"p", I}, {"hw", S}, {"sw", S}}},
        {"makeDisconnect",
         [] { return F::makeDisconnect("TV-0123456"); },
         "disconnect",
         {{"sn", S}}},
        {"makeSyncError",
         [] { return F::makeSyncError("TV-0123456", -1, 7, true, "Lost"); },
         "sync_error",
         {{"sn", S}, {"r", I}, {"s", I}, {"f", B}, {"e", S}}},
        {"makePatchShown",
         [] { return F::makePatchShown(patch(), true); },
         "lc_patch_shown",
         {{"i", I}, {"t", S}, {"u", S}, {"d", B}}},
        {"makePatchImported",
         [] { return F::makePatchImported(patch(), false, 1); },
         "lc_patch_imported",
         {{"i", I}, {"t", S}, {"u", S}, {"d", B}, {"r", I}}},
        {"makeTelemetrySetEnabled",
         [] { return F::makeTelemetrySetEnabled(false); },
         "setting_change",
         {{"t", B}}},
        {"makeUpdateCheckSetEnabled",
         [] { return F::makeUpdateCheckSetEnabled(true); },
         "setting_change",
         {{"u", B}}},
        {"makeFirmwareUpdateStart",
         [serial] {
             // Only names and types are compared for this row. The values that depend on the
             // update type, such as "ov" and "fn" for a file, are checked in the test of optional
             // and guarded properties.
             return F::makeFirmwareUpdateStart(F::FW_UP_AUTOMATIC, serial, kHw, kFw, "1.10.0",
                                               "https://example.invalid/fw.zfw");
         },
         "fw_up_start",
         {{"t", I}, {"sn", S}, {"hw", S}, {"sw", S}, {"ov", S}, {"fn", S}}},
        {"makeFirmwareUpdateDone",
         [serial] {
             return F::makeFirmwareUpdateDone(F::FW_UP_FILE, serial, kHw, kFw, 2, 0, "ok", 0);
         },
         "fw_up_done",
         {{"t", I}, {"sn", S}, {"hw", S}, {"sw", S}, {"st", I}, {"er", I}, {"lt", S}, {"lc", I}}},
        {"makeParameterDatabaseUpdateStart",
         [] { return F::makeParameterDatabaseUpdateStart("attempt", kRelease); },
         "ccnrpn_up_start",
         {{"a", S}, {"cr", S}}},
        {"makeParameterDatabaseUpdateDone",
         [] {
             // Both times are valid here, so "cr" and "dr" must both be present. The duration is
             // expected as LongLong although a plain int literal is passed.
             return F::makeParameterDatabaseUpdateDone("attempt", "updated", 1234, 0, kRelease,
                                                       kRelease.addDays(3));
         },
         "ccnrpn_up_done",
         {{"a", S}, {"r", S}, {"ms", L}, {"er", I}, {"cr", S}, {"dr", S}}},
        {"makeMessageShown",
         [] { return F::makeMessageShown(3, true); },
         "msg_shown",
         {{"v", I}, {"f", B}}},
        {"makeWhatsNewShown",
         [] {
             return F::makeWhatsNewShown(WHATS_NEW_MENU, "1.18.0", "1.10.0", true, false, false);
         },
         "wn_shown",
         {{"s", I}, {"ev", S}, {"fv", S}, {"eu", B}, {"fu", B}, {"fr", B}}},
        {"makeWhatsNewClosed", [] { return F::makeWhatsNewClosed(); }, "wn_closed", {}},
        {"makeWhatsNewUpdateInitiated",
         [] { return F::makeWhatsNewUpdateInitiated(WHATS_NEW_FIRMWARE_UPDATE, ""); },
         "wn_started",
         {{"s", I}, {"v", S}}},
        {"makeLocalApiRequest",
         [] { return F::makeLocalApiRequest("GET", "/api/v1/status", 500); },
         "la_req",
         {{"mt", S}, {"ep", S}, {"sc", I}}},
        {"makeLocalApiRequestSummary",
         [] {
             // The row's own contents are not compared: the table sees just that "rows" holds a
             // list. The row must still be well formed for the builder.
             QVariantMap row{{"mt", "GET"}, {"ep", "/api/v1/status"}, {"sc", 200}, {"n", 3ull}};
             return F::makeLocalApiRequestSummary(300000, {row});
         },
         "la_req_sum",
         {{"ms", L}, {"rows", A}}},
        {"makeMergePortNames",
         [] {
             // Empty statistics must still give the 18 prefixed keys, so a merge without names has
             // the same shape as one with many.
             return F::makeMergePortNames(ICommonEditorActions::MERGE_IMPORT_PRESET_NAMES, {}, {},
                                          1);
         },
         "merge_names", merged(merged({{"s", I}, {"r", I}}, stats('p')), stats('d'))},
        {"makePortNameEdit",
         [] { return F::makePortNameEdit(ICommonEditorActions::PORT_NAME_EDIT_DEFAULTS, 1, {}); },
         "port_name_edit", merged({{"s", I}, {"r", I}}, stats('d'))},
        {"makeInsertPreviewShown",
         [] { return F::makeInsertPreviewShown(2, 1, {}); },
         "insert_preview",
         {{"s", I}, {"r", I}, {"mst", U}, {"mat", U}, {"snamt", U}, {"snait", U}}},
    };
}

// Compares whole maps rather than single keys, so an unexpected extra property fails just as a
// lost or retyped one does.
TEST(EditorEventFactoryTest, EveryBuilderGivesItsNameKeysAndValueTypes)
{
    const auto cases = builderCases();
    // Guards the table itself: a row removed by accident would otherwise go unnoticed.
    EXPECT_EQ(cases.size(), 25u);
    std::set<QString> names;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builder);
        const EditorEvent event = c.build();
        EXPECT_EQ(event.getName(), QLatin1String(c.name));
        names.insert(event.getName());
        Types actual;
        // properties() is called again for each end(), so this loop relies on getting a reference
        // to one and the same map.
        for (auto it = event.properties().begin(); it != event.properties().end(); ++it)
            actual[it.key().toStdString()] = it.value().userType();
        EXPECT_EQ(actual, c.types);
    }
    // One fewer than the rows, because the telemetry and update check switches share the name
    // "setting_change" and differ by their key, "t" or "u".
    EXPECT_EQ(names.size(), 24u);
}

// Computes the expected hash with OpenSSL directly, apart from the code under test. A SHA-256
// digest has 32 bytes, which base64 turns into 44 characters with one '=' at the end; without the
// padding 43 remain.
std::string opensslBase64UrlSha256(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char b64[64] = {};
    // Returns the length without the terminating NUL that it also writes, so 44 characters need 45
    // bytes of the buffer.
    const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(b64), size_t(n));
    // Changes the standard alphabet to the URL one: '+' becomes '-' and '/' becomes '_'.
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

TEST(EditorEventFactoryTest, SerialNumbersAreSentOnlyAsTheirHash)
{
    // The empty serial is hashed like the others instead of being sent as an empty string, so it
    // too has 43 characters.
    for (const char* serial : {"TV-0123456", "", "QDM-ZZZZZZZ"}) {
        SCOPED_TRACE(serial);
        const QString sn = EditorEventFactory::makeDisconnect(serial)["sn"].toString();
        EXPECT_EQ(sn.size(), 43);
        EXPECT_EQ(sn.toStdString(), opensslBase64UrlSha256(serial));
        EXPECT_FALSE(sn.contains('=') || sn.contains('+') || sn.contains('/'));
    }
    // Looks through the whole record, not just "sn", for the digits of the serial, so a copy under
    // another key would be found as well.
    const QByteArray record =
        EditorEventFactory::makeConnect("TV-0123456", TolvaneSync::CONNECT_OK, kHw, kFw,
                                        HCM_APPLICATION, TolvaneSync::PURPOSE_NORMAL)
            .serialize();
    EXPECT_FALSE(record.contains("0123456"));
}

TEST(EditorEventFactoryTest, OptionalAndGuardedPropertiesFollowTheirRules)
{
    using F = EditorEventFactory;
    // A null or empty argument leaves its key out instead of sending an empty value. Comparing the
    // full key list also shows that nothing else was put in its place.
    EXPECT_EQ(F::makeAiConfigActionTriggered("install_all", "").properties().keys(),
              QStringList{"aia"});
    EXPECT_EQ(F::makeAiConfigActionTriggered(nullptr, "claude").properties().keys(),
              QStringList{"ait"});
    EXPECT_TRUE(F::makeAiConfigActionTriggered("", nullptr).properties().isEmpty());

    // An invalid time has no text to send, so the key is dropped and the rest of the event stays.
    EXPECT_EQ(F::makeParameterDatabaseUpdateStart("a", QDateTime()).properties().keys(),
              QStringList{"a"});
    const EditorEvent done =
        F::makeParameterDatabaseUpdateDone("a", "up_to_date", 5, 0, QDateTime(), QDateTime());
    EXPECT_FALSE(done.properties().contains("cr"));
    EXPECT_FALSE(done.properties().contains("dr"));
    // Local time converted to UTC, seconds resolution.
    const QDateTime local(QDate(2024, 5, 1), QTime(11, 8, 7, 500), Qt::OffsetFromUTC, 7200);
    // 11:08:07.500 at an offset of 7200 seconds is 09:08:07.500 in UTC. The half second is cut
    // off, not rounded up to 09:08:08.
    EXPECT_EQ(F::makeParameterDatabaseUpdateStart("a", local)["cr"].toString(),
              QStringLiteral("2024-05-01T09:08:07Z"));

    // Non-zero counts are passed to both calls below, so the zeros expected for the first come
    // from its result and not from empty input.
    name_merge_stats_t counted;
    counted.customPhysical = 3;
    counted.longest = 12;
    const EditorEvent cancelled =
        F::makePortNameEdit(ICommonEditorActions::PORT_NAME_EDIT_PRESET, 0, counted);
    // With result 0 the edit reports zeros for the whole 'p' group, even though the statistics
    // hold 3 and 12.
    for (const char* key : {"ppo", "ppi", "ppc", "pvo", "pvi", "pvc", "pmin", "pmax", "pavg"})
        EXPECT_EQ(cancelled[key], QVariant(0u)) << key;
    // The same statistics with result 1 are passed on as they are: 3 in "ppc" and 12 in "pmax".
    const EditorEvent accepted =
        F::makePortNameEdit(ICommonEditorActions::PORT_NAME_EDIT_PREVIEWED, 1, counted);
    EXPECT_EQ(accepted["ppc"].toUInt(), 3u);
    EXPECT_EQ(accepted["pmax"].toUInt(), 12u);

    // A file chosen by the user is sent without its folder.
    const auto start = F::makeFirmwareUpdateStart(F::FW_UP_FILE, midilib::SerialNum(), kHw, kFw,
                                                  "1.2.3", "/home/someone/fw/hub-1.9.zfw");
    // For an update from a file the given version "1.2.3" is not used; the text "offline" takes
    // its place.
    EXPECT_EQ(start["ov"].toString(), QStringLiteral("offline"));
    // The folder part could hold a user name, so just the last path component may be sent.
    EXPECT_EQ(start["fn"].toString(), QStringLiteral("hub-1.9.zfw"));
    // A null message is treated as an empty text.
    EXPECT_EQ(F::makeSyncError("x", 3, 0, false, nullptr)["e"], QVariant(QString("")));
}

// Checks the record as text, since the parsed form hides both spacing and key order.
TEST(EditorEventTest, SerializesTheCompactRecordInKeyOrder)
{
    EditorEvent event = EditorEventFactory::makeLaunch("Linux", "1.17.0", true, true);
    const QByteArray record = event.serialize();
    // The pattern is anchored at both ends, so any added blank or reordered outer key fails. No
    // ids were set on this event, and a null id is 16 zero bytes, which encode to 22 times 'A' in
    // "x" and "y".
    const QRegularExpression shape(QStringLiteral(
        R"(^\{"_":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","i":"[A-Za-z0-9_-]{22}","u":"launch",)"
        R"("v":1,"w":"1\.17\.0","x":"A{22}","y":"A{22}","z":\{"ba":.*\}\}$)"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(record)).hasMatch()) << record.toStdString();
    const QJsonObject z = QJsonDocument::fromJson(record).object().value("z").toObject();
    // QJsonObject returns its keys sorted whatever the text looked like, so this proves which keys
    // exist but not their order in the record.
    EXPECT_EQ(z.keys(), (QStringList{"ba", "bca", "cca", "kt", "kv", "osv1", "osv2", "osv3", "osvt",
                                     "p", "pt", "pv", "t", "u", "v"}));
    // Keys appear in the text in that order too.
    int last = -1;
    for (const QString& key : z.keys()) {
        // The search starts at "z" because "u" and "v" are also keys of the outer object and would
        // be found there first.
        const int at = record.indexOf("\"" + key.toLatin1() + "\":", record.indexOf("\"z\""));
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }

    // An event without properties still writes "z", as an empty object at the end of the record.
    EXPECT_TRUE(EditorEventFactory::makeWhatsNewClosed().serialize().endsWith(",\"z\":{}}"));
}

// Fixes the byte order of the encoding: the bytes go out in the order the UUID is written, so 00
// 11 22 becomes "ABEi".
TEST(EditorEventTest, IdsAreBase64UrlOfTheirRfc4122Bytes)
{
    const QUuid installation("{00112233-4455-6677-8899-aabbccddeeff}");
    // Chosen to reach the two characters that differ in the URL alphabet: fb ff ff splits into the
    // values 62, 63, 63, 63 and gives "-___". The last byte, 01, stands alone and becomes "AQ"
    // without padding.
    const QUuid run("{fbffffff-0000-0000-0000-000000000001}");
    EditorEvent event("wn_closed");
    // The installation id is expected in "y" and the run id in "x", so swapped arguments would
    // fail below.
    event.setUuids(installation, run);
    const QJsonObject record = QJsonDocument::fromJson(event.serialize()).object();
    EXPECT_EQ(record.value("y").toString(), QStringLiteral("ABEiM0RVZneImaq7zN3u_w"));
    EXPECT_EQ(record.value("x").toString(), QStringLiteral("-____wAAAAAAAAAAAAAAAQ"));
    EXPECT_EQ(record.value("i").toString().size(), 22);
    EXPECT_EQ(EditorEvent::encodeUuid(QUuid()), QByteArray(22, 'A'));

    const EditorEvent again("wn_closed");
    // Two events of the same name still need different ids, because the id is what tells repeated
    // uploads from new events.
    EXPECT_NE(again.id(), event.id());
    EXPECT_EQ(again.time().timeSpec(), Qt::UTC);
}

TEST(EditorEventTest, PropertyAccessInsertsOnlyThroughTheWritableIndex)
{
    EditorEvent event("x");
    // Reading through a const reference selects the const index, which gives an invalid value for
    // an unknown key and inserts nothing.
    const EditorEvent& view = event;
    EXPECT_FALSE(view["missing"].isValid());
    EXPECT_TRUE(event.properties().isEmpty());
    event["k"] = 5;
    EXPECT_EQ(view["k"].toInt(), 5);
    // A null name is accepted and reads as an empty one.
    EXPECT_EQ(EditorEvent(nullptr).getName(), QString());
}

} // namespace
