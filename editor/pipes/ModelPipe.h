#pragma once

// The framework of the pipe type models. A model lists a pipe type's
// parameters in display order; it holds no copy of the pipe: every operation
// takes the current record and answers a change as an update_t, which the
// pipe properties model applies to the document.

#include "pipes/IModelPipeOwner.h"
#include "pipes/IPipeModelActions.h"
#include "pipes/ParamIndex.h"

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

using midilib::pipe_t;

// The pipe's mappings by target parameter, equal keys in the document's order.
using PipeParamMappings = std::multimap<ParamIndex, midilib::MidiMappings::param_info_t>;

enum ParamFlag : int {
    PARAM_FLAG_NOT_MAPPABLE = 0x01,
    PARAM_FLAG_LIVE_ONLY = 0x02,
    // Carried exactly by the LiveParams: a change may change the rows, and the
    // properties model fetches the live value.
    PARAM_FLAG_INVALIDATES_LAYOUT = 0x04,
    // The value is sent when the editor closes, not while it changes.
    PARAM_FLAG_NO_LIVE_PREVIEW = 0x08,
    PARAM_FLAG_REBUILDS_ROWS = 0x10,
    PARAM_FLAG_DISABLED = 0x20,
    PARAM_FLAG_NOT_JSON_EXPORTABLE = 0x40,
    PARAM_FLAG_CATALOG_PICKER = 0x80,
};

// The change that an edit or an action asks for.
struct update_t
{
    using Pair = std::pair<ParamIndex, unsigned>;

    std::vector<Pair> params; // set in this order
    bool noUndo = false;      // apply without an undo step
    bool rebuildRows = false; // rebuild all rows afterwards
    pipe_t pipe{};            // written by the properties model; models leave it zeroed
    std::function<void(IPipeModelActions&)> action; // run before the pairs are applied

    update_t() = default;
    update_t(std::initializer_list<Pair> pairs) : params(pairs) {}
    explicit update_t(std::vector<Pair> pairs) : params(std::move(pairs)) {}

    // True when there is nothing to store (the action, if any, still runs).
    bool isEmpty() const { return params.empty() || params.front().first == NO_PARAM_INDEX; }

    // Compares everything but the action.
    bool operator==(const update_t& o) const
    {
        return params == o.params && noUndo == o.noUndo && rebuildRows == o.rebuildRows
               && pipe == o.pipe;
    }
    bool operator!=(const update_t& o) const { return !(*this == o); }
};

// The shared update that changes nothing: the single pair (-1, 0).
extern const update_t NO_UPDATE;

// The prerequisites of a parameter and whether its change rebuilds the rows.
struct PipeParamDependencies
{
    QVector<int> prerequisites; // ParamIndex values, without repeats
    bool rebuildsRows = false;

    // Adds a prerequisite unless it is already listed.
    void add(int paramIndex)
    {
        if (!prerequisites.contains(paramIndex))
            prerequisites.append(paramIndex);
    }
    bool operator==(const PipeParamDependencies& o) const
    {
        return prerequisites == o.prerequisites && rebuildsRows == o.rebuildsRows;
    }
};
Q_DECLARE_METATYPE(PipeParamDependencies)

class IParam;

class IModelPipe
{
public:
    virtual ~IModelPipe() = default;
    // Adds parameters whose presence depends on the pipe or on the owner;
    // called once, right after the owner is set.
    virtual void setupParams(const pipe_t& pipe, const PipeParamMappings& mappings) {}
    virtual std::vector<IParam*> getParams() const = 0;
    virtual PipeParamDependencies getParamDependenciesByIndex(const pipe_t& pipe,
                                                              ParamIndex paramIndex) const = 0;
    virtual QStringList getActions() const { return QStringList(); }
    virtual update_t getActionUpdate(const pipe_t& pipe, const QString& action) const
    {
        return NO_UPDATE;
    }
    virtual PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                                       const IParam& param) const = 0;
    // Brings a record that the model's own edits could not have made (one
    // from the hub or an older file) to the one they make, for the JSON
    // forms; answers what changed, for the writer's warnings (empty: nothing).
    virtual QString adjustForExport(pipe_t& pipe) const { return QString(); }
    // The update that stores `value` read from a file: the edit's update,
    // but a parameter that has no meaning in the current state still keeps
    // the value the file holds for it.
    virtual update_t getStoredValueUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const;
};

