/*
 * Checks reading and writing of Scala tuning files, from one pitch line up to whole files. A
 * tuning is a description, a count and that many pitches, each held as cents in a float. The tests
 * feed text, string streams and file streams to a Scala object and compare its description and
 * values, then write tunings out and read them back. A read that fails must leave the object
 * empty. The count-and-values text without a description is covered separately at the end.
 */
#include "dialogs/Scala.h"

#include "tests/support/qtcore/qt_print.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTextStream>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Turns the parser's bool and output argument into an optional, so a refused line cannot be
// mistaken for a pitch of 0 cents. The QStringRef points into line and is used just during the
// call.
std::optional<float> pitch(const QString& line)
{
    float value = 0;
    return parseCentsEntry(value, QStringRef(&line)) ? std::optional<float>(value) : std::nullopt;
}

// Taking doubles lets the tables mix integers and decimals without suffixes; the narrowing to
// float happens here, as the tuning itself holds floats.
std::vector<float> valuesOf(std::initializer_list<double> values)
{
    std::vector<float> out;
    for (double v : values)
        out.push_back(float(v));
    return out;
}

void expectValues(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // A size mismatch returns from this helper before the loop could index past the shorter
    // vector; the calling test goes on with its next row.
    ASSERT_EQ(actual.size(), expected.size());
    // The tolerance of 0.001 cents fits expected values written with three decimals, such as
    // 701.955 for a stored 701.955017.
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3) << "value " << i;
}

QString fixture(const char* name)
{
    return QStringLiteral(TV_SCALA_DATA_DIR "/") + QString::fromLatin1(name);
}

// Reads a file the way the microtunings dialog does: a text stream on the file.
bool readFile(Scala& scala, const QString& path)
{
    QFile file(path);
    // The file is opened without the Text flag, so carriage returns reach Scala::read unchanged
    // and the reader has to handle the line ends itself.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&file);
    return scala.read(in);
}

} // namespace

