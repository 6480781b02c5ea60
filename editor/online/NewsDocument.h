#pragma once

#include "online/latest_message_t.h"

#include <QByteArray>
#include <QString>

#include <rapidjson/document.h>

#include <string>

// The maker's signed news document: changelog, latest releases and an
// optional message. Nothing in it is believed before its signature, its
// layout, its schema and its version have been checked.

// A signed news document compiled in (ends in a NUL that its length
// counts), and the document's JSON Schema (draft-04).
extern const char EMBEDDED_NEWS[];
extern const unsigned long EMBEDDED_NEWS_LEN;
extern const char TV_NEWS_SCHEMA[];
extern const unsigned long TV_NEWS_SCHEMA_LEN;

using NewsDocument = rapidjson::Document;

// The parsed document, or an empty (null) one when it is shorter than 365
// bytes, is not laid out as {"signature": "<344 characters>", <members>,
// fails its signature, does not parse, fails the schema (with validate) or
// is not version 1.
NewsDocument parseAndValidateNews(const char* data, unsigned long length, bool validate);

// The DER RSAPublicKey that news signatures are checked with: the build's,
// unless a test has set another.
QByteArray newsVerificationKey();
void setNewsVerificationKey(const QByteArray& derKey);

struct latest_version_info_t
{
    struct Download
    {
        std::string url;
        std::string sha256;
    };
    // The order of `platforms`.
    static constexpr const char* PLATFORM_NAMES[4] = {"Windows", "macOS", "Linux x64", "Linux ARM"};

    unsigned wversion = 0;
    std::string editorVersion;
    bool editorImportant = false;
    std::string firmwareVersion;
    bool firmwareImportant = false;
    Download platforms[4];
    Download firmwareDownload;
};

latest_version_info_t parseNewsForLatestVersionInfo(const NewsDocument& document);
// Always overwrites the message; true when the one read is valid now.
bool parseLatestMessage(latest_message_t& message, const NewsDocument& document);
// Dotted versions compared part by part, a missing or non-numeric part as 0.
bool versionIsLess(const QString& a, const QString& b);
