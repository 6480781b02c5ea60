// A firmware file's checks before anything reaches the hub: the read with
// its size limit and header checks, and a download's published digest.

#include "firmware_file.h"

#include "device/session/FirmwareCheck.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>

#include <gtest/gtest.h>

using firmwaretest::pattern;
using firmwaretest::toQt;
using firmwaretest::zfw;

namespace {

TEST(FirmwareFileCheck, ReadsACompatibleFileWholeAndRefusesAnyOtherWithItsReason)
{
    const QByteArray good = toQt(zfw(pattern(300, 1), pattern(5000, 2)));
    // The good file is 20 header bytes, 300 of signature and 5000 of image, 5320 in all. The
    // padding brings it to exactly TOLVANE_MAX_FIRMWARE_SIZE, so the single extra byte of a later
    // case must tip it over the limit.
    QByteArray atLimit = good;
    atLimit.append(QByteArray(int(TOLVANE_MAX_FIRMWARE_SIZE) - good.size(), '\xFF'));
    const QString path = QStringLiteral("/fw/new.zfw");
    // The reader takes its bytes from an open device, so the path passed beside it supplies the
    // name shown in this message.
    const QString tooLarge = QStringLiteral("File %1 is too large to be a Tolvane firmware file!")
                                 .arg(QDir::toNativeSeparators(path));
    // Each row is decided by one check. The last row packs the minimum editor version with one
    // byte per part: 0x011201 reads as 1, 0x12 = 18 and 1, hence 1.18.1.
    const struct
    {
        const char* name;
        QByteArray file;
        QString error; // empty: read
    } cases[] = {
        {"compatible", good, ""},
        {"at the size limit", atLimit, ""},
        {"one byte past the limit", atLimit + QByteArray(1, '\0'), tooLarge},
        {"far past the limit", atLimit + atLimit, tooLarge},
        {"empty", QByteArray(), "Invalid or unsupported firmware file."},
        {"no firmware", QByteArray("not a firmware file at all"),
         "Invalid or unsupported firmware file."},
        {"another device's", toQt(zfw(pattern(300, 1), pattern(100, 2), 2)),
         "This firmware is for a different device."},
        {"for a newer editor", toQt(zfw(pattern(300, 1), pattern(100, 2), 1, 0x011201)),
         "This firmware requires Tolvane Editor 1.18.1 or newer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.file;
        QBuffer file(&bytes);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The buffer starts with content, so a refusal has to clear it and a success has to
        // replace it rather than append.
        QByteArray image("left over");
        EXPECT_EQ(readCompatibleTolvaneFirmware(file, path, image), c.error);
        EXPECT_EQ(image, c.error.isEmpty() ? c.file : QByteArray());
    }
}

TEST(FirmwareFileCheck, ADownloadMatchesOnlyItsPublishedLowerCaseDigest)
{
    const QByteArray data = toQt(zfw(pattern(300, 5), pattern(2000, 6)));
    // SHA-256 in hex is 64 characters, so the 63-character cut below is a true prefix and still
    // must not match.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(matchesPublishedDigest(data, digest));
    EXPECT_FALSE(matchesPublishedDigest(data, digest.toUpper()))
        << "published digests are lower-case";
    EXPECT_FALSE(matchesPublishedDigest(data + QByteArray(1, '\0'), digest));
    EXPECT_FALSE(matchesPublishedDigest(data, digest.left(63)));
    EXPECT_FALSE(matchesPublishedDigest(data, QString()));
}

} // namespace
