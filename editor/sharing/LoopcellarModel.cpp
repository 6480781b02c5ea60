/*
 * Feeds a flat list of shared presets to item views, fetching them page by page with background
 * tasks. init queues the client set-up, whose finish starts the first query; each fetched page is
 * then appended, and fetchMore asks for the next. Tasks report through their finished signal to a
 * slot here, which updates the rows and moves the state on. The state also decides whether one
 * extra row, busy or error, follows the presets, so changes to it must go through setState or a
 * model reset. In UI test mode no task is queued and the rows come from a snapshot directory
 * instead.
 */
#include "sharing/LoopcellarModel.h"

#include "online/tasks/AsyncTaskManager.h"
#include "sharing/LoopcellarFileMimeData.h"
#include "sharing/LoopcellarImages.h"
#include "sharing/LoopcellarTasks.h"
#include "sharing/loopcellar/RecordReaders.h"
#include "sharing/loopcellar/ServiceHttp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace loopcellar;

void lcmeta::registerTypes()
{
    // A function-local static is initialised once even if several threads arrive together, so
    // further calls, one for each model built, cost only a check. Queued connections look types up
    // by these strings, so they must match the spelling used in signal signatures.
    static const bool registered = [] {
        qRegisterMetaType<TaxonomyInline>("loopcellar::TaxonomyInline");
        qRegisterMetaType<Author>("loopcellar::Author");
        qRegisterMetaType<Patch>("loopcellar::Patch");
        qRegisterMetaType<PatchExtended>("loopcellar::PatchExtended");
        qRegisterMetaType<loopcellar::result_t>("loopcellar::result_t");
        return true;
    }();
    Q_UNUSED(registered);
}

LoopcellarModel::LoopcellarModel(QObject* parent)
    : QAbstractItemModel(parent), m_client("TolvaneEditor", version_t{1, 17, 0, ""}, "Zubrik"),
      m_taskManager(new AsyncTaskManager(this))
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &LoopcellarModel::animate);
    // The mode is read only here, so the property has to be set on the application before the
    // model is constructed.
    if (QCoreApplication* app = QCoreApplication::instance())
        m_uiTestMode = app->property("editorUiTestMode").toBool();
    lcmeta::registerTypes();
    qRegisterMetaType<LoopcellarModel::State>("LoopcellarModel::State");
}

// The task manager is a QObject child, and children are deleted by the base destructor, after this
// class's members are gone. Deleting it by hand is what keeps m_client and m_query alive for a
// task that is still running.
LoopcellarModel::~LoopcellarModel()
{
    // Queued requests are dropped (completing their drag data), a running one
    // is waited for; the client and the query outlive it.
    delete m_taskManager;
}

bool LoopcellarModel::shouldShowBusyIndicatorForState(State state)
{
    return state == STATE_INITIALIZING || state == STATE_QUERYING || state == STATE_QUERYING_MORE;
}

bool LoopcellarModel::shouldShowRetryErrorForState(State state)
{
    return state == STATE_INITIALIZING_ERROR || state == STATE_QUERYING_ERROR;
}

