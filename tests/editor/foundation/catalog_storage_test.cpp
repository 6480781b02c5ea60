/*
 * Checks how the editor picks, dates and stores its parameter databases, from the command-line
 * option to the installation of downloaded bytes. A database's release date is kept in a JSON
 * sidecar beside it, which counts when its digest matches the database's bytes. The tests for the
 * choice and the installation rest on that pair: `install` writes it, `releaseDate` verifies it,
 * and `preferredDatabasePath` compares the dates and falls back when a copy does not load. The
 * helpers build such pairs by hand, so a test can break one part at a time. Two tests touch
 * process-wide state: the configured catalog and the TZ variable.
 */
#include "foundation/catalog/CatalogStartup.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "catalog_test_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>
#include <ctime>

namespace {

// A file that cannot be opened reads as empty, the same as an empty file, so tests that need real
// bytes check for that first.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, since WriteOnly truncates. The bytes are flushed when f goes out of
// scope, so callers can read the file back at once. The ASSERT leaves this helper alone; the
// calling test goes on with its next line.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Lower-case hex, 64 characters. The case matters: the sidecar check refuses the same digest in
// upper case, and installed files carry this text as their name.
QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The suffix is appended to the full name, so a.db gets a.db.json and not a.json. The database is
// not looked at, which lets tests write a wrong digest or a sidecar with no database.
void writeSidecar(const QString& db, const QString& released, const QByteArray& digest)
{
    QJsonObject o;
    o.insert("released_at", released);
    o.insert("sha256", QString::fromLatin1(digest));
    writeFile(db + ".json", QJsonDocument(o).toJson());
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Sorted by name, so two listings can be compared directly. Hidden files are included to catch
// leftovers of an install; subfolders are not listed.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(CatalogArguments, ParsesTheDatabaseOption)
{
    struct Case
    {
        QStringList arguments;
        bool ok;
        // Compared when ok is true; the path after a failed parse is left open. The error is
        // compared in both cases.
        const char* path;
        const char* error;
    };
    const QString p = QStringLiteral("tolvane-editor");
    // A following argument that starts with dashes is not taken as the path, so "--nrpndb --style"
    // lacks one, while an empty string is present but refused with another message. "--" ends the
    // options: with "--nrpndb=a -- --nrpndb=b" the second is not a duplicate and the path stays
    // "a". The option's name must match in case and in full.
    const QVector<Case> cases = {
        {{p}, true, "", ""},
        {{p, "--nrpndb", "/tmp/a.db"}, true, "/tmp/a.db", ""},
        {{p, "--nrpndb=/tmp/a.db"}, true, "/tmp/a.db", ""},
        {{p, "--other", "--nrpndb=x.db", "file.tvp"}, true, "x.db", ""},
        {{p, "--nrpndb"}, false, "", "--nrpndb requires a database path."},
        {{p, "--nrpndb", "--style"}, false, "", "--nrpndb requires a database path."},
        {{p, "--nrpndb="}, false, "", "--nrpndb requires a non-empty database path."},
        {{p, "--nrpndb", ""}, false, "", "--nrpndb requires a non-empty database path."},
        {{p, "--nrpndb=a", "--nrpndb", "b"}, false, "", "--nrpndb may only be specified once."},
        {{p, "--nrpndb", "a", "--nrpndb=b"}, false, "", "--nrpndb may only be specified once."},
        {{p, "--", "--nrpndb=a"}, true, "", ""},
        {{p, "--nrpndb=a", "--", "--nrpndb=b"}, true, "a", ""},
        {{p, "--NRPNDB=a", "--nrpndbx"}, true, "", ""},
        // the program name is never read
        {{"--nrpndb=a"}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Filled beforehand to show that a successful parse clears the error, and sets the path to
        // empty when the option is absent.
        QString path = QStringLiteral("stale"), error = QStringLiteral("stale");
        EXPECT_EQ(ParameterCatalog::parseArguments(c.arguments, path, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(path, QString::fromUtf8(c.path));
        }
        EXPECT_EQ(error, QString::fromUtf8(c.error));
    }
}

TEST(CatalogStartup, BadOptionOrDatabaseEndsWithCodeTwo)
{
    CatalogFiles files;
    const QString missing = files.path(QStringLiteral("missing.db"));
    QString message;
    EXPECT_EQ(configureCatalogFromArguments({"x", "--nrpndb"}, message), 2);
    EXPECT_EQ(message, QStringLiteral("--nrpndb requires a database path."));
    EXPECT_EQ(configureCatalogFromArguments({"x", "--nrpndb=" + missing}, message), 2);
    EXPECT_EQ(message,
              QStringLiteral("Cannot load parameter database %1: %2").arg(missing, UNAVAILABLE));

    // The stream gets one byte less than the buffer, so the last zero stays and the text is
    // terminated however much is written.
    char buffer[512] = {};
    FILE* err = fmemopen(buffer, sizeof buffer - 1, "w");
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(startParameterCatalog({"x", "--nrpndb", missing}, err), 2);
    // Closing flushes the stream; before that the message may not have reached the buffer.
    std::fclose(err);
    // The same message as from configureCatalogFromArguments, with a newline added for the stream.
    EXPECT_EQ(QString::fromUtf8(buffer),
              QStringLiteral("Cannot load parameter database %1: %2\n").arg(missing, UNAVAILABLE));
}

// The catalog is shared by the process, so the steps build on each other: a first database is set,
// a failing one must not displace it, and a second one replaces it.
TEST(CatalogStartup, ConfiguredDatabaseBecomesTheProcessCatalog)
{
    CatalogFiles files;
    const QString good = files.applicationCopy();
    QString message;
    ASSERT_EQ(configureCatalogFromArguments({"x", "--nrpndb", good}, message), 0);
    EXPECT_EQ(ParameterCatalog::defaultDatabasePath(), good);
    EXPECT_EQ(ParameterCatalog::defaultCatalog()->path(), good);
    EXPECT_EQ(ParameterCatalog::defaultCatalog()->loadError(), QString());

    // A failing configure keeps the catalog in use.
    QString error = QStringLiteral("untouched");
    // The pointers are compared, not the paths: a failed configure must not even rebuild the
    // catalog, since others may hold the old pointer.
    ParameterCatalog* before = ParameterCatalog::defaultCatalog();
    EXPECT_FALSE(ParameterCatalog::configureDatabase(files.path("none.db"), &error));
    EXPECT_TRUE(error.startsWith("Cannot load parameter database "));
    EXPECT_EQ(ParameterCatalog::defaultCatalog(), before);

    // On success configureDatabase leaves the error text alone, unlike parseArguments, which
    // clears it.
    error = QStringLiteral("untouched");
    const QString second = files.applicationCopy(QStringLiteral("second.db"));
    EXPECT_TRUE(ParameterCatalog::configureDatabase(second, &error));
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_EQ(ParameterCatalog::defaultCatalog()->path(), second);
}

TEST(CatalogStorage, ParsesHttpDates)
{
    EXPECT_EQ(ParameterCatalogStorage::parseHttpDate("Tue, 03 Jun 2025 10:20:30 GMT"),
              utc(2025, 6, 3, 10, 20, 30));
    EXPECT_EQ(ParameterCatalogStorage::parseHttpDate("Tue, 03 Jun 2025 10:20:30 GMT").timeSpec(),
              Qt::UTC);
    // The length is given because the text holds a zero byte: 29 characters of date, the zero and
    // 4 of junk make 34. What follows the zero is ignored.
    EXPECT_EQ(ParameterCatalogStorage::parseHttpDate(
                  QByteArray("Tue, 03 Jun 2025 10:20:30 GMT\0junk", 34)),
              utc(2025, 6, 3, 10, 20, 30));
    // The format is strict: the seconds, the upper-case GMT and single spaces are required, and
    // day 32 or hour 25 is refused rather than carried over.
    for (const char* bad :
         {"2025-06-03", "", "Tue, 03 Jun 2025 10:20:30", "Tue, 32 Jun 2025 10:20:30 GMT",
          "Tue, 03 Jun 2025 10:20:30 gmt", "Tue, 03 Jun 2025 10:20 GMT", " GMT",
          "Tue, 03 Jun 2025 25:20:30 GMT", "Tue, 03 Jun 2025  10:20:30 GMT"})
        EXPECT_FALSE(ParameterCatalogStorage::parseHttpDate(bad).isValid()) << bad;
}

// Server dates are UTC: one that falls in the local daylight-saving gap is
// still a valid date.
TEST(CatalogStorage, HttpDatesDoNotDependOnTheLocalTimeZone)
{
    const QByteArray previous = qgetenv("TZ");
    // An unset variable and an empty one both read as an empty array, so this flag decides whether
    // to restore TZ or remove it.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library read the changed TZ; the same call is needed after the variable is put
    // back.
    tzset();
    // In Berlin the clocks went from 02:00 to 03:00 that day, so 02:30 does not exist as a local
    // time there.
    const QDateTime gap = ParameterCatalogStorage::parseHttpDate("Sun, 30 Mar 2025 02:30:00 GMT");
    const QDateTime plain = ParameterCatalogStorage::parseHttpDate("Tue, 03 Jun 2025 10:20:30 GMT");
    // That date was a Sunday, so the weekday contradicts it and the whole date must be refused.
    const QDateTime wrongDay =
        ParameterCatalogStorage::parseHttpDate("Mon, 30 Mar 2025 02:30:00 GMT");
    if (hadZone)
        qputenv("TZ", previous);
    else
        qunsetenv("TZ");
    tzset();
    EXPECT_EQ(gap, utc(2025, 3, 30, 2, 30, 0));
    EXPECT_EQ(gap.timeSpec(), Qt::UTC);
    EXPECT_EQ(plain, utc(2025, 6, 3, 10, 20, 30));
    EXPECT_FALSE(wrongDay.isValid());
}

TEST(CatalogStorage, ReleaseDateNeedsAMatchingSidecar)
{
    CatalogFiles files;
    const QString db = files.applicationCopy();
    const QByteArray digest = sha256Hex(readAll(db));
    EXPECT_FALSE(ParameterCatalogStorage::releaseDate(db).isValid()); // no sidecar

    writeSidecar(db, "2025-06-03T10:20:30Z", digest);
    EXPECT_EQ(ParameterCatalogStorage::releaseDate(db), utc(2025, 6, 3, 10, 20, 30));

    struct Case
    {
        const char* name;
        QString released;
        QByteArray digest;
    };
    // Every case has one defect and is otherwise right, so a rejection points to that check. A
    // date needs its time as well, with or without the separator.
    const QVector<Case> bad = {
        {"upper-case digest", "2025-06-03T10:20:30Z", digest.toUpper()},
        {"other digest", "2025-06-03T10:20:30Z", sha256Hex("other")},
        {"malformed date", "2025-06-0", digest},
        {"date without time", "2025-06-03", digest},
        {"date and separator only", "2025-06-03T", digest},
        {"no date", "", digest},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        writeSidecar(db, c.released, c.digest);
        EXPECT_FALSE(ParameterCatalogStorage::releaseDate(db).isValid());
    }
    // Too large, though otherwise right.
    QJsonObject o;
    o.insert("released_at", "2025-06-03T10:20:30Z");
    o.insert("sha256", QString::fromLatin1(digest));
    // The padding alone takes the sidecar past 5000 bytes, while its date and digest still match
    // the database.
    o.insert("padding", QString(5000, 'x'));
    writeFile(db + ".json", QJsonDocument(o).toJson());
    EXPECT_FALSE(ParameterCatalogStorage::releaseDate(db).isValid());
    // A sidecar without its database.
    writeSidecar(files.path("gone.db"), "2025-06-03T10:20:30Z", digest);
    EXPECT_FALSE(ParameterCatalogStorage::releaseDate(files.path("gone.db")).isValid());
}

TEST(CatalogStorage, BundledCopyIsBesideTheProgramOrInResources)
{
    CatalogFiles files;
    const QString app = files.path("app/bin");
    QDir().mkpath(app);
    // With no file beside the program the answer is the Resources folder next to bin, even though
    // the test has put no database there.
    EXPECT_EQ(ParameterCatalog::bundledDatabasePath(app), files.path("app/Resources/ccnrpn.db"));
    // One byte is enough: the choice goes by the file's presence, not by whether it is a database.
    writeFile(app + "/ccnrpn.db", "x");
    EXPECT_EQ(ParameterCatalog::bundledDatabasePath(app), app + "/ccnrpn.db");
}

// Candidates lie in the user folder and compete with an application copy that has no sidecar
// unless a test writes one.
class CandidateChoice : public ::testing::Test
{
protected:
    // A database in the user folder named as installs name them, dated.
    QString dated(const QString& name, const char* released, const QStringList& extra = {})
    {
        // The extra statements go into the copy before its digest is taken. A database broken by
        // them thus still has a valid sidecar and is ruled out by its own checks, not by its date.
        const QString path = files.applicationCopy("user/" + name, extra);
        writeSidecar(path, QString::fromLatin1(released), sha256Hex(readAll(path)));
        return path;
    }

    void SetUp() override
    {
        QDir().mkpath(files.path("user"));
        application = files.applicationCopy("app.db");
    }

    CatalogFiles files;
    QString application;
};

TEST_F(CandidateChoice, ApplicationCopyWhenNothingNewer)
{
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              application);
    // A user folder that does not exist counts as one without candidates.
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("nowhere")),
              application);
    // A copy without a valid sidecar is no candidate.
    files.applicationCopy("user/undated.db");
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              application);
}