class IParam
{
public:
    virtual ~IParam() = default;
    virtual QString getName(const pipe_t& pipe) const = 0;
    virtual QString getJsonKey(const pipe_t& pipe) const = 0;
    virtual int getFlags() const = 0;
    virtual int getIndex() const = 0;
    virtual ParamIndex getParamIndex() const = 0;
    virtual QVariant getEditValue(const pipe_t& pipe) const = 0;
    virtual update_t getParamUpdate(const pipe_t& pipe, const QVariant& value) const = 0;
    virtual QVariant getDisplayValue(const pipe_t& pipe) const = 0;
    virtual QVariant getNameValue(const pipe_t& pipe) const = 0;
    virtual QVariant getTooltipValue(const pipe_t& pipe) const = 0;
    virtual bool isLiveOnly() const = 0;
    virtual bool invalidatesLayout() const = 0;
    virtual bool isMappable() const = 0;
    virtual bool isEnabled(const pipe_t& pipe) const = 0;
};

class BaseParam : public IParam
{
public:
    // Answers everything that depends on the pipe for a parameter.
    class IHandler
    {
    public:
        virtual QString getName(const pipe_t& pipe, const IParam& param) const = 0;
        virtual QString getJsonKey(const pipe_t& pipe, const IParam& param) const = 0;
        virtual update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const = 0;
        virtual QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const = 0;
        virtual QVariant getNameValue(const pipe_t& pipe, const IParam& param) const
        {
            return getName(pipe, param);
        }
        virtual QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const
        {
            return QVariant();
        }
        virtual QVariant getEditValue(const pipe_t& pipe, const IParam& param) const = 0;
        virtual bool isEnabled(const pipe_t& pipe, const IParam& param) const { return true; }
        // Whether an update outside the edit value's limits is refused before
        // the handler sees it; the rows that store any number say false.
        virtual bool limitsEdits(const IParam& param) const { return true; }

    protected:
        ~IHandler() = default;
    };

    // `flags` must not hold PARAM_FLAG_INVALIDATES_LAYOUT: that bit belongs to LiveParam.
    BaseParam(int index, int flags, ParamIndex paramIndex, IHandler* handler);

    QString getName(const pipe_t& pipe) const override { return m_handler->getName(pipe, *this); }
    QString getJsonKey(const pipe_t& pipe) const override
    {
        return m_handler->getJsonKey(pipe, *this);
    }
    int getFlags() const override { return m_flags; }
    int getIndex() const override { return m_index; }
    ParamIndex getParamIndex() const override { return m_paramIndex; }
    QVariant getEditValue(const pipe_t& pipe) const override
    {
        return m_handler->getEditValue(pipe, *this);
    }
    // NO_UPDATE for a value outside the edit value's limits (unless the
    // handler takes any number); anything else goes to the handler.
    update_t getParamUpdate(const pipe_t& pipe, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe) const override
    {
        return m_handler->getDisplayValue(pipe, *this);
    }
    QVariant getNameValue(const pipe_t& pipe) const override
    {
        return m_handler->getNameValue(pipe, *this);
    }
    QVariant getTooltipValue(const pipe_t& pipe) const override
    {
        return m_handler->getTooltipValue(pipe, *this);
    }
    bool isLiveOnly() const override { return m_flags & PARAM_FLAG_LIVE_ONLY; }
    bool invalidatesLayout() const override { return m_flags & PARAM_FLAG_INVALIDATES_LAYOUT; }
    bool isMappable() const override
    {
        return m_paramIndex != NO_PARAM_INDEX && !(m_flags & PARAM_FLAG_NOT_MAPPABLE);
    }
    bool isEnabled(const pipe_t& pipe) const override
    {
        return m_handler->isEnabled(pipe, *this) && !(m_flags & PARAM_FLAG_DISABLED);
    }

protected:
    struct LiveTag
    {
    };
    BaseParam(LiveTag, int index, int flags, ParamIndex paramIndex, IHandler* handler);

private:
    int32_t m_index;
    int32_t m_flags;
    ParamIndex m_paramIndex;
    IHandler* m_handler; // not owned
};

