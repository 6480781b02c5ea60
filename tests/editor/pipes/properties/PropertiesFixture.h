/*
 * Wires a document, its undo stack and a PipeModel together so that a test can edit pipes through
 * the model and check the result in the document. A test first places a record with add(), then
 * binds the model to the returned id with show(), and only then reads cells or sets data. Edits
 * travel from the model into the document and onto the shared undo stack, where tests compare
 * records, versions and stack positions. The free helpers prepare records, mappings and owners for
 * the same tests.
 */
#pragma once
// A document with a properties model over it, watched by Qt's model tester in
// fatal mode; with an offscreen tree view as the delegate's parent, or with a
// view-less delegate.

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipes/ILiveDeviceInfo.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/document/recording_sync.h"
#include "tests/support/midilib/type_records.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QTreeView>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace properties {

// Takes the degree-to-note factory record and switches only its type. The kind is cut to one byte,
// so 256 would arrive as 0.
inline pipe_t noteLookup(unsigned kind)
{
    pipe_t pipe = MidiPipeFactory::createDegreeToNote();
    midilib::pipeNLUSetType(pipe, static_cast<unsigned char>(kind));
    return pipe;
}

// The owner of a bare model pipe, to list what the properties model should show.
class BareOwner : public IModelPipeOwner
{
public:
    explicit BareOwner(bool delegateParent) : m_delegateParent(delegateParent) {}
    const IPipeNameProvider* getPipeNameProvider() const override { return &m_names; }
    QString catalogParameterName(const pipe_t&) const override { return QStringLiteral("Custom"); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return m_delegateParent; }

private:
    bool m_delegateParent;
    BasePipeNameProvider m_names;
};

// Counts the hub reads of live values.
class CountingLiveInfo : public ILiveDeviceInfo
{
public:
    int fetches = 0;
    uint32_t answer = 5;
    uint8_t getMaxMicrotunings() const override { return 8; }
    const Microtuning* getMicrotuning(uint8_t) const override { return nullptr; }
    // Gives the same answer for whatever pipe and parameter is asked, so a test can change the
    // answer between reads and tell a fresh fetch from a kept value.
    uint32_t fetchPipeParam(uint8_t, ParamIndex) override
    {
        ++fetches;
        return answer;
    }
};

// Packs the arguments into the mapping's bytes. Port 1 with channel 3 gives 0x13 in byte 0, and
// source 2 with mode 1 gives 2 | 32 = 34 in byte 4. A source above 31 would spill into the mode
// bits.
inline midilib::ParamMapping mappingOf(uint8_t pipeId, ParamIndex param, uint8_t port = 0,
                                       uint8_t channel = 0, unsigned source = 0, unsigned mode = 0,
                                       uint8_t low = 0, uint8_t high = 127)
{
    midilib::ParamMapping m = midilib::ParamMapping::fromU64(0);
    m.data[0] = uint8_t(port << 4 | channel);
    m.data[1] = pipeId;
    m.data[2] = low;
    m.data[3] = high;
    m.data[4] = uint8_t(source | mode << 5);
    m.data[5] = uint8_t(param);
    return m;
}

class PropertiesTest : public ::testing::Test
{
protected:
    explicit PropertiesTest(bool withView = true)
        : doc(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr)
    {
        PipeModel::registerMetaTypes();
        if (withView) {
            view = std::make_unique<QTreeView>();
            delegate = new ParamDelegate(view.get()); // owned by the view
            view->setItemDelegate(delegate);
        } else {
            ownDelegate = std::make_unique<JsonParamDelegate>();
            delegate = ownDelegate.get();
        }
        model = std::make_unique<PipeModel>(nullptr, nullptr, nullptr, *delegate, names);
        // Attached before the model is given to a view or shows a pipe, so the tester sees each
        // later reset and row change.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        if (view)
            view->setModel(model.get());
    }
    // The tester goes first so that it does not watch the teardown, and the view lets go of the
    // model before the model is destroyed. The delegate, names and document are members declared
    // earlier, so they outlive the model.
    ~PropertiesTest() override
    {
        tester.reset();
        if (view)
            view->setModel(nullptr);
        model.reset();
    }

    // Adds the record to the document (a modifier after an Input of its own)
    // and answers its pipe id.
    uint8_t add(const pipe_t& pipe)
    {
        if (pipe.isEventSource())
            return doc.getAt(doc.addNewPipe(pipe, QModelIndex(), true));
        // Any other record needs a source in front of it, so this path adds two pipes and only the
        // second one's id is returned.
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        const int row = input.row();
        // The row's column count, used as a column index, addresses the cell just past its last
        // pipe.
        const int column = doc.getTableModel().getColumns(uint16_t(row));
        return doc.getAt(doc.addNewPipe(pipe, doc.index(row, column), true));
    }
    void show(uint8_t pipeId, ILiveDeviceInfo* info = nullptr)
    {
        model->setModelData(pipeId, &doc, info, doc.getMappings().getMappableCount());
    }
    uint16_t map(uint8_t pipeId, ParamIndex param, uint8_t number, unsigned source = 0)
    {
        return doc.map(pipeId, number, mappingOf(pipeId, param, 0, 0, source));
    }
    static void settle() { QCoreApplication::processEvents(); }

    // The ParamIndex of every top-level row, in order.
    QVector<int> shownParams() const
    {
        QVector<int> shown;
        for (int r = 0; r < model->rowCount(); ++r)
            shown << model->index(r, 0).data(PipeModel::ParamIndexRole).toInt();
        return shown;
    }
    // The cell of a parameter's row.
    QModelIndex cell(ParamIndex param, int column) const
    {
        // A parameter without a row gives an invalid index, so callers can test whether it is
        // shown.
        const QModelIndex row = model->findParamByIndex(param);
        return row.isValid() ? row.siblingAtColumn(column) : QModelIndex();
    }

    // The order matters: the document's constructor takes the stack and the sync object, so both
    // stand before it and are destroyed after it.
    QUndoStack stack;
    RecordingSync sync;
    PipelineModel doc;
    BasePipeNameProvider names;
    std::unique_ptr<QTreeView> view;
    std::unique_ptr<JsonParamDelegate> ownDelegate;
    ParamDelegate* delegate = nullptr;
    std::unique_ptr<PipeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

class ViewlessPropertiesTest : public PropertiesTest
{
protected:
    ViewlessPropertiesTest() : PropertiesTest(false) {}
};

} // namespace properties
