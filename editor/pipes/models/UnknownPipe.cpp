/*
 * Gives a pipe without a known model one fixed row that can be shown but not edited. The row's
 * parameter is its own handler, so it needs nothing from the pipe.
 */
#include "pipes/models/UnknownPipe.h"

namespace {

class UnknownParam : public BaseParamHandler, public BaseParam
{
public:
    // BaseParamHandler is listed first among the bases and is therefore already constructed when
    // BaseParam receives `this` as its handler.
    UnknownParam() : BaseParam(1, 0, NO_PARAM_INDEX, this) {}

    QString getName(const pipe_t&, const IParam&) const override
    {
        return QStringLiteral("Unknown");
    }
    QString getJsonKey(const pipe_t&, const IParam&) const override { return QString(); }
    update_t getParamUpdate(const pipe_t&, const IParam&, const QVariant&) const override
    {
        // Whatever value is offered, the answer is no update.
        return NO_UPDATE;
    }
    QVariant getDisplayValue(const pipe_t&, const IParam&) const override
    {
        return QStringLiteral("pipe");
    }
    QVariant getEditValue(const pipe_t&, const IParam&) const override { return QVariant(); }

    // One object is both parameter and handler; the IParam names win.
    using BaseParam::getDisplayValue;
    using BaseParam::getEditValue;
    using BaseParam::getJsonKey;
    using BaseParam::getName;
    using BaseParam::getParamUpdate;
    using BaseParam::getTooltipValue;
};

} // namespace

UnknownPipe::UnknownPipe() { appendParam(new UnknownParam()); }