// A parameter whose current value the hub reports; the properties model
// stores it each time it rebuilds its rows.
class LiveParam : public BaseParam
{
public:
    // Always carries PARAM_FLAG_INVALIDATES_LAYOUT.
    LiveParam(int index, int flags, ParamIndex paramIndex, IHandler* handler);

    int32_t getLiveValue() const { return m_liveValue; }
    void setLiveValue(int32_t value) { m_liveValue = value; }

private:
    int32_t m_liveValue = 0;
};

// The live parameter behind an IParam, or null.
LiveParam* asLiveParam(IParam* param);
const LiveParam* asLiveParam(const IParam* param);

// The default handler: a note value shown by name gets its number as tooltip.
class BaseParamHandler : public BaseParam::IHandler
{
public:
    QVariant getTooltipValue(const pipe_t& pipe, const IParam& param) const override;

protected:
    ~BaseParamHandler() = default;
};

// The Bypass row of every model.
class BypassHandler : public BaseParam::IHandler
{
public:
    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// One row of a model's parameter table. Name and key may be null when the
// model computes them.
struct ParamDescriptor
{
    int index;
    ParamIndex paramIndex;
    int flags;
    const char* name;
    const char* jsonKey;
    bool live = false; // a LiveParam (and so PARAM_FLAG_INVALIDATES_LAYOUT)
};

class BasePipe : public IModelPipe
{
public:
    BasePipe();
    ~BasePipe() override;
    BasePipe(const BasePipe&) = delete;
    BasePipe& operator=(const BasePipe&) = delete;

    std::vector<IParam*> getParams() const override { return m_params; }
    PipeParamDependencies getParamDependenciesByIndex(const pipe_t& pipe,
                                                      ParamIndex paramIndex) const override;
    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;

    // Takes ownership; index 0 exactly for the Bypass parameter.
    IParam* appendParam(IParam* param);
    IModelPipeOwner* getPipeModel() const;

protected:
    // Appends one parameter per table row, all answered by `handler`.
    void appendParams(const std::vector<ParamDescriptor>& table, BaseParam::IHandler* handler);
    // The parameter with that ParamIndex, or null.
    IParam* findParam(ParamIndex paramIndex) const;

private:
    friend QSharedPointer<BasePipe> createModelPipe(const pipe_t&, IModelPipeOwner*,
                                                    const PipeParamMappings&);

    BypassHandler m_bypassHandler;
    IModelPipeOwner* m_model = nullptr;
    std::vector<IParam*> m_params;
};

// A handler whose names and JSON keys come from the model's parameter table;
// the model writes the dynamic parts by hand. A parameter the table does not
// list is named `unlistedName` (empty, or "Unknown" in some models) and has no key.
class TableParamHandler : public BaseParamHandler
{
public:
    explicit TableParamHandler(std::vector<ParamDescriptor> table, const char* unlistedName = "")
        : m_table(std::move(table)), m_unlistedName(unlistedName)
    {}

    QString getName(const pipe_t& pipe, const IParam& param) const override;
    QString getJsonKey(const pipe_t& pipe, const IParam& param) const override;

    const std::vector<ParamDescriptor>& table() const { return m_table; }

protected:
    ~TableParamHandler() = default;
    // The row of a parameter, matched by ParamIndex and index; null when absent.
    const ParamDescriptor* descriptor(const IParam& param) const;

private:
    std::vector<ParamDescriptor> m_table;
    const char* m_unlistedName; // static text
};

// Bulk actions over a run of boolean parameters with consecutive ParamIndex values.
class InvertablePipe : public BasePipe
{
public:
    QStringList getActions() const override;
    update_t getActionUpdate(const pipe_t& pipe, const QString& action) const override;

    virtual int getFirstInvertableParam() const { return -1; }
    virtual int getLastInvertableParam() const { return -1; }
    virtual bool hasBulkActions() const
    {
        return getFirstInvertableParam() != -1 && getLastInvertableParam() != -1;
    }
};
