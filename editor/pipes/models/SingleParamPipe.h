#pragma once

#include "pipes/ModelPipe.h"

// A model of one parameter after Bypass. It does not look at the asking
// parameter: every operation answers for its one row, and an update's pair
// carries the asking parameter's ParamIndex.
class SingleParamPipe : public BasePipe, public TableParamHandler
{
public:
    QString getName(const pipe_t&, const IParam&) const override
    {
        return QString::fromUtf8(table().front().name);
    }
    QString getJsonKey(const pipe_t&, const IParam&) const override
    {
        return QString::fromUtf8(table().front().jsonKey);
    }

protected:
    explicit SingleParamPipe(const ParamDescriptor& row) : TableParamHandler({row})
    {
        appendParams(table(), this);
    }
};
