#pragma once
#include "sharing/loopcellar/Query.h"
#include "sharing/loopcellar/QueryParams.h"
#include "sharing/loopcellar/Records.h"
#include "sharing/loopcellar/ServiceSettings.h"

#include <memory>
#include <string>
#include <vector>

// The client of the preset-sharing service's read-only REST API
// ("libloopcellar"): taxonomies, paged patch queries, patch details and the
// files the service hosts. Failures are result codes; nothing throws.
namespace loopcellar {

class Client
{
public:
    // Builds the User-Agent; sends nothing.
    Client(const char* applicationName, const version_t& applicationVersion,
           const char* organisationName);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Stores the CA bundle path (null or empty: the system's trust) and, once
    // for good, fetches the four taxonomies. A failure changes no list and
    // may be retried.
    result_t init(const char* caBundlePath);
    bool isInitialised() const;

    // The id of the first platform named exactly `name`, else INVALID_ID.
    int getPlatformIdByName(const char* name) const;
    const std::vector<Taxonomy>& categories() const;
    const std::vector<Taxonomy>& platforms() const;
    const std::vector<Taxonomy>& states() const;
    const std::vector<Taxonomy>& licenses() const;

    Query startQuery(const QueryParams& params);
    // The detail record of a list record; the target changes only on success.
    result_t fetchPatchExtendedInfo(PatchExtended& target, const Patch& listRecord) const;
    // The bytes of a file hosted on the service's own origin: 2xx only,
    // RESULT_UNEXPECTED for other addresses (nothing is requested), 404,
    // other statuses and bodies over MAX_DOWNLOAD_SIZE. RESULT_DOWNLOAD_FAILED
    // also when the kind's deadline passes first (RequestKind::Artwork for
    // an image, else the file's).
    result_t download(std::vector<uint8_t>& target, const std::string& address,
                      RequestKind kind = RequestKind::File) const;

    const std::string& userAgent() const;

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

// Request paths (the per-kind templates take Category, Platform, State or License).
template <typename Kind> std::string buildGetObjectsQuery(unsigned page, unsigned perPage);
template <typename Kind> unsigned getObjectsPerPageForType();
std::string buildGetPatchQuery(int id);

} // namespace loopcellar
