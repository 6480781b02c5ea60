/*
 * Pins down the byte form of a set of keyed text comments, plus the helper that cuts a string to a
 * number of UTF-8 bytes. The form is a count byte, then for each comment its UTF-8 text, a 0xFF
 * terminator and a two-byte key, high byte first. Most tests fill a set, serialize it under a byte
 * limit and read the result back into a second set; the malformed cases feed hand-written bytes
 * straight to the reader.
 */
#include "device/annotations.h"
#include "device/protocol/hub_com_value.h"

#include <gtest/gtest.h>

namespace {
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out += char(b);
    return out;
}
} // namespace

TEST(Annotations, EmptySetIsOneZeroByte)
{
    Annotations a;
    EXPECT_EQ(a.serialize(1024), bytes({0}));
    // The count byte comes out even when the limit is 0, so the result can be longer than the
    // limit.
    EXPECT_EQ(a.serialize(0), bytes({0}));
    EXPECT_EQ(a.getSpaceRequired(), 1u);
    bool ok = false;
    // Filled first, so that the empty set afterwards proves that reading replaces the old
    // contents.
    a.set(1, "x");
    a.deserialize(bytes({0}), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(a.isEmpty());
    a.deserialize(bytes({0, 0x41, 0xFF}), &ok);
    EXPECT_TRUE(ok) << "bytes after a zero count are ignored";
    a.deserialize(QByteArray(), &ok);
    EXPECT_FALSE(ok);
    a.deserialize(bytes({3}), &ok);
    EXPECT_FALSE(ok);
    a.deserialize(QByteArray(), nullptr);
}

TEST(Annotations, HiVectorAndSpace)
{
    Annotations a;
    a.set(0x0102, "Hi");
    const QByteArray expected = bytes({0x01, 0x48, 0x69, 0xFF, 0x01, 0x02});
    EXPECT_EQ(a.serialize(1024), expected);
    EXPECT_EQ(a.getSpaceRequired(), 6u);
    EXPECT_EQ(a.serialize(6), expected);
    // The one comment needs 1 + 5 bytes, so at a limit of 5 it is left out whole and the count
    // says 0.
    EXPECT_EQ(a.serialize(5), bytes({0}));
    // 1024 - 6 leaves 1018 raw; the other figure is 3 lower, the terminator and key one more
    // comment would cost. Both stop at 0 instead of wrapping below it.
    EXPECT_EQ(a.getRemainingSpace(1024), 1015u);
    EXPECT_EQ(a.getRemainingSpaceRaw(1024), 1018u);
    EXPECT_EQ(a.getRemainingSpace(3), 0u);
    EXPECT_EQ(a.getRemainingSpace(9), 0u);
    EXPECT_EQ(a.getRemainingSpace(10), 1u);
    EXPECT_EQ(a.getRemainingSpaceRaw(5), 0u);

    Annotations back;
    bool ok = false;
    back.deserialize(expected, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, a);
}

TEST(Annotations, KeysTextsAndOrderRoundTrip)
{
    Annotations a;
    a.set(0x0080, QString::fromUtf8("Grüße"));
    // Both key bytes equal the terminator here, so a reader must take the key by position and not
    // search for 0xFF in it.
    a.set(0xFFFF, "");
    a.set(0, QString::fromUtf8("日本"));
    const QByteArray out = a.serialize(1024);
    EXPECT_EQ(uchar(out[0]), 3);
    EXPECT_EQ(out.mid(1, 6), QByteArray::fromHex("e697a5e69cac")) << "ascending key order";
    Annotations back;
    bool ok = false;
    back.deserialize(out, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back, a);
    EXPECT_EQ(back.text(0x0080), QString::fromUtf8("Grüße"));
}

TEST(Annotations, LimitDropsTheRestInKeyOrder)
{
    Annotations a;
    a.set(1, "aaaa"); // 7 bytes
    a.set(2, "b");    // 4 bytes
    a.set(3, "cc");   // 5 bytes
    // 1 + 7 + 4 = 12 holds two comments; at 11 the second no longer fits.
    EXPECT_EQ(uchar(a.serialize(12)[0]), 2);
    EXPECT_EQ(a.serialize(12).size(), 12);
    EXPECT_EQ(uchar(a.serialize(11)[0]), 1) << "a comment that does not fit drops all after it";
}

TEST(Annotations, MalformedInputsKeepWhatCouldBeRead)
{
    struct Case
    {
        QByteArray in;
        int comments;
        bool ok;
    };
    const Case cases[] = {
        {bytes({0x02, 0x41, 0xFF, 0x00, 0x05}), 1, false},
        {bytes({0x01, 0x41, 0x42}), 0, false},       // no terminator
        {bytes({0x01, 0x41, 0xFF, 0x00}), 0, false}, // key cut short
        {bytes({0x02, 0x41, 0xFF, 0x00, 0x05, 0xFF}), 1, false},
        {bytes({0x01, 0xFF, 0x00, 0x07, 0x99, 0x98}), 1, true},       // trailing bytes ignored
        {bytes({0x02, 0x41, 0xFF, 0, 1, 0x42, 0xFF, 0, 1}), 1, true}, // duplicate key: later wins
        {bytes({0x01, 0xC3, 0x28, 0xFF, 0, 2}), 1, true}, // malformed UTF-8 is replaced, not fatal
    };
    for (const Case& c : cases) {
        Annotations a;
        // Starts as the opposite of the expected result, so a flag that is left unwritten fails
        // the case.
        bool ok = !c.ok;
        a.deserialize(c.in, &ok);
        EXPECT_EQ(a.size(), c.comments) << c.in.toHex().constData();
        EXPECT_EQ(ok, c.ok) << c.in.toHex().constData();
    }
    Annotations a;
    a.deserialize(bytes({0x02, 0x41, 0xFF, 0x00, 0x05}), nullptr);
    EXPECT_EQ(a.text(5), "A");
    a.deserialize(bytes({0x02, 0x41, 0xFF, 0, 1, 0x42, 0xFF, 0, 1}), nullptr);
    EXPECT_EQ(a.text(1), "B");
}

TEST(Annotations, TwoHundredComments)
{
    // 200 is negative in a signed char, so the count must be read as unsigned.
    QByteArray in(1, char(200));
    for (int k = 0; k < 200; ++k)
        in += "c" + QByteArray::number(k) + char(0xFF) + char(k >> 8) + char(k & 0xFF);
    Annotations a;
    bool ok = false;
    a.deserialize(in, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(a.size(), 200);
    EXPECT_EQ(a.text(199), "c199");
}

TEST(Annotations, SerializeStopsAt255SoTheCountStaysTrue)
{
    Annotations a;
    for (int k = 0; k < 300; ++k)
        a.set(quint16(k), "");
    // One count byte cannot express 300. Keys 0 to 254 are written, which makes 255 the first one
    // missing.
    const QByteArray out = a.serialize(100000);
    EXPECT_EQ(uchar(out[0]), 255);
    EXPECT_EQ(out.size(), 1 + 255 * 3);
    Annotations back;
    bool ok = false;
    back.deserialize(out, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.size(), 255);
    EXPECT_FALSE(back.contains(255));
}

TEST(TruncateStringUtf8, CutsWithoutSplittingCharacters)
{
    EXPECT_EQ(truncateStringUtf8(QString(40, 'x'), 32), QByteArray(32, 'x'));
    const QString twoByteAt32 =
        QString(31, 'a') + QString::fromUtf8("é") + "b"; // é is bytes 32 and 33
    // Byte 32 is only the first half of é, so the cut moves back to 31.
    EXPECT_EQ(truncateStringUtf8(twoByteAt32, 32), QByteArray(31, 'a'));
    EXPECT_EQ(truncateStringUtf8(twoByteAt32, 33), twoByteAt32.toUtf8().left(33));
    EXPECT_EQ(truncateStringUtf8("abc", 0), QByteArray());
    EXPECT_EQ(truncateStringUtf8("abc", 3), QByteArray("abc"));
    EXPECT_EQ(truncateStringUtf8(QString::fromUtf8("€"), 2), QByteArray()) << "nothing whole fits";
    EXPECT_EQ(truncateStringUtf8(QString::fromUtf8("a😀"), 4), QByteArray("a"));
    EXPECT_EQ(truncateStringUtf8(QString::fromUtf8("a😀"), 5), QString::fromUtf8("a😀").toUtf8());
}