// Marks the image as double density, so a 200 x 120 pixel thumbnail is drawn 100 x 60 logical
// units large. A null image gives a null pixmap.
QPixmap LoopcellarModel::thumbnailPixmap(const QImage& thumbnail)
{
    if (thumbnail.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(thumbnail);
    pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

// Keeps the extra row in step with the state. With 5 presets, QUERYING_MORE to IDLING removes row
// 5, while QUERYING_MORE to QUERYING_ERROR removes it and inserts it again as an error row. Moving
// between two busy states leaves the row and the running timer alone. The signal comes last, even
// when the state is unchanged, so receivers find the rows already updated.
void LoopcellarModel::setState(State state)
{
    const State old = m_state;
    const bool busyOld = shouldShowBusyIndicatorForState(old);
    const bool busyNew = shouldShowBusyIndicatorForState(state);
    const bool retryOld = shouldShowRetryErrorForState(old);
    const bool retryNew = shouldShowRetryErrorForState(state);
    const int n = int(m_patches.size());
    if (busyOld && !busyNew)
        m_timer.stop();
    if ((busyOld && !busyNew) || (retryOld && !retryNew)) {
        beginRemoveRows({}, n, n);
        m_state = state;
        endRemoveRows();
    }
    if (busyNew && !busyOld)
        m_timer.start();
    if ((busyNew && !busyOld) || (retryNew && !retryOld)) {
        beginInsertRows({}, n, n);
        m_state = state;
        endInsertRows();
    } else {
        m_state = state;
    }
    emit stateChanged(state);
}

// Runs on each timer tick, which setState allows only in busy states, so the row after the last
// preset is the busy row. At 100 ms a step, the four characters take 400 ms to come round.
void LoopcellarModel::animate()
{
    switch (m_progressChar) {
    case '-': m_progressChar = '\\'; break;
    case '\\': m_progressChar = '|'; break;
    case '|': m_progressChar = '/'; break;
    default: m_progressChar = '-'; break;
    }
    const QModelIndex extra = createIndex(int(m_patches.size()), 0);
    emit dataChanged(extra, extra, {Qt::DisplayRole});
    emit progressIndicatorUpdated(m_progressChar);
}

// Doubles as the retry action: after a failed initialisation it queues the set-up again, and after
// a failed query it repeats the last search from the start. In other states it does nothing, so a
// repeated call cannot queue a second set-up.
void LoopcellarModel::init(const char* caPath)
{
    if (m_uiTestMode)
        return;
    if (m_state == STATE_NONE || m_state == STATE_INITIALIZING_ERROR) {
        auto* task = new InitLCClientTask(m_client, caPath);
        connect(task, &IAsyncTask::finished, this, &LoopcellarModel::onClientInitialized);
        m_taskManager->queueTask(task);
        setState(STATE_INITIALIZING);
    } else if (m_state == STATE_QUERYING_ERROR) {
        startQuery(m_params);
    }
}

void LoopcellarModel::stopRequests()
{
    // Set before the requests are cut off, because their tasks may still report finished; the
    // three task slots return at once when they see it.
    m_stopped = true;
    loopcellar::stopAllRequests();
    m_taskManager->dropQueued();
}

void LoopcellarModel::onClientInitialized(IAsyncTask* task)
{
    if (m_stopped)
        return;
    m_lastError = static_cast<InitLCClientTask*>(task)->getResult();
    if (m_lastError < 0) {
        setState(STATE_INITIALIZING_ERROR);
        return;
    }
    m_platformId = m_client.getPlatformIdByName("Tolvane");
    // Must come before the query is started, since startQuery refuses to run in a state below
    // STATE_INITIALIZING_DONE.
    setState(STATE_INITIALIZING_DONE);
    // Not from inside this slot: the query's stop(false) would wait for the
    // init task, whose finished delivery to the runner is already posted and
    // is not dispatched again by a nested event loop inside a posted event.
    QTimer::singleShot(0, this, [this] { startQuery(m_params); });
}

// Relies on the order of the State enumerators: those below STATE_INITIALIZING_DONE mean the
// client is not ready. Retries pass m_params itself, which is why the platform and page size are
// set again on the stored copy rather than expected from the caller.
void LoopcellarModel::startQuery(const QueryParams& params)
{
    if (m_uiTestMode || m_state < STATE_INITIALIZING_DONE)
        return;
    m_params = params;
    m_params.setIncludePlatformIds({m_platformId});
    m_params.setItemsPerPage(5);
    setQuery(m_client.startQuery(m_params));
}

void LoopcellarModel::clearPresets()
{
    m_patches.clear();
    m_patchesEx.clear();
    m_images.clear();
    m_thumbnails.clear();
}

// Replaces the current search. The old task has to be stopped before m_query is overwritten, as a
// running fetch works on that query.
void LoopcellarModel::setQuery(Query query)
{
    if (m_uiTestMode)
        return;
    setState(STATE_QUERYING);
    m_taskManager->stop(false);
    // Waiting in stop can let a finished page reach onPageFetched, which changes the state and may
    // add presets. Setting the state again brings the busy row back, and clearing the presets only
    // after the wait removes such late results.
    setState(STATE_QUERYING);
    beginResetModel();
    clearPresets();
    endResetModel();
    m_query = std::move(query);
    m_hasMore = false;
    m_totalItems = 0;
    auto* task = new FetchLCPatchPageTask(m_client, m_query);
    connect(task, &IAsyncTask::finished, this, &LoopcellarModel::onPageFetched);
    m_taskManager->queueTask(task);
}

// Views ask this before they call fetchMore while scrolling. Saying no after an error keeps them
// from repeating a failed request by themselves; an explicit fetchMore call is still accepted in
// that state.
bool LoopcellarModel::canFetchMore(const QModelIndex& parent) const
{
    if (m_uiTestMode || parent.isValid())
        return false;
    return m_hasMore && m_state != STATE_QUERYING_ERROR;
}

void LoopcellarModel::fetchMore(const QModelIndex& parent)
{
    if (m_uiTestMode || parent.isValid())
        return;
    // Lets one page request run at a time: while a page is loading the state is a busy one, so
    // further calls are ignored. From the error state this repeats the fetch on the same query and
    // keeps the presets already listed.
    if (m_state != STATE_QUERYING_ERROR && m_state != STATE_IDLING)
        return;
    auto* task = new FetchLCPatchPageTask(m_client, m_query);
    connect(task, &IAsyncTask::finished, this, &LoopcellarModel::onPageFetched);
    setState(STATE_QUERYING_MORE);
    m_taskManager->queueTask(task);
}

void LoopcellarModel::onPageFetched(IAsyncTask* task)
{
    if (m_stopped)
        return;
    auto* page = static_cast<FetchLCPatchPageTask*>(task);
    int result = -1;
    const std::vector<Patch>& patches = page->getResults(result);
    m_lastError = result;
    m_hasMore = page->hasMore();
    m_totalItems = page->totalItemCount();
    // An empty page ends in the error state too, but with m_lastError not negative. columnCount
    // uses that difference to hide the extra row when there are no presets at all.
    if (result < 0 || patches.empty()) {
        setState(STATE_QUERYING_ERROR);
        return;
    }
    // With 5 presets listed and 5 fetched, rows 5 to 9 are inserted and the busy row moves from 5
    // to 10. setState reads the new count and removes row 10, so it has to run after
    // endInsertRows.
    const int n = int(m_patches.size());
    const int k = int(patches.size());
    // The busy row sits at n; the new presets go in front of it.
    beginInsertRows({}, n, n + k - 1);
    m_patches.insert(m_patches.end(), patches.begin(), patches.end());
    // emplace keeps an existing entry, so an id that turns up again on a later page retains its
    // first image and thumbnail.
    for (const auto& [id, image] : page->getImages())
        m_images.emplace(id, image);
    for (const auto& [id, thumbnail] : page->getThumbnails())
        m_thumbnails.emplace(id, thumbnailPixmap(thumbnail));
    endInsertRows();
    setState(STATE_IDLING);
}

void LoopcellarModel::downloadPatch(const QPersistentModelIndex& index)
{
    const Patch* patch = patchAt(index);
    if (m_uiTestMode) {
        if (!patch)
            return;
        // Snapshot presets are answered at once, before this call returns, whereas the normal path
        // answers later from onPatchDownloaded. A preset without stored details emits nothing.
        const auto found = m_patchesEx.find(patch->id);
        if (found != m_patchesEx.end())
            emit fileDownloaded(index, 0, found->second, m_snapshotFiles[patch->id]);
        return;
    }
    if (m_state == STATE_NONE || m_state == STATE_INITIALIZING_ERROR || !patch)
        return;
    const auto cached = m_patchesEx.find(patch->id);
    auto* task = new FetchLCPatchTask(
        m_client, index, *patch, cached == m_patchesEx.end() ? nullptr : &cached->second, nullptr);
    connect(task, &IAsyncTask::finished, this, &LoopcellarModel::onPatchDownloaded);
    m_taskManager->queueTask(task);
}

// Returns drag data that is filled in when the download ends, or null if the row is no preset or
// the client is not ready. The image and thumbnail are put in up front, since they are already in
// the model. The task holds the same object and completes it; in UI test mode it is complete on
// return.
LoopcellarFileMimeData* LoopcellarModel::downloadPatchAsMimeData(const QPersistentModelIndex& index)
{
    const Patch* patch = patchAt(index);
    if (!patch)
        return nullptr;
    const auto cached = m_patchesEx.find(patch->id);
    if (m_uiTestMode) {
        if (cached == m_patchesEx.end())
            return nullptr;
        auto* mime = new LoopcellarFileMimeData(index.data(ROLE_IMAGE).value<QImage>(),
                                                index.data(ROLE_THUMBNAIL).value<QPixmap>());
        mime->complete(m_snapshotFiles[patch->id], 0, cached->second);
        return mime;
    }
    if (m_state == STATE_NONE || m_state == STATE_INITIALIZING_ERROR)
        return nullptr;
    auto* mime = new LoopcellarFileMimeData(index.data(ROLE_IMAGE).value<QImage>(),
                                            index.data(ROLE_THUMBNAIL).value<QPixmap>());
    auto* task = new FetchLCPatchTask(
        m_client, index, *patch, cached == m_patchesEx.end() ? nullptr : &cached->second, mime);
    connect(task, &IAsyncTask::finished, this, &LoopcellarModel::onPatchDownloaded);
    m_taskManager->queueTask(task);
    return mime;
}

void LoopcellarModel::onPatchDownloaded(IAsyncTask* task)
{
    if (m_stopped)
        return;
    auto* download = static_cast<FetchLCPatchTask*>(task);
    // Stored before the drag check, so a preset fetched by dragging is also reused by the next
    // download. Failed results, which are negative, never enter the cache.
    if (download->result() >= 0)
        m_patchesEx[download->patchEx().id] = download->patchEx();
    if (download->hadDragData())
        return;
    emit fileDownloaded(download->index(), download->result(), download->patchEx(),
                        download->file());
}

// Gives null for the busy or error row as well as for foreign indexes, so callers need no separate
// check. The pointer refers into m_patches and must not be kept across a page insert or a reset.
const Patch* LoopcellarModel::patchAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0
        || index.row() >= int(m_patches.size()))
        return nullptr;
    return &m_patches[std::size_t(index.row())];
}

