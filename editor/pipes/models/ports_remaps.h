#pragma once

// The models of the pipes that meet the hub's ports, Input (1) and Output (2),
// and of the three remaps: Note Remap (3), Channel Remap (7), CC Remap (18).

#include "pipes/ModelPipe.h"

// A port pipe: the port row, and a "Name" button whose update carries no value
// but asks the properties model to edit the port's name.
class IOPipe : public BasePipe, public TableParamHandler
{
public:
    // The id that IPipeModelActions::editPortName takes: inputs 0-15, outputs 16-31.
    virtual unsigned char getPortNameId(const pipe_t& pipe) const = 0;

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

protected:
    explicit IOPipe(bool input);
    uint8_t port(const pipe_t& pipe) const;

private:
    bool m_input;
};

class InputPipe : public IOPipe
{
public:
    InputPipe() : IOPipe(true) {}
    unsigned char getPortNameId(const pipe_t& pipe) const override;
};

class OutputPipe : public IOPipe
{
public:
    OutputPipe() : IOPipe(false) {}
    unsigned char getPortNameId(const pipe_t& pipe) const override;
};

// In Low, In High, Out Low, Out High of notes, channels or controllers.
class RemapPipe : public BasePipe, public TableParamHandler
{
public:
    enum Kind : int32_t { Notes = 0, Channels = 1, Controllers = 2 };
    explicit RemapPipe(int kind);

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    // The entries take any number: the setters store the bits the record has.
    bool limitsEdits(const IParam&) const override { return false; }

private:
    // The stored entry of a row, or -1 for a ParamIndex outside 1..4.
    int32_t entry(const pipe_t& pipe, ParamIndex paramIndex) const;

    int32_t m_kind;
};
