/*
 * Checks the signing, hashing, encoding and sealing helpers against fixed vectors, random round
 * trips and damaged input. A 32-byte seed yields a public JWK, and signatures made with the seed
 * are verified through that JWK. Sealed data is a 12-byte nonce, a 16-byte tag and then the
 * ciphertext. Refusals show as an empty result or false, so callers have to check before they use
 * a value.
 */
#include "account/Crypto.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tvaccount;

namespace {

const QByteArray RFC8032_SEED =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");

// Text that does not parse gives an empty object, so a typo in a vector shows up as a failed
// comparison.
QJsonObject object(const char* text) { return QJsonDocument::fromJson(text).object(); }

} // namespace

TEST(AccountCrypto, Ed25519MatchesRfc8032TestOne)
{
    const QJsonObject jwk = publicKey(RFC8032_SEED);
    EXPECT_EQ(
        jwk,
        object(
            R"({"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})"));
    // The x member is the raw 32-byte public key in unpadded base64url.
    EXPECT_EQ(unb64(jwk.value("x").toString()).toHex(),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so an exact value can be expected, here for an empty
    // message.
    const QByteArray signature = sign(QByteArray(), RFC8032_SEED);
    EXPECT_EQ(signature.toHex(),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc"
              "61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(verify(QByteArray(), signature, jwk));
    EXPECT_FALSE(verify("x", signature, jwk));

    QJsonObject withPrivate = jwk;
    withPrivate.insert("d", b64(RFC8032_SEED));
    EXPECT_FALSE(verify(QByteArray(), signature, withPrivate))
        << "a private key is never a verification key";

    // Lengths must match exactly: seeds of 31 and 33 bytes and a signature of 63 bytes are all
    // refused.
    EXPECT_TRUE(publicKey(RFC8032_SEED.left(31)).isEmpty());
    EXPECT_TRUE(sign("m", RFC8032_SEED + "x").isEmpty());
    EXPECT_FALSE(verify(QByteArray(), signature.left(63), jwk));
}

TEST(AccountCrypto, Rfc8037ThumbprintAndSignature)
{
    const QJsonObject jwk = publicKey(RFC8032_SEED);
    // The thumbprint hashes only the required members in a fixed order, so it identifies the key
    // and not one way of writing it.
    EXPECT_EQ(thumbprint(jwk), "kPrK_qmxVWaYVA9wwBF6Iuo3vVzz7TxHCTwXBygrS4k");
    const QByteArray input = "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc";
    EXPECT_EQ(
        b64(sign(input, RFC8032_SEED)),
        "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg");
    const QString token =
        signJwt(object(R"({"alg":"EdDSA"})"), QJsonObject{{"a", 1}}, RFC8032_SEED);
    // This prefix is the encoded header, the same one that opens the signing input above.
    EXPECT_TRUE(token.startsWith("eyJhbGciOiJFZERTQSJ9."));
    EXPECT_TRUE(signJwt({}, {}, QByteArray(5, 'k')).isEmpty());
}

TEST(AccountCrypto, DigestVectors)
{
    EXPECT_EQ(b64(digest("{}")), "RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o");
    // This is the SHA-256 of no input: hashing nothing is valid and gives a full 32 bytes.
    EXPECT_EQ(b64(digest("")), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
    EXPECT_EQ(b64(digest("tok")), "GnZ0607njffhrEOak8P6jjyUV4TU3sn9jjARc4svHWI");
}

TEST(AccountCrypto, Unb64AcceptsOnlyCanonicalText)
{
    struct Row
    {
        const char* name;
        QString text;
        QByteArray expected;
    };
    // These bytes are picked to produce both URL-safe characters: the first two groups of six bits
    // are 62 and 63, which give "-" and "_".
    const QByteArray bytes = QByteArray::fromHex("fbff00fe");
    const QString canonical = b64(bytes); // "-_8A_g"
    // Refused text and empty text both give an empty array, so the result alone cannot tell them
    // apart. "AA" and "AB" differ only in the four bits that a single byte leaves unused.
    // Accepting both would give one value two spellings.
    const Row rows[] = {
        {"canonical", canonical, bytes},
        {"empty", "", QByteArray()},
        {"zero byte", "AA", QByteArray(1, '\0')},
        {"unused bits set", "AB", QByteArray()},
        {"padding", canonical + "==", QByteArray()},
        {"space", canonical.left(2) + " " + canonical.mid(2), QByteArray()},
        {"line break", canonical.left(2) + "\n" + canonical.mid(2), QByteArray()},
        {"standard alphabet plus", "-_8A+g", QByteArray()},
        {"standard alphabet slash", "/_8A_g", QByteArray()},
        {"stray character", canonical + "!", QByteArray()},
        {"non-Latin-1", canonical + QString(QChar(0x263A)), QByteArray()},
    };
    EXPECT_EQ(canonical, "-_8A_g");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(unb64(row.text), row.expected);
    }
    // Lengths 0 to 69 cover every remainder modulo 3, and so each possible length of the last
    // group.
    for (int n = 0; n < 70; ++n) {
        const QByteArray random = randomBytes(n);
        ASSERT_EQ(unb64(b64(random)), random);
    }
}

TEST(AccountCrypto, RandomIdsAre43UrlSafeCharacters)
{
    // Unpadded base64url needs 43 characters for 32 bytes.
    const QRegExp alphabet("[A-Za-z0-9_-]{43}");
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString id = randomId();
        ASSERT_TRUE(alphabet.exactMatch(id)) << id.toStdString();
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 100 means that no id came twice.
    EXPECT_EQ(seen.size(), 100);
}

TEST(AccountCrypto, UnsealOpensHandBuiltGcmVectors)
{
    const QByteArray zeroKey(32, '\0');
    const QByteArray zeroNonce(12, '\0');
    // The old content shows that unseal replaces the output even when the message is empty.
    QByteArray plaintext = "stale";
    // Nonce and tag alone make 28 bytes, the smallest blob that can be opened.
    EXPECT_TRUE(unseal(zeroNonce + QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b"), zeroKey,
                       {}, plaintext));
    EXPECT_TRUE(plaintext.isEmpty());

    const QByteArray blob = zeroNonce + QByteArray::fromHex("d0d1c8a799996bf0265b98b5d48ab919")
                            + QByteArray::fromHex("cea7403d4d606b6e074ec5d3baf39d18");
    ASSERT_TRUE(unseal(blob, zeroKey, {}, plaintext));
    EXPECT_EQ(plaintext, QByteArray(16, '\0'));

    struct Row
    {
        const char* name;
        QByteArray blob, key, aad;
    };
    QByteArray flipped = blob;
    // The ciphertext starts at 12 + 16 = 28, so index 30 is its third byte.
    flipped[30] = char(flipped[30] ^ 1);
    QByteArray badTag = blob;
    // Index 12 is the first byte of the tag, right after the nonce.
    badTag[12] = char(badTag[12] ^ 0x80);
    const Row refused[] = {
        {"ciphertext byte changed", flipped, zeroKey, {}},
        {"tag byte changed", badTag, zeroKey, {}},
        {"other AAD", blob, zeroKey, "aad"},
        {"other key", blob, QByteArray(31, '\0') + "\1", {}},
        {"short key", blob, QByteArray(31, '\0'), {}},
        {"27-byte blob", blob.left(27), zeroKey, {}},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        // Refilled for each row, so the check below proves that this refusal cleared the output.
        plaintext = "stale";
        EXPECT_FALSE(unseal(row.blob, row.key, row.aad, plaintext));
        EXPECT_TRUE(plaintext.isEmpty());
    }
}

TEST(AccountCrypto, SealRoundTripsAndBindsItsAad)
{
    const QByteArray key = randomBytes(32);
    const QByteArray empty = seal({}, key, "vault-x");
    // An empty secret still carries 12 bytes of nonce and 16 of tag.
    EXPECT_EQ(empty.size(), 28);
    QByteArray out = "stale";
    EXPECT_TRUE(unseal(empty, key, "vault-x", out));
    EXPECT_TRUE(out.isEmpty());

    const QByteArray secret = "the account state";
    const QByteArray blob = seal(secret, key, "vault-x");
    EXPECT_EQ(blob.size(), secret.size() + 28);
    // Using a nonce twice with one key breaks GCM, so two seals of the same secret must differ
    // here.
    EXPECT_NE(seal(secret, key, "vault-x").left(12), blob.left(12))
        << "each seal draws a fresh nonce";
    EXPECT_TRUE(unseal(blob, key, "vault-x", out));
    EXPECT_EQ(out, secret);
    // The AAD is not part of the blob, so the reader has to supply the same value. Even the right
    // key fails with another one.
    EXPECT_FALSE(unseal(blob, key, "vault-y", out));
    // AES itself allows 16-byte keys, but seal takes only 32 bytes and returns nothing for this
    // one.
    EXPECT_TRUE(seal(secret, key.left(16), {}).isEmpty());
}