bool LoopcellarModel::isTemporaryIndex(const QModelIndex& index) const
{
    return index.data(ROLE_TYPE).toInt() != TYPE_ITEM;
}

QModelIndex LoopcellarModel::index(int row, int column, const QModelIndex& parent) const
{
    // The column is not checked against columnCount, because ROLE_TAG reads it as a position in
    // the preset's categories: column 2 of a row is its third tag.
    if (row < 0 || column < 0 || row >= rowCount(parent))
        return {};
    return createIndex(row, column);
}

QModelIndex LoopcellarModel::parent(const QModelIndex&) const { return {}; }

int LoopcellarModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const bool extra =
        shouldShowBusyIndicatorForState(m_state) || shouldShowRetryErrorForState(m_state);
    return int(m_patches.size()) + (extra ? 1 : 0);
}

int LoopcellarModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // A failed first page still shows its error card, and the busy row while
    // the card retries it; an empty page, or a new search (the panel shows
    // its status frame then), shows nothing.
    const bool failedFirstPage = m_state == STATE_QUERYING_ERROR && m_lastError < 0;
    // The whole && chain is the condition. With no presets, a page that failed with -1 gives one
    // column and its error row shows; an empty page with result 0 gives none, so the row counted
    // by rowCount has no cell.
    return m_patches.empty() && !failedFirstPage && m_state != STATE_QUERYING_MORE ? 0 : 1;
}

