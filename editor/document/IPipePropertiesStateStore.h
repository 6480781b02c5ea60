#pragma once
// Per-pipe view state of the properties view (which rows are expanded); the
// main window implements it. The add and remove commands take a pipe's state
// when it leaves the document and give it back when undo or redo returns it.

#include <QByteArray>

#include <cstdint>

class IPipePropertiesStateStore
{
public:
    virtual ~IPipePropertiesStateStore() = default;

    virtual QByteArray serializePipePropertiesState(uint8_t pipeId) = 0;
    virtual void restoreSerializedPipePropertiesState(uint8_t pipeId, const QByteArray& state) = 0;
    virtual void clearSerializedPipePropertiesState(uint8_t pipeId) = 0;
};