TEST_F(CandidateChoice, LatestLoadableCopyWins)
{
    const QString older = dated("older.db", "2025-01-01T00:00:00Z");
    const QString newer = dated("newer.db", "2025-06-01T00:00:00Z");
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              newer);
    // The newest fails its checks: the next one is used.
    dated("broken.db", "2026-01-01T00:00:00Z", {"PRAGMA user_version=0"});
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              newer);
    // Its sidecar stays behind, and must not make the missing database a candidate.
    QFile::remove(newer);
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              older);
}

TEST_F(CandidateChoice, ApplicationCopyWinsATie)
{
    // Gives the application copy a date of its own, so that the two are really tied; without it
    // the dated user copy could win.
    writeSidecar(application, "2025-06-01T00:00:00Z", sha256Hex(readAll(application)));
    dated("same.db", "2025-06-01T00:00:00Z");
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              application);
    // One second is enough to beat the application copy.
    const QString later = dated("later.db", "2025-06-01T00:00:01Z");
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(application, files.path("user")),
              later);
}

TEST_F(CandidateChoice, NothingLoadsGivesTheApplicationCopy)
{
    const QString missing = files.path("missing-app.db");
    dated("broken.db", "2026-01-01T00:00:00Z", {"PRAGMA user_version=0"});
    // The path comes back although no file is there, so the caller always has one to try and gets
    // the load error from it.
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(missing, files.path("user")), missing);
}

