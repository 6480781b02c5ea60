/*
 * Does the model's network and decoding work in exec() and keeps the outcome in members for the
 * model to read afterwards. The page task moves the shared Query on by one page and then loads the
 * artwork of its records; the preset task gets the full record unless a cached one was passed in,
 * then its first file. A negative result means failure. Client and Query are held by reference, so
 * both must outlive the tasks.
 */
#include "sharing/LoopcellarTasks.h"

#include "sharing/LoopcellarFileMimeData.h"
#include "sharing/LoopcellarImages.h"

#include <QUrl>

#include <algorithm>

using namespace loopcellar;

InitLCClientTask::InitLCClientTask(Client& client, const char* caPath)
    : m_client(client), m_caPath(caPath ? caPath : "")
{}

void InitLCClientTask::exec()
{
    m_result = m_client.init(m_caPath.empty() ? nullptr : m_caPath.c_str());
}

FetchLCPatchPageTask::FetchLCPatchPageTask(const Client& client, Query& query)
    : m_client(client), m_query(query)
{}

const std::vector<Patch>& FetchLCPatchPageTask::getResults(int& result) const
{
    result = m_result;
    return m_patches;
}

void FetchLCPatchPageTask::exec()
{
    m_patches.clear();
    if (const QueryParams* params = m_query.getParams())
        m_patches.reserve(std::min<uint64_t>(params->getItemsPerPage(), 100));
    m_result = m_query.next();
    // Read before the failure return, so the model also gets the paging state after a failed page.
    m_hasMore = m_query.hasMore();
    m_totalItems = m_query.getTotalItemCount();
    if (m_result < 0)
        return;
    m_patches = m_query.getPatches();
    for (const Patch& patch : m_patches) {
        // A record whose artwork is missing, unreachable or broken stays in the list; it just has
        // no entry in the two image maps.
        const QUrl url(QString::fromStdString(patch.artwork.url));
        if (!url.isValid() || url.isEmpty())
            continue;
        std::vector<uint8_t> bytes;
        // Past its deadline an artwork is skipped as a broken one is.
        if (m_client.download(bytes, url.toString(QUrl::FullyEncoded).toStdString(),
                              RequestKind::Artwork)
            < 0)
            continue;
        const QImage image = lcimages::decodeArtwork(
            QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())));
        if (image.isNull())
            continue;
        m_images[patch.id] = image;
        m_thumbnails[patch.id] = lcimages::thumbnailImage(image);
    }
    for (Patch& patch : m_patches) {
        patch.excerpt = lcimages::htmlToPlainText(patch.excerpt);
        patch.title = lcimages::htmlToPlainText(patch.title);
    }
}

FetchLCPatchTask::FetchLCPatchTask(const Client& client, const QPersistentModelIndex& index,
                                   const Patch& patch, const PatchExtended* cached,
                                   LoopcellarFileMimeData* dragData)
    : m_client(client), m_index(index), m_patch(patch), m_cached(cached != nullptr),
      m_dragData(dragData), m_hadDragData(dragData != nullptr)
{
    // Without a cached record the id stays INVALID_ID until a fetch succeeds, because a failed
    // fetch leaves the target unchanged.
    if (cached)
        m_patchEx = *cached;
    else
        m_patchEx.id = INVALID_ID;
}

FetchLCPatchTask::~FetchLCPatchTask()
{
    // Dropped unrun (a new query, the model going away): the drag data's
    // readers and destructor still need an answer.
    if (m_dragData) {
        m_result = RESULT_DROPPED;
        m_file.clear();
        completeDragData();
    }
}

// Clearing the pointer makes this a one-time answer: after exec() has completed the drag data, the
// destructor finds null and does nothing.
void FetchLCPatchTask::completeDragData()
{
    if (!m_dragData)
        return;
    m_dragData->complete(m_file, m_result, m_patchEx);
    m_dragData = nullptr;
}

void FetchLCPatchTask::exec()
{
    if (m_cached) {
        m_result = 0;
    } else {
        m_result = m_client.fetchPatchExtendedInfo(m_patchEx, m_patch);
        m_patchEx.content = lcimages::htmlToPlainText(m_patchEx.content);
        if (m_result < 0) {
            completeDragData();
            return;
        }
    }
    // A record without files ends with the fetch's own result (0 when cached) and empty data, so a
    // non-negative code alone does not prove that there is a file.
    if (m_patchEx.files.empty()) {
        completeDragData();
        return;
    }
    const File& file = m_patchEx.files.front();
    std::vector<uint8_t> bytes;
    // On failure download() leaves bytes empty, so m_file is empty too and the negative code goes
    // to the drag data.
    m_result = m_client.download(bytes, file.url);
    // The listed size only hints; the client bounds what it accepts.
    m_file = QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    completeDragData();
}