// A "." without a "/" makes the line a cents value; otherwise it is a ratio of two unsigned 32-bit
// integers, converted as 1200 * log2(n/d). So "3/2" gives 701.955 and "2" counts as 2/1, which is
// 1200. "100,0" has no dot, is read as the integer 100 and gives 7972.627. Integers are cut after
// their leading digits, so "2/3/4" is 2/3. Results that are not finite are refused, as is
// "1.0e39", which a float cannot hold.
TEST(ScalaPitchLineTest, CentsAndRatios)
{
    struct Row
    {
        const char* line;
        std::optional<double> cents;
    } rows[] = {
        {"100.0 cents", 100.0},
        {"-50.5", -50.5},
        {"3/2 fifth", 701.955017},
        {"3 / 2", 701.955017},
        {"3 /2", 701.955017},
        {"3 /2 x", 701.955017}, // the first word after the line's first "/"
        {"5/4", 386.313721},
        {"2", 1200.0},
        {"3abc/2", 701.955017},
        {"2/3/4", -701.955017},
        {"100,0", 7972.627441},
        {"4294967295/4294967295", 0.0},
        {"3/0", std::nullopt},
        {"3.5/2", std::nullopt},
        {"0/1", std::nullopt}, // minus infinity cents
        {"0", std::nullopt},
        {"inf .", std::nullopt},
        {"nan .", std::nullopt},
        {"1.0e39", std::nullopt},
        {"inf", std::nullopt},
        {"x/2", std::nullopt},
        {"3/x", std::nullopt},
        {"4294967296/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<float> value = pitch(QString::fromLatin1(row.line));
        ASSERT_EQ(value.has_value(), row.cents.has_value());
        if (value) {
            // Comparing six printed decimals is stricter than expectValues and gives readable
            // failures. 701.955017 is how the float nearest to the exact fifth prints.
            EXPECT_EQ(QString::number(double(*value), 'f', 6), QString::number(*row.cents, 'f', 6));
        }
    }
}

TEST(ScalaPitchLineTest, CleanupCutsAfterTheLeadingDigits)
{
    const QString text = QStringLiteral("12ab3");
    // The reference is shortened in place. "12ab3" becomes "12", without the later digit; the part
    // "ab3" has no leading digit and becomes empty.
    QStringRef ref(&text);
    cleanupIntegerNumber(ref);
    EXPECT_EQ(ref.toString(), "12");
    QStringRef none(&text, 2, 3);
    cleanupIntegerNumber(none);
    EXPECT_TRUE(none.isEmpty());
}

// The first line that is not a comment is the description, even if it is empty. After it empty
// lines are skipped, but a line holding just white space is not empty and fails as a count or
// pitch. A "!" marks a comment in column 0 alone. The count must equal the number of pitch lines,
// and a missing count gives an empty tuning. In the row for the long pitch line, 499 blanks and
// the "2" fill the 500 characters, so the ten zeros are cut and the pitch is 1200.
TEST(ScalaReadTest, TextsAndTheirTunings)
{
    const QString longLine(600, QLatin1Char('d'));
    struct Row
    {
        const char* name;
        QString text;
        bool ok;
        QString description;
        std::vector<float> values;
    } rows[] = {
        {"the basic file", "! comment\nTest\n3\n100.0\n3/2\n2\n", true, "Test",
         valuesOf({100, 701.955, 1200})},
        {"count too low", "! comment\nTest\n2\n100.0\n3/2\n2\n", false, "", {}},
        {"count too high", "! comment\nTest\n4\n100.0\n3/2\n2\n", false, "", {}},
        {"description is cut to 500", longLine + "\n1\n2\n", true, longLine.left(500),
         valuesOf({1200})},
        {"pitch line is cut to 500", "d\n1\n" + QString(499, ' ') + "2" + QString(10, '0') + "\n",
         true, "d", valuesOf({1200})},
        {"description kept as written", "  two  blanks \n0\n", true, "  two  blanks ", {}},
        {"comment only after column 0", "d\n1\n !x\n", false, "", {}},
        {"empty first line is the description", "! Empty\n\n0\n", true, "", {}},
        {"empty description with values", "\n2\n100.000000\n200.000000\n", true, "",
         valuesOf({100, 200})},
        {"empty lines after the description", "d\n\n2\n\n1.0\n\n2.0\n\n", true, "d",
         valuesOf({1, 2})},
        {"white space in the count position", "d\n \n", false, "", {}},
        {"white space in a pitch position", "d\n1\n\t\n", false, "", {}},
        {"count followed by a word", "d\n2 notes\n1.0\n2.0\n", false, "", {}},
        {"CRLF and a blank-padded count", "d\r\n 1 \r\n3/2\r\n", true, "d", valuesOf({701.955})},
        {"CR-only line ends", "! c\rd\r2\r100.0\r3/2\r", true, "d", valuesOf({100, 701.955})},
        {"CR-only, count too high", "d\r3\r100.0\r3/2\r", false, "", {}},
        {"CR, LF and CRLF mixed", "d\r2\n100.0\r\n3/2", true, "d", valuesOf({100, 701.955})},
        {"only a description", "d", true, "d", {}},
        {"nothing but comments", "! a\n! b\n", true, "", {}},
        {"nothing at all", "", true, "", {}},
        {"numerator 0", "d\n1\n0/5\n", false, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scala scala;
        // Starting from old contents shows that a failed or empty read replaces them instead of
        // leaving them behind.
        scala.init("old", valuesOf({1}));
        EXPECT_EQ(scala.readText(row.text), row.ok);
        EXPECT_EQ(scala.getDescription(), row.description);
        expectValues(scala.getData(), row.values);
    }
}

TEST(ScalaFileTest, FixtureFiles)
{
    struct Row
    {
        const char* file;
        bool ok;
        QString description;
        std::vector<float> values;
    } rows[] = {
        {"basic.scl", true, "Test", valuesOf({100, 701.955, 1200})},
        {"cents_with_comments.scl", true, "Quarter-comma meantone, cents",
         valuesOf({76.049, 193.157, -10.5, 503.422, 1200})},
        {"ratios.scl", true, "Five-limit just intonation",
         valuesOf({111.731, 203.910, 386.314, 1200})},
        {"crlf_mixed.scl", true, "CRLF lines, cents and ratios", valuesOf({100, 701.955, 1200})},
        {"utf8_description.scl", true,
         QString::fromUtf8("Gamme de Pythagore \u2014 quinte \u00e9gale"),
         valuesOf({701.955, 1200})},
        {"latin1_description.scl", true, QString::fromUtf8("Gamme de Pythagore, quinte \u00e9gale"),
         valuesOf({701.955})},
        {"empty_tuning.scl", true, "", {}},
        {"empty_description.scl", true, "", valuesOf({100, 200})},
        {"description_only.scl", true, "Nothing to tune", {}},
        {"count_too_high.scl", false, "", {}},
        {"count_too_low.scl", false, "", {}},
        {"zero_numerator.scl", false, "", {}},
        {"infinite_cents.scl", false, "", {}},
        {"count_with_word.scl", false, "", {}},
    };
    // Decoding can depend on the locale, so its codec is named in the failure output.
    SCOPED_TRACE(QTextCodec::codecForLocale()->name().toStdString());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Scala scala;
        // The UTF-8 and the Latin-1 description must both come out right, which means the encoding
        // is worked out from the bytes of each file.
        EXPECT_EQ(readFile(scala, fixture(row.file)), row.ok);
        EXPECT_EQ(scala.getDescription(), row.description);
        expectValues(scala.getData(), row.values);
    }
}

TEST(ScalaFileTest, RoundTripsThroughAFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The rows cover what the format could lose: an empty description, which must stay an empty
    // first line, leading blanks, and a "!" that is not in column 0. 0.000001 is the smallest step
    // that six decimals can hold.
    struct Row
    {
        const char* name;
        QString description;
        std::vector<float> values;
    } rows[] = {
        {"empty tuning", "", {}},
        {"empty description", "", valuesOf({100, -3.25, 701.955017})},
        {"description only", "Just words", {}},
        {"non-ASCII", QString::fromUtf8("\u00c4quidistant \u2014 \u65e5\u672c"),
         valuesOf({50, 1200})},
        {"leading blanks and a bang later", "  spaced ! not a comment",
         valuesOf({0.000001, 38400})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scala written;
        written.init(row.description, row.values);
        const QString path = QDir(dir.path()).filePath("tuning.scl");
        {
            // The inner scope closes the file, which flushes the written bytes before the same
            // path is opened for reading.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(written.toText().toUtf8());
        }
        Scala read;
        ASSERT_TRUE(readFile(read, path));
        EXPECT_EQ(read.getDescription(), row.description);
        expectValues(read.getData(), row.values);
        // The values above are compared with a tolerance; equal text also proves that they agree
        // in all six written decimals.
        EXPECT_EQ(read.toText(), written.toText());
    }
}

// Qt 5 takes the C locale for UTF-8; a Latin-1 locale codec shows that the
// file's bytes, not the locale, decide.
TEST(ScalaFileTest, LocaleCodecDoesNotDecodeTheFile)
{
    // The locale codec is shared by the whole process. It is put back right after the two reads
    // and before the checks, so later tests see the former one; the results are kept in variables
    // for that reason.
    QTextCodec* const saved = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO 8859-1"));
    Scala utf8, latin1;
    const bool utf8Read = readFile(utf8, fixture("utf8_description.scl"));
    const bool latin1Read = readFile(latin1, fixture("latin1_description.scl"));
    QTextCodec::setCodecForLocale(saved);
    EXPECT_TRUE(utf8Read);
    EXPECT_EQ(utf8.getDescription(),
              QString::fromUtf8("Gamme de Pythagore \u2014 quinte \u00e9gale"));
    EXPECT_TRUE(latin1Read);
    EXPECT_EQ(latin1.getDescription(), QString::fromUtf8("Gamme de Pythagore, quinte \u00e9gale"));
}

TEST(ScalaFileTest, StreamsOverTextAndAtAnOffset)
{
    QString text = QStringLiteral("Test\n1\n3/2\n");
    // A stream over a QString has no device behind it, so read cannot count on one being there.
    QTextStream overText(&text);
    Scala scala;
    EXPECT_TRUE(scala.read(overText));
    EXPECT_EQ(scala.getDescription(), "Test");

    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("offset.scl");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The escaped bytes are UTF-8 for U+00E9, so the description has three characters. The
        // first line belongs to the caller and must not end up in the tuning.
        file.write("skip me\n! c\n\xc3\xa9t\xc3\xa9\n1\n2\n");
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QTextStream in(&file);
    // QTextStream reads ahead, so after this call the file's own position may lie well past the
    // first line. read has to continue from the stream's logical position.
    EXPECT_EQ(in.readLine(), "skip me");
    EXPECT_TRUE(scala.read(in));
    EXPECT_EQ(scala.getDescription(), QString::fromUtf8("\u00e9t\u00e9"));
    EXPECT_TRUE(in.atEnd());
}

TEST(ScalaTextTest, WritesTheFileAndTheMicrotuningLines)
{
    Scala scala;
    EXPECT_TRUE(scala.isEmpty());
    // The "! Empty" comment appears when description and values are both missing. With values, an
    // empty description is written as just an empty line, as the third tuning shows.
    EXPECT_EQ(scala.toText(), "! Empty\n\n0\n");
    scala.init("Test", valuesOf({100, 701.955}));
    EXPECT_FALSE(scala.isEmpty());
    EXPECT_EQ(scala.toText(), "Test\n2\n100.000000\n701.955017\n");
    scala.init("", valuesOf({-5}));
    EXPECT_EQ(scala.toText(), "\n1\n-5.000000\n");
    EXPECT_EQ(Scala::entriesToText({}), "0\n");
    // Six fixed decimals turn 0.0000004 into zero, and large values are written without an
    // exponent.
    EXPECT_EQ(Scala::entriesToText(valuesOf({0.0000004, 1234567.0})),
              "2\n0.000000\n1234567.000000\n");
}

// textToEntries has no error flag: bad input gives an empty vector, the same result as a count of
// 0. The count must match the number of value lines exactly, except that after a count of 0
// further lines are ignored.
TEST(ScalaTextTest, ReadsMicrotuningLines)
{
    struct Row
    {
        const char* name;
        const char* text;
        std::vector<float> values;
    } rows[] = {
        {"two values", "2\n100.000000\n701.955017\n", valuesOf({100, 701.955017})},
        {"one value short", "2\n100.000000\n", {}},
        {"one value too many", "1\n1.0\n2.0\n", {}},
        {"empty lines around", "\n\n1\n\n50.000000\n\n", valuesOf({50})},
        {"count 0 whatever follows", "0\n1.0\n", {}},
        {"count 0 alone", "0\n", {}},
        {"a count that is no number", "x\n1.0\n", {}},
        {"a value that is no number", "1\nabc\n", {}},
        {"infinite value", "1\ninf\n", {}},
        {"not a number", "1\nnan\n", {}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectValues(Scala::textToEntries(QString::fromLatin1(row.text)), row.values);
    }
    // Writing rounds to six decimals, so 1.0000004 comes back as 1.0; the other two values survive
    // within the tolerance.
    const std::vector<float> values = valuesOf({1.0000004, -2.5, 1199.9999});
    expectValues(Scala::textToEntries(Scala::entriesToText(values)),
                 valuesOf({1.0, -2.5, 1199.9999}));
}