// The source database lies outside the target folder, so that listings of the target show what
// install itself wrote.
class CatalogInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        target = files.path("user/ccnrpn");
        good = readAll(files.applicationCopy("source.db"));
        // A fatal failure here keeps the test's body from running, so no test works on empty
        // bytes.
        ASSERT_FALSE(good.isEmpty());
    }

    CatalogFiles files;
    QString target;
    QByteArray good;
    const QDateTime released = utc(2025, 6, 3, 10, 20, 30);
};

TEST_F(CatalogInstall, StoresUnderItsDigestWithASidecar)
{
    QString error = "stale";
    const QString path = ParameterCatalogStorage::install(good, released, target, &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(path, target + "/" + sha256Hex(good) + ".db");
    EXPECT_EQ(readAll(path), good);
    EXPECT_EQ(ParameterCatalogStorage::releaseDate(path), released);
    const QJsonObject sidecar = QJsonDocument::fromJson(readAll(path + ".json")).object();
    EXPECT_EQ(sidecar.value("released_at").toString(), QStringLiteral("2025-06-03T10:20:30Z"));
    // keys() returns the names sorted, so the order in the file does not matter; any further key
    // would fail this.
    EXPECT_EQ(sidecar.keys(), (QStringList{"released_at", "sha256"}));
    EXPECT_EQ(entries(target),
              (QStringList{sha256Hex(good) + ".db", sha256Hex(good) + ".db.json"}));
    // And it is the one chosen next time.
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(files.path("none.db"), target), path);
}

