/*
 * Checks verifyJwt against a table of tokens that each differ from a valid one in one respect, or
 * in the few members a case needs. A row can edit the header and claims before signing, damage the
 * signed text afterwards, or alter the key set, which decides whether the signature still matches.
 * Each row then names the error code expected, with an empty code for acceptance. A separate test
 * covers what the claims output holds after a refusal.
 */
#include "account/Crypto.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

using namespace tvaccount;

namespace {

// Passed to verifyJwt as the current time, so the results do not depend on the machine's clock.
const qint64 NOW = 1765000000;
const QString ISSUER = "https://auth.example.test";
const QString HUB = "https://www.example.test/tolvane/hub/";

// The defaults form a valid access token issued 10 seconds before NOW and expiring 600 seconds
// after it, so a row only has to state what it changes.
struct Token
{
    QJsonObject header{{"alg", "EdDSA"}, {"kid", "k1"}, {"typ", "at+jwt"}};
    QJsonObject claims{{"iss", ISSUER},    {"aud", HUB},      {"sub", "user"},
                       {"sid", "session"}, {"iat", NOW - 10}, {"exp", NOW + 600}};
};

// Changes one member of the key set's first key.
std::function<void(QJsonObject&)> setOnFirstKey(const char* member, const char* value)
{
    // Qt's JSON getters return copies, so each changed level is put back into its parent: the key
    // into the array, then the array into the set. Without those steps the caller's set would stay
    // as it was. The captured pointers outlive the lambda because callers pass string literals.
    return [=](QJsonObject& set) {
        QJsonArray keys = set.value("keys").toArray();
        QJsonObject k = keys.at(0).toObject();
        k.insert(member, value);
        keys.replace(0, k);
        set.insert("keys", keys);
    };
}

class VerifyJwt : public ::testing::Test
{
protected:
    // The keys are random for each test, so a signature made with one cannot match the other.
    QByteArray key = randomBytes(32);
    QByteArray otherKey = randomBytes(32);

    // Adds the members verifyJwt checks besides the key itself: the id it looks up, the algorithm
    // and the use.
    QJsonObject keyEntry(const QByteArray& k, const QString& kid) const
    {
        QJsonObject jwk = publicKey(k);
        jwk.insert("kid", kid);
        jwk.insert("alg", "EdDSA");
        jwk.insert("use", "sig");
        return jwk;
    }
    QJsonObject keySet() const
    {
        return {{"keys", QJsonArray{keyEntry(key, "k1"), keyEntry(otherKey, "k2")}}};
    }
};

} // namespace