Qt::ItemFlags LoopcellarModel::flags(const QModelIndex& index) const
{
    if (isTemporaryIndex(index))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

QVariant LoopcellarModel::data(const QModelIndex& index, int role) const
{
    // Answered before the index is checked, so the total can be read with an invalid index, even
    // from an empty list.
    if (role == ROLE_TOTAL_ITEMS)
        return m_uiTestMode ? m_snapshotTotal : unsigned(m_totalItems);
    if (!index.isValid())
        return {};
    const int n = int(m_patches.size());
    const int row = index.row();
    // Row n exists only in busy and error states, hence the second test. Its display text is the
    // spinner character or the error code as a decimal number, and the other roles stay empty.
    if (row == n && rowCount() > n) {
        if (index.column() != 0)
            return {};
        const bool busy = shouldShowBusyIndicatorForState(m_state);
        if (role == ROLE_TYPE)
            return busy ? TYPE_BUSY_INDICATOR : TYPE_QUERYING_ERROR;
        if (role == Qt::DisplayRole)
            return busy ? QString(QChar(m_progressChar)) : QString::number(m_lastError);
        return {};
    }
    const Patch* patch = patchAt(index);
    if (!patch)
        return {};
    if (role == ROLE_TAG) {
        if (std::size_t(index.column()) >= patch->categories.size())
            return {};
        return QVariant::fromValue(patch->categories[std::size_t(index.column())]);
    }
    if (index.column() != 0)
        return {};
    const auto ex = m_patchesEx.find(patch->id);
    switch (role) {
    case ROLE_TITLE: return QString::fromStdString(patch->title);
    case ROLE_EXCERPT: return QString::fromStdString(patch->excerpt);
    // The full content is known only once the preset's details have been fetched; until then the
    // excerpt stands in for it.
    case ROLE_DESCRIPTION:
        return QString::fromStdString(ex != m_patchesEx.end() ? ex->second.content
                                                              : patch->excerpt);
    case ROLE_IMAGE: {
        const auto found = m_images.find(patch->id);
        return found != m_images.end() ? QVariant(found->second) : QVariant();
    }
    case ROLE_THUMBNAIL: {
        const auto found = m_thumbnails.find(patch->id);
        return found != m_thumbnails.end() ? QVariant(found->second) : QVariant();
    }
    case ROLE_TYPE: return TYPE_ITEM;
    case ROLE_NUM_TAGS: return int(patch->categories.size());
    case ROLE_AUTHOR: return QVariant::fromValue(patch->author);
    case ROLE_PATCH: return QVariant::fromValue(*patch);
    case ROLE_PATCH_EX:
        return ex != m_patchesEx.end() ? QVariant::fromValue(ex->second) : QVariant();
    default: return {};
    }
}

namespace {

// Sets error only on failure and never clears it, so a caller can read several assets and test the
// string once. The isFile test also rejects an empty name, which resolves to the directory itself.
QByteArray readAsset(const QString& directory, const QString& name, QString& error)
{
    const QString path = QDir(directory).filePath(name);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Cannot read snapshot asset: ") + path;
        return {};
    }
    return file.readAll();
}

} // namespace

