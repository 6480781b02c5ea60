#pragma once

#include "online/tasks/IAsyncTask.h"
#include "sharing/loopcellar/Client.h"

#include <QByteArray>
#include <QImage>
#include <QPersistentModelIndex>

#include <map>
#include <string>
#include <vector>

class LoopcellarFileMimeData;

// The shared-preset model's background requests. Each runs on a pool thread
// through the model's task runner; the model reads the results in its slot
// on the GUI thread.

class InitLCClientTask : public IAsyncTask
{
    Q_OBJECT
public:
    InitLCClientTask(loopcellar::Client& client, const char* caPath);
    void exec() override;
    int getResult() const { return m_result; }

private:
    loopcellar::Client& m_client;
    std::string m_caPath;
    int m_result = -1;
};

// One page of the query, with its artwork decoded and thumbnailed. Images
// stay QImages here; the model makes the pixmaps on the GUI thread.
class FetchLCPatchPageTask : public IAsyncTask
{
    Q_OBJECT
public:
    FetchLCPatchPageTask(const loopcellar::Client& client, loopcellar::Query& query);
    void exec() override;

    const std::vector<loopcellar::Patch>& getResults(int& result) const;
    const std::map<int, QImage>& getImages() const { return m_images; }
    const std::map<int, QImage>& getThumbnails() const { return m_thumbnails; }
    // The query's paging after this page, taken on the pool thread: the
    // model never reads the query itself while a page may be loading.
    bool hasMore() const { return m_hasMore; }
    uint64_t totalItemCount() const { return m_totalItems; }

private:
    const loopcellar::Client& m_client;
    loopcellar::Query& m_query;
    int m_result = -1;
    bool m_hasMore = false;
    uint64_t m_totalItems = 0;
    std::vector<loopcellar::Patch> m_patches;
    std::map<int, QImage> m_images;
    std::map<int, QImage> m_thumbnails;
};

// The full record and the first file of one preset. The records are copied
// in on the GUI thread when the task is made, so the pool thread never reads
// the model. With drag data the task completes it: when the download ends,
// or with the failure when it stops early, or, if it never ran, when it is
// deleted.
class FetchLCPatchTask : public IAsyncTask
{
    Q_OBJECT
public:
    FetchLCPatchTask(const loopcellar::Client& client, const QPersistentModelIndex& index,
                     const loopcellar::Patch& patch, const loopcellar::PatchExtended* cached,
                     LoopcellarFileMimeData* dragData);
    ~FetchLCPatchTask() override;
    void exec() override;

    // Code used for drag data whose task was dropped before it ran.
    static constexpr int RESULT_DROPPED = -100;

    const QPersistentModelIndex& index() const { return m_index; }
    int result() const { return m_result; }
    const loopcellar::PatchExtended& patchEx() const { return m_patchEx; }
    const QByteArray& file() const { return m_file; }
    bool hadDragData() const { return m_hadDragData; }

private:
    void completeDragData();

    const loopcellar::Client& m_client;
    QPersistentModelIndex m_index;
    loopcellar::Patch m_patch;
    bool m_cached = false;
    loopcellar::PatchExtended m_patchEx;
    int m_result = -1;
    QByteArray m_file;
    LoopcellarFileMimeData* m_dragData = nullptr; // null once completed
    bool m_hadDragData = false;
};