TEST_F(VerifyJwt, OneRowPerCheck)
{
    struct Row
    {
        // The leading number groups the rows that exercise the same check, and the name appears in
        // the failure trace. One name is also tested by its prefix below, so renaming the "10
        // signed" row changes which key signs it.
        const char* name;
        // Runs before signing, so the token stays correctly signed and only the changed member can
        // cause the refusal. mangle runs after signing and works on the finished text.
        std::function<void(Token&)> change;
        QString audience = HUB;
        // When empty, the accepted typ depends on the audience: the rows take at+jwt or JWT for
        // HUB, but only JWT for the editor's ID token.
        QString expectedType;
        QString code; // empty: accepted
        std::function<QString(const QString&)> mangle = nullptr;
        std::function<void(QJsonObject&)> changeKeys = nullptr;
    };
    auto none = [](Token&) {};
    const QString ID = "tolvane-editor";
    // The time rows sit on both sides of each limit. With NOW as the clock, iat or nbf at NOW +
    // 120 is accepted and NOW + 121 is refused, while exp equal to NOW has already expired. For
    // whole numbers, 2^53-1 passes and 9007199254740994, which is 2^53+2 and exact as a double,
    // does not.
    const Row rows[] = {
        {"valid access token", none, HUB, "", ""},
        {"1 longer than 32768 characters",
         [](Token& t) { t.claims.insert("pad", QString(33000, 'p')); }, HUB, "", "invalid_token"},
        {"2 four parts", none, HUB, "", "invalid_token", [](const QString& s) { return s + ".x"; }},
        {"2 two parts", none, HUB, "", "invalid_token",
         [](const QString& s) { return s.left(s.lastIndexOf('.')); }},
        {"3 header not base64url", none, HUB, "", "invalid_token",
         [](const QString& s) { return "*" + s; }},
        {"3 claims not an object", none, HUB, "", "invalid_token",
         [](const QString& s) {
             // Replaces the claims part with an encoded array and keeps the old signature. The
             // signature no longer matches either, but both faults report the same code.
             const QStringList p = s.split('.');
             return p[0] + "." + b64("[1]") + "." + p[2];
         }},
        {"4 alg not EdDSA", [](Token& t) { t.header.insert("alg", "ES256"); }, HUB, "",
         "invalid_token"},
        {"5 kid empty", [](Token& t) { t.header.insert("kid", ""); }, HUB, "", "invalid_token"},
        {"5 kid a number", [](Token& t) { t.header.insert("kid", 1); }, HUB, "", "invalid_token"},
        {"6 typ differs from the expected", none, HUB, "dpop+jwt", "invalid_token"},
        {"6 typ as expected", [](Token& t) { t.header.insert("typ", "dpop+jwt"); }, HUB, "dpop+jwt",
         ""},
        {"7 crit", [](Token& t) { t.header.insert("crit", QJsonArray{"x"}); }, HUB, "",
         "invalid_token"},
        {"7 jku", [](Token& t) { t.header.insert("jku", "https://x"); }, HUB, "", "invalid_token"},
        {"7 jwk", [](Token& t) { t.header.insert("jwk", QJsonObject{}); }, HUB, "",
         "invalid_token"},
        {"7 x5u", [](Token& t) { t.header.insert("x5u", "https://x"); }, HUB, "", "invalid_token"},
        {"8 unknown kid", [](Token& t) { t.header.insert("kid", "k9"); }, HUB, "", "invalid_token"},
        {"8 two keys with the kid", none, HUB, "", "invalid_token", nullptr,
         [](QJsonObject& set) {
             // Repeats the k1 entry. Both copies hold the right key, yet a kid that matches two
             // entries has to be refused.
             QJsonArray keys = set.value("keys").toArray();
             keys.append(keys.at(0));
             set.insert("keys", keys);
         }},
        {"9 key alg other", none, HUB, "", "invalid_token", nullptr, setOnFirstKey("alg", "RS256")},
        {"9 key use enc", none, HUB, "", "invalid_token", nullptr, setOnFirstKey("use", "enc")},
        {"10 signed by the other key's kid", [](Token& t) { t.header.insert("kid", "k2"); }, HUB,
         "", "invalid_token"},
        {"10 signature changed", none, HUB, "", "invalid_token",
         [](const QString& s) {
             // Flips the lowest bit of the first signature byte and encodes it again, so the
             // length and the encoding stay valid and only the signature comparison can fail.
             QByteArray sig = unb64(s.mid(s.lastIndexOf('.') + 1));
             sig[0] = char(sig[0] ^ 1);
             return s.left(s.lastIndexOf('.') + 1) + b64(sig);
         }},
        {"11 typ missing", [](Token& t) { t.header.remove("typ"); }, HUB, "", "invalid_token"},
        {"11 typ JWT for an access token", [](Token& t) { t.header.insert("typ", "JWT"); }, HUB, "",
         ""},
        {"11 ID token with typ at+jwt", [&](Token& t) { t.claims.insert("aud", ID); }, ID, "",
         "invalid_token"},
        {"11 ID token with typ JWT",
         [&](Token& t) {
             t.header.insert("typ", "JWT");
             t.claims.insert("aud", ID);
             t.claims.insert("token_use", "id");
         },
         ID, "", ""},
        {"11 ID token with token_use access",
         [&](Token& t) {
             t.header.insert("typ", "JWT");
             t.claims.insert("aud", ID);
             t.claims.insert("token_use", "access");
         },
         ID, "", "invalid_token"},
        {"11 access token with token_use id", [](Token& t) { t.claims.insert("token_use", "id"); },
         HUB, "", "invalid_token"},
        {"12 aud array holding the audience",
         [](Token& t) {
             t.claims.insert("aud", QJsonArray{"x", HUB});
         },
         HUB, "", ""},
        {"12 aud other", [](Token& t) { t.claims.insert("aud", "https://other/"); }, HUB, "",
         "invalid_token"},
        {"12 iss other", [](Token& t) { t.claims.insert("iss", ISSUER + "/"); }, HUB, "",
         "invalid_token"},
        {"13 sub empty", [](Token& t) { t.claims.insert("sub", ""); }, HUB, "", "invalid_token"},
        {"13 sid missing", [](Token& t) { t.claims.remove("sid"); }, HUB, "", "invalid_token"},
        {"14 iat missing", [](Token& t) { t.claims.remove("iat"); }, HUB, "", "invalid_token"},
        {"14 exp a string", [](Token& t) { t.claims.insert("exp", "99999999999"); }, HUB, "",
         "invalid_token"},
        {"14 nbf 1.5", [](Token& t) { t.claims.insert("nbf", 1.5); }, HUB, "", "invalid_token"},
        {"14 iat negative", [](Token& t) { t.claims.insert("iat", -1); }, HUB, "", "invalid_token"},
        {"14 exp above 2^53-1", [](Token& t) { t.claims.insert("exp", 9007199254740994.0); }, HUB,
         "", "invalid_token"},
        {"14 exp 2^53-1", [](Token& t) { t.claims.insert("exp", 9007199254740991.0); }, HUB, "",
         ""},
        {"15 exp equal to now", [](Token& t) { t.claims.insert("exp", NOW); }, HUB, "",
         "token_expired"},
        {"15 exp not after iat", [](Token& t) { t.claims.insert("exp", NOW - 10); }, HUB, "",
         "token_expired"},
        {"15 iat now+120", [](Token& t) { t.claims.insert("iat", NOW + 120); }, HUB, "", ""},
        {"15 iat now+121", [](Token& t) { t.claims.insert("iat", NOW + 121); }, HUB, "",
         "token_expired"},
        {"15 nbf now+120", [](Token& t) { t.claims.insert("nbf", NOW + 120); }, HUB, "", ""},
        {"15 nbf now+121", [](Token& t) { t.claims.insert("nbf", NOW + 121); }, HUB, "",
         "token_expired"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Token t;
        row.change(t);
        // Rows with an unknown, empty or numeric kid are still signed with the first key, so their
        // refusal comes from the kid and not from a bad signature.
        const QByteArray signingKey = t.header.value("kid") == QJsonValue("k2") ? otherKey : key;
        // "10 signed by the other key's kid": the header names k2 but k1 signs.
        QString token = signJwt(t.header, t.claims,
                                QString(row.name).startsWith("10 signed") ? key : signingKey);
        if (row.mangle)
            token = row.mangle(token);
        QJsonObject set = keySet();
        if (row.changeKeys)
            row.changeKeys(set);
        QJsonObject claims;
        // A starting value that no row expects shows that verifyJwt sets the error itself,
        // clearing it to empty when it accepts.
        QString error = "unset";
        const bool ok =
            verifyJwt(token, set, ISSUER, row.audience, row.expectedType, NOW, claims, error);
        EXPECT_EQ(ok, row.code.isEmpty());
        EXPECT_EQ(error, row.code);
    }
}

TEST_F(VerifyJwt, ClaimsAreFilledEvenWhenALaterCheckFails)
{
    Token t;
    // Expiry is tested against an otherwise valid token, so the earlier checks pass and the claims
    // have been read by the time the call fails. Filled claims therefore do not mean an accepted
    // token; only the return value says that.
    t.claims.insert("exp", NOW);
    QJsonObject claims;
    QString error;
    EXPECT_FALSE(
        verifyJwt(signJwt(t.header, t.claims, key), keySet(), ISSUER, HUB, "", NOW, claims, error));
    EXPECT_EQ(error, "token_expired");
    EXPECT_EQ(claims.value("sub").toString(), "user");
}