// Fills the model from a directory holding a manifest, one API page and the files the manifest
// names for each preset. The manifest's entries fix which presets appear and in what order; the
// page only supplies their records.
bool LoopcellarModel::loadUiSnapshot(const QString& directory, QString& error)
{
    error.clear();
    if (!m_uiTestMode) {
        error = QStringLiteral("Snapshot loading requires UI test mode.");
        return false;
    }
    const QJsonObject manifest =
        QJsonDocument::fromJson(readAsset(directory, QStringLiteral("snapshot.json"), error))
            .object();
    const QJsonArray page =
        QJsonDocument::fromJson(readAsset(directory, QStringLiteral("page.json"), error)).array();
    const QDateTime capturedAt =
        QDateTime::fromString(manifest.value(QStringLiteral("capturedAt")).toString(), Qt::ISODate);
    if (!error.isEmpty())
        return false;
    const QJsonValue version = manifest.value(QStringLiteral("version"));
    const QJsonArray entries = manifest.value(QStringLiteral("patches")).toArray();
    // Equal counts let each page record have its own entry: 5 records with 4 entries are refused.
    // These checks come before the reset, so a bad manifest leaves the current rows untouched.
    if (!version.isDouble() || version.toDouble() != 1.0 || !capturedAt.isValid() || page.isEmpty()
        || entries.size() != page.size()) {
        error = QStringLiteral("Invalid Loopcellar snapshot manifest/page.");
        return false;
    }

    beginResetModel();
    clearPresets();
    m_snapshotFiles.clear();
    // Errors inside the loop break out rather than return, because the reset that has begun must
    // be closed by endResetModel. Presets read before the error stay in the model although the
    // call returns false.
    for (const QJsonValue& entryValue : entries) {
        const QJsonObject entry = entryValue.toObject();
        const int id = entry.value(QStringLiteral("id")).toInt();
        QJsonObject record;
        for (const QJsonValue& candidate : page) {
            if (candidate.toObject().value(QStringLiteral("id")).toInt() == id) {
                record = candidate.toObject();
                break;
            }
        }
        if (record.isEmpty()) {
            error = QStringLiteral("Snapshot patch is missing from its API page.");
            break;
        }
        const QJsonObject detail =
            QJsonDocument::fromJson(
                readAsset(directory, entry.value(QStringLiteral("detail")).toString(), error))
                .object();
        // Fields from the detail file override those of the page record with the same key, and the
        // rest of the record is kept.
        for (auto it = detail.begin(); it != detail.end(); ++it)
            record.insert(it.key(), it.value());
        // The record reader works on a rapidjson document, so the merged Qt object is written out
        // as text and parsed again.
        const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
        rapidjson::Document document;
        document.Parse(text.constData(), std::size_t(text.size()));
        PatchExtended patchEx;
        // Comparing the ids after parsing catches a detail file that belongs to another preset,
        // since its id would have replaced the one from the page.
        if (detail.isEmpty() || document.HasParseError()
            || parsePatchExtended(patchEx, document, false) < 0 || patchEx.id != id) {
            if (error.isEmpty())
                error = QStringLiteral("Invalid snapshot patch fields.");
            break;
        }
        const QImage image = lcimages::decodeArtwork(
            readAsset(directory, entry.value(QStringLiteral("artwork")).toString(), error));
        const QByteArray preset =
            readAsset(directory, entry.value(QStringLiteral("preset")).toString(), error);
        if (!error.isEmpty() || image.isNull() || preset.isEmpty()) {
            if (error.isEmpty())
                error = QStringLiteral("Invalid snapshot artwork/preset.");
            break;
        }
        // Converted before the copies below are made, so the list entry and the detailed record
        // hold the same plain text.
        patchEx.excerpt = lcimages::htmlToPlainText(patchEx.excerpt);
        patchEx.title = lcimages::htmlToPlainText(patchEx.title);
        patchEx.content = lcimages::htmlToPlainText(patchEx.content);
        // Stores just the Patch part of the record; the content stays in m_patchesEx, as it does
        // for downloaded presets.
        m_patches.push_back(static_cast<const Patch&>(patchEx));
        m_patchesEx[id] = patchEx;
        m_images[id] = image;
        m_thumbnails[id] = thumbnailPixmap(lcimages::thumbnailImage(image));
        m_snapshotFiles[id] = preset;
    }
    // If the manifest has no integer totalItems, the number of page records is used, so a page of
    // 5 reports 5.
    m_snapshotTotal = unsigned(manifest.value(QStringLiteral("totalItems")).toInt(page.size()));
    // Assigned directly because the reset already tells views to count the rows again; setState
    // would announce row changes in the middle of it.
    m_state = STATE_IDLING;
    endResetModel();
    if (!error.isEmpty())
        return false;
    // Published only after a complete load, and before stateChanged, so its receivers can already
    // read both properties.
    QCoreApplication::instance()->setProperty("editorUiFixtureNow", capturedAt);
    QCoreApplication::instance()->setProperty("editorUiSnapshot", manifest.toVariantMap());
    emit stateChanged(STATE_IDLING);
    return true;
}
