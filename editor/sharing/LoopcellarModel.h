#pragma once

#include "sharing/LoopcellarMetaTypes.h"
#include "sharing/loopcellar/Client.h"

#include <QAbstractItemModel>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <map>
#include <vector>

class AsyncTaskManager;
class IAsyncTask;
class LoopcellarFileMimeData;

// The shared presets found so far as a flat list, plus at most one last row
// for a running request (busy) or a failure that a click retries. Every
// network request runs as a background task on the model's own runner.
class LoopcellarModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum State {
        STATE_NONE = 0,
        STATE_INITIALIZING = 1,
        STATE_INITIALIZING_ERROR = 2,
        STATE_INITIALIZING_DONE = 3,
        STATE_QUERYING = 4,
        STATE_QUERYING_MORE = 5,
        STATE_QUERYING_ERROR = 6,
        STATE_IDLING = 7,
    };
    Q_ENUM(State)
    enum Type { TYPE_ITEM = 0, TYPE_BUSY_INDICATOR = 1, TYPE_QUERYING_ERROR = 2 };
    enum Role {
        ROLE_TITLE = Qt::UserRole,
        ROLE_EXCERPT,
        ROLE_DESCRIPTION,
        ROLE_IMAGE,
        ROLE_THUMBNAIL,
        ROLE_TYPE,
        ROLE_TAG,
        ROLE_NUM_TAGS,
        ROLE_AUTHOR,
        ROLE_PATCH,
        ROLE_PATCH_EX,
        ROLE_TOTAL_ITEMS,
    };

    explicit LoopcellarModel(QObject* parent = nullptr);
    ~LoopcellarModel() override;

    static bool shouldShowBusyIndicatorForState(State state);
    static bool shouldShowRetryErrorForState(State state);
    // The 80 x 80 thumbnail at device pixel ratio 2 of a thumbnail image.
    static QPixmap thumbnailPixmap(const QImage& thumbnail);

    void init(const char* caPath);
    State getState() const { return m_state; }
    int getLastError() const { return m_lastError; }
    void setDefaultParams(const loopcellar::QueryParams& params) { m_params = params; }
    const loopcellar::QueryParams& params() const { return m_params; }
    void startQuery(const loopcellar::QueryParams& params);
    void setQuery(loopcellar::Query query);
    void downloadPatch(const QPersistentModelIndex& index);
    // For the process's end: the running request's connection is shut (it
    // ends at once, as a failure), the queued ones are dropped, later ones
    // fail unsent, and the model reports no result any more: nothing is left
    // to wait for, and no failure box comes up while the process ends.
    void stopRequests();
    // Owned by the caller; null when nothing can be downloaded.
    LoopcellarFileMimeData* downloadPatchAsMimeData(const QPersistentModelIndex& index);
    bool loadUiSnapshot(const QString& directory, QString& error);
    bool isTemporaryIndex(const QModelIndex& index) const;
    bool isUiTestMode() const { return m_uiTestMode; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void fetchMore(const QModelIndex& parent) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void stateChanged(LoopcellarModel::State state);
    void progressIndicatorUpdated(char progress);
    void fileDownloaded(const QPersistentModelIndex& index, loopcellar::result_t code,
                        const loopcellar::PatchExtended& patchEx, const QByteArray& data);

private slots:
    void onClientInitialized(IAsyncTask* task);
    void onPageFetched(IAsyncTask* task);
    void onPatchDownloaded(IAsyncTask* task);
    void animate();

private:
    void setState(State state);
    void clearPresets();
    const loopcellar::Patch* patchAt(const QModelIndex& index) const;

    QTimer m_timer;
    State m_state = STATE_NONE;
    bool m_uiTestMode = false;
    bool m_stopped = false;
    std::map<int, QByteArray> m_snapshotFiles;
    unsigned m_snapshotTotal = 0;
    loopcellar::Client m_client;
    int m_platformId = 0;
    int m_lastError = -1;
    loopcellar::QueryParams m_params;
    // Owned by the running page task while it loads; the model reads its
    // paging from the last finished task instead.
    loopcellar::Query m_query;
    bool m_hasMore = false;
    uint64_t m_totalItems = 0;
    std::vector<loopcellar::Patch> m_patches;
    std::map<int, loopcellar::PatchExtended> m_patchesEx;
    std::map<int, QImage> m_images;
    std::map<int, QPixmap> m_thumbnails;
    AsyncTaskManager* m_taskManager;
    char m_progressChar = '-';
};
