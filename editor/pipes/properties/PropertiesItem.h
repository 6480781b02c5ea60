#pragma once

// The rows of the pipe properties model: a header item as the root, one
// parameter item per shown parameter, and under each of them one mapping item
// per MIDI mapping that targets the parameter.

#include "pipes/ModelPipe.h"

#include "pipe_library/midi_mappings.h"

#include <QList>
#include <QMetaType>
#include <QVariant>

class PipeModel;
class PipelineModel;

Q_DECLARE_METATYPE(midilib::MidiMappings::param_info_t)

// What an item's data is asked for.
enum DataType : int {
    DATA_DISPLAY = 0,
    DATA_EDIT = 1,
    DATA_TOOLTIP = 2,
    DATA_LIVE_ONLY = 3,
    DATA_FLAGS = 4,
    DATA_DEPENDENCIES = 5,
};

class IPropertiesItem
{
public:
    enum ItemType : int { HEADER_ITEM = 0, PARAM_ITEM = 1, MAPPING_ITEM = 2 };

    virtual ~IPropertiesItem() = default;
    virtual void insertChild(int position, IPropertiesItem* item) = 0;
    virtual void prependChild(IPropertiesItem* item) = 0;
    virtual void appendChild(IPropertiesItem* item) = 0;
    // Takes the child out without deleting it.
    virtual void removeChild(IPropertiesItem* item) = 0;
    // Deletes every child.
    virtual void removeChildren() = 0;
    virtual IPropertiesItem* child(int row) const = 0;
    virtual IPropertiesItem* parent() const = 0;
    virtual QVariant data(const PipeModel& model, unsigned long column, DataType type) const = 0;
    virtual update_t getParamUpdate(const pipe_t& pipe, const QVariant& value) const = 0;
    virtual int childCount() const = 0;
    virtual int columnCount() const = 0;
    // The position in the parent's list; 0 without parent, -1 when not listed.
    virtual int row() const = 0;
    virtual int itemType() const = 0;
};

class BaseItem : public IPropertiesItem
{
public:
    explicit BaseItem(IPropertiesItem* parent) : m_parent(parent) {}
    ~BaseItem() override;
    BaseItem(const BaseItem&) = delete;
    BaseItem& operator=(const BaseItem&) = delete;

    void insertChild(int position, IPropertiesItem* item) override;
    void prependChild(IPropertiesItem* item) override { m_children.prepend(item); }
    void appendChild(IPropertiesItem* item) override { m_children.append(item); }
    void removeChild(IPropertiesItem* item) override { m_children.removeOne(item); }
    void removeChildren() override;
    IPropertiesItem* child(int row) const override { return m_children.value(row, nullptr); }
    IPropertiesItem* parent() const override { return m_parent; }
    update_t getParamUpdate(const pipe_t& pipe, const QVariant& value) const override;
    int childCount() const override { return m_children.size(); }
    int columnCount() const override { return 3; }
    int row() const override;

protected:
    QList<IPropertiesItem*> m_children;

private:
    IPropertiesItem* m_parent;
};

// The root: the column titles.
class HeaderItem : public BaseItem
{
public:
    HeaderItem() : BaseItem(nullptr) {}
    QVariant data(const PipeModel& model, unsigned long column, DataType type) const override;
    int itemType() const override { return HEADER_ITEM; }
};

class ParamItem : public BaseItem
{
public:
    // `pipe` is the model's current record, read at every question.
    ParamItem(const IParam& param, const IModelPipe& modelPipe, IPropertiesItem* parent,
              const pipe_t& pipe)
        : BaseItem(parent), m_param(param), m_modelPipe(modelPipe), m_pipe(pipe)
    {}

    const IParam& getInfo() const { return m_param; }
    void setBeingMapped(bool beingMapped) { m_beingMapped = beingMapped; }
    bool isBeingMapped() const { return m_beingMapped; }

    QVariant data(const PipeModel& model, unsigned long column, DataType type) const override;
    update_t getParamUpdate(const pipe_t& pipe, const QVariant& value) const override
    {
        return m_param.getParamUpdate(pipe, value);
    }
    int itemType() const override { return PARAM_ITEM; }

private:
    const IParam& m_param;
    const IModelPipe& m_modelPipe;
    const pipe_t& m_pipe;
    bool m_beingMapped = false;
};

class MappingItem : public BaseItem
{
public:
    MappingItem(const midilib::MidiMappings::param_info_t& info, PipelineModel* document,
                ParamItem* parent)
        : BaseItem(parent), m_info(info), m_document(document)
    {}

    const midilib::MidiMappings::param_info_t& getInfo() const { return m_info; }
    void setInfo(const midilib::MidiMappings::param_info_t& info) { m_info = info; }
    // Removes the mapping from the document.
    void unmap();

    // The same texts for every data type; none in the Map column.
    QVariant data(const PipeModel& model, unsigned long column, DataType type) const override;
    int itemType() const override { return MAPPING_ITEM; }

private:
    midilib::MidiMappings::param_info_t m_info;
    PipelineModel* m_document;
};
