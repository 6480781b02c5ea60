#pragma once

// The models of the note-lookup pipes: Scale Remap (11, and 38 sub-type 0),
// Note to Degree (38 sub-type 1) and Degree to Note (38 sub-type 2). Each
// keeps a map of 16 four-bit entries in the record; 15 is Off.

#include "pipes/ModelPipe.h"

#include "pipe_library/scale.h"

#include <QJsonObject>

class ScaleRemapPipe : public BasePipe, public TableParamHandler
{
public:
    ScaleRemapPipe();

    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
};

class NoteToDegreePipe : public BasePipe, public TableParamHandler
{
public:
    NoteToDegreePipe();

    QStringList getActions() const override;
    update_t getActionUpdate(const pipe_t& pipe, const QString& action) const override;
    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;

    // The number of map entries in use: one per semitone here.
    virtual unsigned getInputDegreeCount(const pipe_t& pipe) const;
    // The kind of built-in key the map is compared with.
    virtual midilib::scale_type_e getScaleType() const;
    // The largest value an entry can hold: the degree count - 1 here.
    virtual int getDegreeMaximum(const pipe_t& pipe) const;

    // {"subtract": [{"param": "degreeCount"}, 1]}, published as the entries' maximum.
    static QJsonObject degreeMaximumExpression();

protected:
    // The name of the built-in scale the map holds, or "Custom".
    QString presetText(const pipe_t& pipe) const;
};

class DegreeToNotePipe : public NoteToDegreePipe
{
public:
    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    QVariant getNameValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;

    unsigned getInputDegreeCount(const pipe_t& pipe) const override;
    midilib::scale_type_e getScaleType() const override;
    int getDegreeMaximum(const pipe_t& pipe) const override;
};