// The same bytes give the same digest and so the same file name. The second install keeps the
// database and rewrites the sidecar, here from 3 June to 6 June.
TEST_F(CatalogInstall, InstallingTwiceKeepsOneFileAndTheNewDate)
{
    const QString first = ParameterCatalogStorage::install(good, released, target, nullptr);
    const QDateTime later = released.addDays(3);
    QString error;
    const QString second = ParameterCatalogStorage::install(good, later, target, &error);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(entries(target).size(), 2);
    EXPECT_EQ(ParameterCatalogStorage::releaseDate(second), later);
}

TEST_F(CatalogInstall, FailuresLeaveTheFolderUntouched)
{
    const QString existing = ParameterCatalogStorage::install(good, released, target, nullptr);
    ASSERT_FALSE(existing.isEmpty());
    const QStringList before = entries(target);
    // The "no date" case offers the bytes already installed, so it could touch this very sidecar
    // without changing the folder's listing; hence its content is compared too.
    const QByteArray sidecarBefore = readAll(existing + ".json");

    QByteArray wrongHeader = good;
    // An SQLite file starts with 16 fixed bytes, the last of them a zero at index 15. Changing
    // that one shows that the whole header is compared.
    wrongHeader[15] = 'x';
    const QByteArray zeroVersion =
        readAll(files.applicationCopy("v0.db", {"PRAGMA user_version=0"}));
    const QByteArray zeroVersionLog = readAll(
        files.applicationCopy("v0-wal.db", {"PRAGMA user_version=0", "PRAGMA journal_mode=WAL"}));
    const QByteArray empty = readAll(files.fromScripts(
        "empty.db", {catalogfixture::schemaSql(), "INSERT INTO manufacturers VALUES (1, 'M');"
                                                  "INSERT INTO products VALUES (1, 1, 'P');"}));
    // RPN rows come from the standard list alone, and other types are no protocol.
    const QByteArray rpnAndOthers = readAll(files.fromScripts(
        "rpn.db",
        {catalogfixture::schemaSql(),
         "INSERT INTO manufacturers VALUES (1, 'M');"
         "INSERT INTO products VALUES (1, 1, 'P');"
         "PRAGMA ignore_check_constraints=ON;"
         "INSERT INTO parameters (id, product_id, parameter_name) VALUES (1, 1, 'Bend'), (2, 1, 'Odd');"
         "INSERT INTO bindings (id, parameter_id, type, msb, lsb, resolution) VALUES "
         "(1, 1, 'RPN', 0, 0, '14'), (2, 2, 'SYSEX', 1, 2, '14'), (3, 2, 'cc', 7, 0, '7_msb');"}));
    struct Case
    {
        const char* name;
        QByteArray data;
        QDateTime date;
        QString error;
    };
    // The first group fails before SQLite is needed: no date, or bytes without the full header.
    // The first 4096 bytes of a good file pass the header check and fail on loading. The last two
    // load, but hold no row of type CC or NRPN; a lower-case "cc" does not count.
    const QVector<Case> cases = {
        {"no date", good, QDateTime(), "The server did not provide a valid database release date."},
        {"15 bytes", good.left(15), released,
         "The downloaded file is not a supported SQLite database."},
        {"wrong header", wrongHeader, released,
         "The downloaded file is not a supported SQLite database."},
        {"text", QByteArray(4096, 'a'), released,
         "The downloaded file is not a supported SQLite database."},
        {"user_version 0", zeroVersion, released, INVALID_DATA},
        {"user_version 0 in log mode", zeroVersionLog, released, INVALID_DATA},
        {"header only", good.left(4096), released, INVALID_DATA},
        {"no bindings", empty, released, "The database contains no usable CC or NRPN definitions."},
        {"only RPN and other types", rpnAndOthers, released,
         "The database contains no usable CC or NRPN definitions."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(ParameterCatalogStorage::install(c.data, c.date, target, &error), QString());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(entries(target), before);
        EXPECT_EQ(readAll(existing + ".json"), sidecarBefore);
    }
}

// A downloaded file in write-ahead-log mode must not leave log or index
// files of its check in the user folder.
TEST_F(CatalogInstall, LogModeDatabaseLeavesNoOtherFiles)
{
    const QString source = files.applicationCopy("wal.db", {"PRAGMA journal_mode=WAL"});
    const QByteArray wal = readAll(source);
    // Byte 18 of an SQLite header is the write version, 2 for write-ahead logging. This makes sure
    // that the source really is in that mode, or the test would prove nothing.
    ASSERT_EQ(wal.at(18), 2);
    QString error;
    const QString path = ParameterCatalogStorage::install(wal, released, target, &error);
    EXPECT_EQ(error, QString());
    EXPECT_EQ(entries(target), (QStringList{sha256Hex(wal) + ".db", sha256Hex(wal) + ".db.json"}));
    // Choosing a database opens it again, which could also create log files, so the folder is
    // listed once more afterwards.
    EXPECT_EQ(ParameterCatalogStorage::preferredDatabasePath(files.path("none.db"), target), path);
    EXPECT_EQ(entries(target), (QStringList{sha256Hex(wal) + ".db", sha256Hex(wal) + ".db.json"}));
    // The file must not be converted to another mode either: changed bytes would no longer match
    // its name and sidecar.
    EXPECT_EQ(readAll(path), wal);
}

TEST_F(CatalogInstall, DamagedExistingCopyIsReported)
{
    const QString path = ParameterCatalogStorage::install(good, released, target, nullptr);
    writeFile(path, "damaged");
    QString error;
    // The name for these bytes is taken by a file with other content. Install reports that and
    // leaves the file as it is instead of overwriting it.
    EXPECT_EQ(ParameterCatalogStorage::install(good, released, target, &error), QString());
    EXPECT_EQ(error,
              QStringLiteral("An existing database update is damaged. Remove it and try again."));
    EXPECT_EQ(readAll(path), QByteArray("damaged"));
}

TEST_F(CatalogInstall, OversizedDataIsRefused)
{
    QByteArray huge = good;
    // One byte over the limit. The start is still a good header, so the size alone is the reason
    // for the refusal.
    huge.resize(ParameterCatalogStorage::MAX_DATABASE_SIZE + 1);
    QString error;
    EXPECT_EQ(ParameterCatalogStorage::install(huge, released, target, &error), QString());
    EXPECT_EQ(error, QStringLiteral("The downloaded file is not a supported SQLite database."));
    // Nothing was installed before in this test, so this shows that the size is checked before the
    // folder is made.
    EXPECT_FALSE(QDir(target).exists());
}

TEST(CatalogStorage, UserDirectoryIsUnderTheLocalDataLocation)
{
    EXPECT_TRUE(ParameterCatalogStorage::userDirectory().endsWith("/ccnrpn"));
    EXPECT_TRUE(ParameterCatalogStorage::userDirectory().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
}
