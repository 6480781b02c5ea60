/*
 * Declares three pipe models with a common division of work: one method reads a stored pipe into
 * an editor value, one gives what is shown, and one turns an edited value into an update. The
 * overrides are const and take the pipe as an argument, so an edit is returned to the caller, not
 * applied.
 */
#pragma once

// The models of Transpose (5), Velocity Amp (6) and Harmonizer (10).

#include "pipes/models/SingleParamPipe.h"

class TransposePipe : public SingleParamPipe
{
public:
    TransposePipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// The amplification as a percentage of the 16-bit factor (256 is 100 %).
class VelocityAmpPipe : public SingleParamPipe
{
public:
    VelocityAmpPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// Has several rows, so it combines the plain pipe base with a row table.
class HarmonizerPipe : public BasePipe, public TableParamHandler
{
public:
    HarmonizerPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
