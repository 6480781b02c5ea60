#pragma once
// One preset laid out as a grid: a row per pipeline (column 0 its event
// source, each further column one next-pipe link) and a row per comment,
// ordered by a 16-bit key. All structural edits of the store go through the
// grid's builder.

#include "device/annotations.h"
#include "document/PipeRecordUpgrade.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

#include <QDataStream>
#include <QList>
#include <QPair>
#include <QString>

#include <vector>

#include <cstdint>
#include <map>
#include <vector>

class MidiPipelineTableModel
{
public:
    enum RowType : int { ROW_PIPELINE = 0, ROW_COMMENT = 1 };

    class IListener
    {
    public:
        virtual void pipeSelectionChanged(uint16_t row, uint16_t column) = 0;
        virtual void pipeChangedAt(uint16_t row, uint16_t column) = 0;
        virtual void pipeRemovedAt(uint16_t row, uint16_t column) = 0;

    protected:
        ~IListener() = default;
    };

    // The listener of a scratch grid on which a change is only tried out.
    class NoopPreviewListener : public IListener
    {
    public:
        void pipeSelectionChanged(uint16_t, uint16_t) override {}
        void pipeChangedAt(uint16_t, uint16_t) override {}
        void pipeRemovedAt(uint16_t, uint16_t) override {}
    };

    struct RowItem
    {
        RowType m_type;
        uint16_t m_row;
        uint16_t m_columns;
        uint8_t m_port;
        uint8_t m_pipe;
        uint16_t m_sortKey;
    };

    using MappingList = QList<QPair<midilib::ParamMapping, uint8_t>>;
    // A binary preset's file pipe numbers and moved parameters, from the
    // grid block to the mapping block.
    using PipeIdMap = std::map<uint8_t, uint8_t>;
    using ParamIndexMap =
        std::map<std::pair<uint8_t, midilib::ParamIndex>, std::pair<uint8_t, midilib::ParamIndex>>;

    MidiPipelineTableModel();

    void init(midilib::MidiPipes* pipes, midilib::MidiMappings* mappings, IListener* listener);
    bool clear();
    // Brackets nest: the store stays in a bracket until the outermost end,
    // and its listener hears every begin and end.
    void beginChanges();
    void endChanges();

    uint16_t getRowCount() const { return static_cast<uint16_t>(m_rows.size()); }
    uint16_t getColumnCount() const;
    // The column count once one more pipe stands in the row.
    uint16_t getColumnCountAfterInsert(uint16_t row) const;
    uint16_t getColumns(uint16_t row) const;
    int getRowType(uint16_t row) const;
    uint16_t getSortOrderByRow(uint16_t row) const;
    uint8_t getAt(uint16_t row, uint16_t column) const;
    bool getIndex(uint16_t& row, uint16_t& column, uint8_t pipe) const;
    const midilib::pipe_t& getPipe(uint8_t pipe) const { return m_pipes->at(pipe); }
    uint8_t getLeftPipe(uint8_t pipe) const { return m_builder.getLeftPipe(pipe, 255); }
    bool findPipeByType(uint16_t& column, uint16_t row, midilib::PipeType type) const;
    uint16_t getUsedPipeCount() const { return m_builder.getUsedPipeCount(); }
    MappingList getPipeMappings(uint8_t pipe) const;
    const RowItem* rowItem(uint16_t row) const
    {
        return row < m_rows.size() ? &m_rows[row] : nullptr;
    }

    // Puts a modifier into the first pipeline row at or below `row`, no
    // further right than the row's end; its id, 0 when the store cannot
    // take it there (column 0, no such row, behind an Output, an Output in
    // front of a pipe, no free entry).
    uint8_t insert(uint16_t row, uint16_t column, const midilib::pipe_t& pipe, bool notify);
    bool canInsert(uint16_t row, uint16_t column, const midilib::pipe_t& pipe) const;
    bool remove(uint16_t row, uint16_t column);
    uint8_t insertNewPipeline(uint8_t after, midilib::PipeType type, bool bypass,
                              const uint8_t (&params)[10]);
    bool moveRow(int src, int dst);
    bool doMoveAndNormalize(uint8_t pipe, int src, int dst);
    // A store from outside (a hub's download) may have gaps or repeats in
    // its sort orders (0 and 5), which row moves, undo and the file writer
    // do not expect: renumbers them 0..n-1 along the rows, the comments
    // keeping their places. True when it changed anything.
    bool normalizeSortOrders();
    // The pipeline row keys (sort order * 256 + 255, ascending) of the last
    // store from outside whose orders had gaps (a download, a file), empty
    // when they had none: comments keyed along those orders are placed with
    // placeComments.
    const std::vector<uint16_t>& sourceKeys() const { return m_sourceKeys; }
    void forgetSourceKeys() { m_sourceKeys.clear(); }
    // The comments renumbered so that each stands among the rows as it
    // stood among pipelines of those keys.
    static Annotations placeComments(const Annotations& comments,
                                     const std::vector<uint16_t>& pipelineKeys);
    void setSortOrder(uint8_t pipe, uint8_t order);
    void setInputSource(uint8_t input, uint8_t source);
    void setPipe(uint8_t pipe, const midilib::pipe_t& record) { m_builder.setPipe(pipe, record); }
    void setPipeParam(uint8_t pipe, midilib::ParamIndex param, uint32_t value);
    void increaseRowColumns(uint16_t row);
    void decreaseRowColumns(uint16_t row);
    // After records were written straight into the store (a device's
    // change): the links may have changed too.
    void updateVPG()
    {
        m_pipes->linksChanged();
        m_builder.calcVPG();
    }
    void analyze();

