/*
 * Lets a test steer a document without a device or a dialog. The test sets answers in public
 * fields, the document calls the overrides, and the test then reads the counters, last arguments
 * and logs. The overrides answer at once and do not judge their arguments. Nothing here resets a
 * count or a log on its own, so a test of one step compares before and after or clears them
 * itself.
 */
#pragma once
// Doubles of the four interfaces that the document consumes.

#include "document/DocumentPrompts.h"
#include "document/IDuplicateCornerCaseHandler.h"
#include "document/IModelDataProvider.h"
#include "document/IPipePropertiesStateStore.h"
#include "pipes/ILiveDeviceInfo.h"

#include <QMap>
#include <QStringList>

// Keeps a state per pipe id and counts what it is asked.
struct FakeStateStore : IPipePropertiesStateStore
{
    QMap<uint8_t, QByteArray> states;
    int serialized = 0;
    int restored = 0;
    int cleared = 0;

    QByteArray serializePipePropertiesState(uint8_t pipeId) override
    {
        ++serialized;
        // An unknown id gives an empty array and is not added to the map, so asking does not
        // change the states.
        return states.value(pipeId);
    }
    void restoreSerializedPipePropertiesState(uint8_t pipeId, const QByteArray& state) override
    {
        ++restored;
        // Replaces any state already kept for this id.
        states.insert(pipeId, state);
    }
    void clearSerializedPipePropertiesState(uint8_t pipeId) override
    {
        // Counted even when the id has no state to remove.
        ++cleared;
        states.remove(pipeId);
    }
};

struct FakeDuplicateHandler : IDuplicateCornerCaseHandler
{
    bool answer = false;
    // Mutable because the interface declares the question const. The two pipe counts below keep
    // the latest question's arguments; asked tells how many there were.
    mutable int asked = 0;
    mutable uint16_t freePipes = 0;
    mutable uint16_t rowPipes = 0;
    bool askForDuplicateResolution(uint16_t free, uint16_t row) const override
    {
        ++asked;
        freePipes = free;
        rowPipes = row;
        return answer;
    }
};

struct FakeLiveDeviceInfo : ILiveDeviceInfo
{
    uint8_t getMaxMicrotunings() const override { return 8; }
    // Eight microtunings are reported above but none can be fetched, so callers have to cope with
    // null for any index.
    const Microtuning* getMicrotuning(uint8_t) const override { return nullptr; }
    uint32_t fetchPipeParam(uint8_t, ParamIndex) override { return 0; }
};

// Answers from its fields and logs the messages it would show.
struct FakeModelDataProvider : IModelDataProvider
{
    QString file;
    // Null until a test sets it. Every preview request gets the same shared model, so a change
    // made through one pointer shows through the others.
    QSharedPointer<PipelineModel> preview;
    mutable QList<int> insertMessages;
    QStringList droppedFiles;

    QString askForPipelineFile() override { return file; }
    QWidget* getParentWidget() override { return nullptr; }
    QSharedPointer<PipelineModel> doInsertPreview(InsertScenario, PipelineAskReason, QIODevice&,
                                                  const QString&, uint16_t, uint16_t,
                                                  const loopcellar::PatchExtended*,
                                                  const QImage&) override
    {
        return preview;
    }
    void handleDroppedPresetFile(const QModelIndex&, const QString& path,
                                 Qt::KeyboardModifiers) override
    {
        droppedFiles << path;
    }
    void showInsertMessageIfNeeded(PipelineModel::InsertResult result) const override
    {
        // Logs each result as its number, in call order, without deciding whether a message is
        // needed.
        insertMessages << result;
    }
};

// Holds the modifiers a test sets, logs the messages and answers the port
// question from its fields.
struct FakePrompts : IDocumentPrompts
{
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QStringList messages; // "title|text"
    bool portAnswer = false;
    uint8_t port = 0;
    QStringList portNames;
    std::array<bool, 16> possiblePorts{};
    // -1 means the question was not asked yet: the current port arrives as an unsigned byte, so a
    // real call stores 0 to 255.
    int portCurrent = -1;

    Qt::KeyboardModifiers keyboardModifiers() const override { return modifiers; }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        // Warnings and critical messages share one list and form, such as "Save|Disk full", so
        // their order is kept but not their severity.
        messages << title + '|' + text;
    }
    void critical(QWidget*, const QString& title, const QString& text) override
    {
        messages << title + '|' + text;
    }
    bool selectPort(QWidget*, const QStringList& names, const std::array<bool, 16>& possible,
                    uint8_t current, uint8_t& chosen) override
    {
        portNames = names;
        possiblePorts = possible;
        portCurrent = current;
        // Written even when the answer is false, so a test can check that a declined choice is not
        // used.
        chosen = port;
        return portAnswer;
    }
};