    void setAnnotationSizeLimit(size_t limit) { m_annotationSizeLimit = limit; }
    size_t getAnnotationSizeLimit() const { return m_annotationSizeLimit; }
    void setAnnotations(const Annotations& annotations);
    const Annotations& getAnnotations() const { return m_annotations; }
    uint16_t getAnnotationSortOrderByRow(uint16_t row) const;
    QString getAnnotationByRow(uint16_t row) const;
    QString getAnnotationBySortOrder(uint16_t key) const { return m_annotations.text(key); }
    bool setAnnotation(uint16_t key, const QString& text);
    size_t getRemainingAnnotationSpace(int row) const;

    bool isPortUsed(uint8_t port) const;
    void getPossibleInputPorts(bool* out, uint16_t row) const;
    void getPossibleOutputPorts(bool* out, uint16_t row) const;
    void getPossibleOutputPorts(bool* out, uint8_t inputPort) const;
    bool canAddOutputPort(uint8_t port, uint8_t row) const;
    bool getSuggestedOutputPort(uint8_t& out, uint8_t port, uint16_t row) const;
    bool canAddModifiersAndOutputs() const;

    // Maps every (mapping, number) pair to the pipe; false when the table
    // refused any.
    bool addMappings(uint8_t pipe, const MappingList& mappings);

    // The grid and mapping blocks of a binary preset (also the backup file's),
    // `save` with the pipe records of file version `version`. The readers
    // leave an empty store on failure; hand them a scratch store.
    bool save(QDataStream& out, uint16_t version = WIDE_RECORDS_SINCE) const;
    bool load(PipeIdMap& pipeIdMap, ParamIndexMap& paramIndexMap, QDataStream& in,
              uint16_t version);
    // Why the last `load` refused the grid block (the stream's status tells
    // a truncation), and the verifier's code for READ_UNVERIFIED.
    enum ReadFault : int { READ_MALFORMED = 0, READ_PIPE_BEHIND_OUTPUT = 1, READ_UNVERIFIED = 2 };
    ReadFault readFault() const { return m_readFault; }
    int readVerifyCode() const { return m_readVerifyCode; }
    bool loadMappings(QDataStream& in, uint16_t version, const PipeIdMap& pipeIdMap,
                      const ParamIndexMap& paramIndexMap);

    IListener* listener() const { return m_listener; }
    midilib::MidiPipes* pipes() const { return m_pipes; }
    midilib::MidiMappings* mappings() const { return m_mappings; }
    midilib::MidiPipelineBuilder& builder() { return m_builder; }
    const midilib::MidiPipelineBuilder& builder() const { return m_builder; }
    midilib::MidiPipeline& pipeline() { return m_pipeline; }

private:
    // The pipe after `pipe` in its row: 0 at the end, and also where a store
    // read from outside links into an empty slot or into another pipeline's
    // event source (which has a row of its own). Walks are bounded by the
    // store's size, so a cycle cannot hang them.
    uint8_t nextInRow(uint8_t pipe) const;
    // The pipe a modifier for the cell goes behind, `row` moved to the
    // pipeline row it lands in; 0 when there is none.
    uint8_t insertionPoint(uint16_t& row, uint16_t column) const;
    uint16_t chainLength(uint8_t pipe) const;
    uint8_t walk(uint8_t pipe, uint16_t links) const;
    // The pipes from `pipe` to its row's end, by column: the walk of the row
    // asked for last is kept while the store's links stay as they were
    // (MidiPipes::getLinkGeneration), so an edit or undo on one pipe of a
    // long row does not walk the row again.
    const std::vector<uint8_t>& rowFrom(uint8_t pipe) const;
    // After an insertion or removal at `column` of the row walked from
    // `head` at generation `walked`: the kept walk follows the change when
    // nothing walked again in between and the links around the change are
    // as expected, else it is dropped.
    void keptRowInserted(uint8_t head, uint16_t column, uint8_t pipe, unsigned walked) const;
    void keptRowRemoved(uint8_t head, uint16_t column, unsigned walked) const;
    uint8_t rowPipe(uint16_t row) const;
    bool readRows(PipeIdMap& pipeIdMap, ParamIndexMap& paramIndexMap, QDataStream& in,
                  uint16_t version);
    bool readMappings(QDataStream& in, uint16_t version, const PipeIdMap& pipeIdMap,
                      const ParamIndexMap& paramIndexMap);
    void emptyAfterFailedRead();

    midilib::MidiPipes* m_pipes = nullptr;
    midilib::MidiMappings* m_mappings = nullptr;
    IListener* m_listener = nullptr;
    midilib::MidiPipeline m_pipeline;
    midilib::MidiPipelineBuilder m_builder;
    uint16_t m_maxColumns = 0;
    mutable std::vector<uint8_t> m_keptRow;
    mutable uint8_t m_keptRowHead = 0;
    mutable unsigned m_keptRowGeneration = 0;
    Annotations m_annotations;
    size_t m_annotationSizeLimit = 0;
    std::vector<RowItem> m_rows;
    int m_changeDepth = 0;
    ReadFault m_readFault = READ_MALFORMED;
    std::vector<uint16_t> m_sourceKeys;
    int m_readVerifyCode = 0;
};
