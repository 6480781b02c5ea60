/*
 * Presents a store of linked MIDI pipes as a table, with one row per pipeline or comment and one
 * column per pipe in a chain. The pipe store and the annotations hold the data; m_rows is a sorted
 * index over both, which analyze rebuilds. Edits go through the builder, after which either
 * analyze runs or the row's column count is adjusted in place. init must come first, since the
 * other methods use the stores it sets. Binary presets are read in two steps on one stream: load
 * builds the pipes and fills two maps, then loadMappings uses these maps to attach the parameter
 * mappings.
 */
#include "document/MidiPipelineTableModel.h"

#include "document/PipeRecordUpgrade.h"

#include "foundation/EditorApp.h"
#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QMap>

#include <algorithm>

using midilib::MidiMappings;
using midilib::MidiPipeline;
using midilib::MidiPipelineBuilder;
using midilib::MidiPipes;
using midilib::pipe_t;

namespace {
constexpr char COMPONENT[] = "MidiPipelineTableModel";
// Answers for a row that has no sort key. It is also larger than the start key of any pipeline,
// which doMoveAndNormalize uses to mean "behind the last one".
constexpr uint16_t NO_KEY = 0xFFFF;
}

MidiPipelineTableModel::MidiPipelineTableModel() = default;

void MidiPipelineTableModel::init(MidiPipes* pipes, MidiMappings* mappings, IListener* listener)
{
    m_pipes = pipes;
    m_mappings = mappings;
    m_listener = listener;
    // The kept row is recognised by head and link generation alone, and another store could show
    // the same pair, so it is dropped when the stores change.
    m_keptRow.clear();
    MidiPipeline::load(m_pipeline, pipes, mappings, nullptr, nullptr);
    MidiPipelineBuilder::load(m_builder, pipes);
    if (mappings)
        mappings->setBuilder(&m_builder);
    analyze();
}

// Empties pipes, mappings and comments. No analyze is needed, since the row list is emptied here
// too.
bool MidiPipelineTableModel::clear()
{
    m_rows.clear();
    m_maxColumns = 0;
    if (m_mappings)
        m_mappings->clear();
    m_annotations.clear();
    return MidiPipelineBuilder::initializeNew(m_builder, m_pipes);
}

// Brackets may nest: each call needs its own endChanges, and m_changeDepth tells an inner end from
// the outermost one.
void MidiPipelineTableModel::beginChanges()
{
    ++m_changeDepth;
    m_pipes->beginChanges();
}

void MidiPipelineTableModel::endChanges()
{
    if (m_changeDepth > 0)
        --m_changeDepth;
    m_pipes->endChanges();
    // A store that keeps a flag rather than a depth leaves its bracket at an
    // inner end; re-open it without telling the listener again.
    if (m_changeDepth > 0 && !m_pipes->isChanging()) {
        // The listener is detached only for the re-opening call and put back at once; otherwise it
        // would see a second start within one change.
        MidiPipes::IListener* listener = m_pipes->getListener();
        m_pipes->setListener(nullptr);
        m_pipes->beginChanges();
        m_pipes->setListener(listener);
    }
}

// Rows and cells ---------------------------------------------------------------

uint8_t MidiPipelineTableModel::nextInRow(uint8_t pipe) const
{
    // A row ends at link 0, at a link past the store, at an empty record, or at an event source,
    // because an event source begins a row of its own.
    const unsigned next = m_pipes->at(pipe).getNext();
    if (next == 0 || next >= m_pipes->getCount())
        return 0;
    const pipe_t& p = m_pipes->at(static_cast<uint8_t>(next));
    return p.isEmpty() || p.isEventSource() ? 0 : static_cast<uint8_t>(next);
}

uint16_t MidiPipelineTableModel::chainLength(uint8_t pipe) const
{
    uint16_t count = 0;
    // The store's size caps the count, so links that form a loop cannot keep this running forever.
    const unsigned limit = m_pipes->getCount();
    for (uint8_t index = pipe; index != 0 && count < limit; index = nextInRow(index))
        ++count;
    return count;
}

// Gives the pipe that many links to the right of the given one, 0 links being the pipe itself. The
// answer is 0 past the end of the row.
uint8_t MidiPipelineTableModel::walk(uint8_t pipe, uint16_t links) const
{
    if (pipe == 0)
        return 0;
    const std::vector<uint8_t>& row = rowFrom(pipe);
    return links < row.size() ? row[links] : 0;
}

// Returns the pipes of a row from left to right, walking the links only when the head or the
// store's link generation differs from the last call. Reading a row cell by cell thus costs one
// walk. The reference is to the single kept row: a call for another head, or an edit, changes what
// it shows, so use it at once.
const std::vector<uint8_t>& MidiPipelineTableModel::rowFrom(uint8_t pipe) const
{
    const unsigned generation = m_pipes->getLinkGeneration();
    if (pipe == m_keptRowHead && generation == m_keptRowGeneration && !m_keptRow.empty())
        return m_keptRow;
    m_keptRow.clear();
    const unsigned limit = m_pipes->getCount();
    for (uint8_t index = pipe; index != 0 && m_keptRow.size() < limit; index = nextInRow(index))
        m_keptRow.push_back(index);
    m_keptRowHead = pipe;
    m_keptRowGeneration = generation;
    return m_keptRow;
}

// Patches the kept row after an insertion instead of walking it again. With {3, 5, 9} and pipe 7
// put in column 2, the links must read 5 to 7 and 7 to 9; then the row becomes {3, 5, 7, 9}. If
// any check fails the row is dropped and the next rowFrom walks it afresh.
void MidiPipelineTableModel::keptRowInserted(uint8_t head, uint16_t column, uint8_t pipe,
                                             unsigned walked) const
{
    // Kept only if nothing walked the row again since `walked`.
    const bool unchanged = head == m_keptRowHead && walked == m_keptRowGeneration;
    // Taken over after the comparison above, as it overwrites the value that is compared. The
    // patched row then counts as current for the changed links.
    m_keptRowGeneration = m_pipes->getLinkGeneration();
    std::vector<uint8_t>& row = m_keptRow;
    const bool kept = unchanged && pipe != 0 && column >= 1 && column <= row.size()
                      && row.size() < m_pipes->getCount();
    // The new pipe sits between its left neighbour and that one's old next.
    if (kept && nextInRow(row[column - 1]) == pipe
        && nextInRow(pipe) == (column < row.size() ? row[column] : 0)) {
        row.insert(row.begin() + column, pipe);
        return;
    }
    m_keptRow.clear();
}

// The counterpart for a removal: with {3, 5, 7} and column 1 removed, pipe 3 must now lead to 7,
// leaving {3, 7}. Column 0 is not patched, since the row loses its head.
void MidiPipelineTableModel::keptRowRemoved(uint8_t head, uint16_t column, unsigned walked) const
{
    const bool unchanged = head == m_keptRowHead && walked == m_keptRowGeneration;
    m_keptRowGeneration = m_pipes->getLinkGeneration();
    std::vector<uint8_t>& row = m_keptRow;
    const bool kept = unchanged && column >= 1 && size_t(column) < row.size();
    // The left neighbour now leads to what followed the removed pipe.
    if (kept && nextInRow(row[column - 1]) == (size_t(column) + 1 < row.size() ? row[column + 1] : 0)) {
        row.erase(row.begin() + column);
        return;
    }
    m_keptRow.clear();
}

// Gives the head pipe of a pipeline row, and 0 for a comment or a row out of range. Callers rely
// on 0 meaning "no pipe".
uint8_t MidiPipelineTableModel::rowPipe(uint16_t row) const
{
    return row < m_rows.size() && m_rows[row].m_type == ROW_PIPELINE ? m_rows[row].m_pipe : 0;
}

uint16_t MidiPipelineTableModel::getColumnCount() const
{
    // The view gets 32 free columns behind the longest row to drop into, and a fixed 256 while an
    // event source is dragged.
    return EditorApp::isDraggedPipeEventSource() ? 256 : static_cast<uint16_t>(m_maxColumns + 32);
}

uint16_t MidiPipelineTableModel::getColumnCountAfterInsert(uint16_t row) const
{
    if (EditorApp::isDraggedPipeEventSource() || row >= m_rows.size())
        return getColumnCount();
    // Only a row that is already the longest widens the table. With a longest row of 5, inserting
    // into it gives 6 + 32 = 38, while inserting into a row of 3 leaves 37.
    return static_cast<uint16_t>(std::max<int>(m_maxColumns, m_rows[row].m_columns + 1) + 32);
}

uint16_t MidiPipelineTableModel::getColumns(uint16_t row) const
{
    return row < m_rows.size() ? m_rows[row].m_columns : 0;
}

int MidiPipelineTableModel::getRowType(uint16_t row) const
{
    return row < m_rows.size() ? m_rows[row].m_type : -1;
}

uint16_t MidiPipelineTableModel::getSortOrderByRow(uint16_t row) const
{
    return row < m_rows.size() ? m_rows[row].m_sortKey : NO_KEY;
}

uint8_t MidiPipelineTableModel::getAt(uint16_t row, uint16_t column) const
{
    // Columns 0 to m_columns - 1 hold the chain; past it there is no pipe,
    // which is answered without a walk.
    if (row >= m_rows.size() || m_rows[row].m_type != ROW_PIPELINE
        || column >= m_rows[row].m_columns)
        return 0;
    return walk(m_rows[row].m_pipe, column);
}

// Searches the pipeline rows one after another, so the cost grows with the number of pipes. A pipe
// found in no row gives false with row and column both 0, which is also a real cell; check the
// result first.
bool MidiPipelineTableModel::getIndex(uint16_t& row, uint16_t& column, uint8_t pipe) const
{
    row = 0;
    column = 0;
    if (pipe == 0)
        return false;
    const unsigned limit = m_pipes->getCount();
    for (const RowItem& item : m_rows) {
        if (item.m_type != ROW_PIPELINE)
            continue;
        uint16_t links = 0;
        for (uint8_t index = item.m_pipe; index != 0 && links < limit;
             index = nextInRow(index), ++links) {
            if (index == pipe) {
                row = item.m_row;
                column = links;
                return true;
            }
        }
    }
    return false;
}

// On a miss in a pipeline row, column is set to the row's length, the place just behind its last
// pipe. For a comment row or a row out of range, column is left untouched.
bool MidiPipelineTableModel::findPipeByType(uint16_t& column, uint16_t row,
                                            midilib::PipeType type) const
{
    const uint8_t first = rowPipe(row);
    if (first == 0)
        return false;
    const unsigned limit = m_pipes->getCount();
    uint16_t walked = 0;
    for (uint8_t index = first; index != 0 && walked < limit; index = nextInRow(index), ++walked) {
        if (m_pipes->at(index).getType() == type) {
            column = walked;
            return true;
        }
    }
    column = walked;
    return false;
}

// The pairs hold the mapping and then its number, the form addMappings takes, so a pipe's mappings
// can be collected here and given to another pipe.
MidiPipelineTableModel::MappingList MidiPipelineTableModel::getPipeMappings(uint8_t pipe) const
{
    MappingList list;
    if (m_mappings)
        for (const MidiMappings::param_info_t& info : m_mappings->getPipeParams(pipe))
            list.append(qMakePair(info.mapping, info.number));
    return list;
}

bool MidiPipelineTableModel::addMappings(uint8_t pipe, const MappingList& mappings)
{
    bool all = true;
    for (const auto& entry : mappings) {
        unsigned short prev = 0;
        // The map call stands before "all" in the condition, so one failed entry does not keep the
        // later ones from being tried.
        all = m_mappings && m_mappings->map(prev, pipe, entry.second, entry.first) != 0 && all;
    }
    return all;
}

// Editing ------------------------------------------------------------------------

uint8_t MidiPipelineTableModel::insertionPoint(uint16_t& row, uint16_t column) const
{
    if (column == 0)
        return 0;
    while (row < m_rows.size() && m_rows[row].m_type != ROW_PIPELINE)
        ++row;
    if (row >= m_rows.size())
        return 0;
    const std::vector<uint8_t>& chain = rowFrom(m_rows[row].m_pipe);
    if (chain.empty())
        return 0;
    // Behind column - 1, or behind the row's last pipe when it is shorter.
    return chain[std::min<size_t>(column - 1, chain.size() - 1)];
}

bool MidiPipelineTableModel::canInsert(uint16_t row, uint16_t column, const pipe_t& pipe) const
{
    const uint8_t after = insertionPoint(row, column);
    return after != 0 && m_builder.getUsedPipeCount() < m_builder.getPipeCount()
           && m_builder.canFollow(after, pipe);
}

uint8_t MidiPipelineTableModel::insert(uint16_t row, uint16_t column, const pipe_t& pipe,
                                       bool notify)
{
    const uint8_t after = insertionPoint(row, column);
    if (after == 0)
        return 0;
    const uint8_t head = m_rows[row].m_pipe;
    // The column where the new pipe's left neighbour really stands. For column 20 in a row of
    // three pipes this is 2, and the new pipe lands in column 3.
    const uint16_t left =
        static_cast<uint16_t>(std::min<size_t>(column - 1, rowFrom(head).size() - 1));
    // Read after the row was walked and before the links change; keptRowInserted compares it to
    // see whether the kept row is still the one from before the edit.
    const unsigned walked = m_keptRowGeneration;
    const uint8_t id = m_builder.addPipe(after, pipe);
    if (id == 0)
        return 0;
    increaseRowColumns(row);
    keptRowInserted(head, static_cast<uint16_t>(left + 1), id, walked);
    // The listener gets the row after comments were passed over, but the column as asked for,
    // which can lie beyond the pipe's real one.
    if (notify && m_listener)
        m_listener->pipeChangedAt(row, column);
    return id;
}

// Removes one pipe, or with column 0 the event source of the row. Mappings are released first,
// while the pipe is still in place, so that none is left pointing at a free record.
bool MidiPipelineTableModel::remove(uint16_t row, uint16_t column)
{
    if (row >= m_rows.size())
        return false;
    MIDILIB_ASSERT(COMPONENT, m_rows[row].m_type == ROW_PIPELINE);
    const uint8_t head = m_rows[row].m_pipe;
    const uint8_t pipe = walk(head, column);
    const unsigned walked = m_keptRowGeneration;
    if (pipe == 0)
        return false; // an empty cell; record 0 must stay the empty pipe
    if (m_mappings)
        for (const MidiMappings::param_info_t& info : m_mappings->getPipeParams(pipe))
            m_mappings->unmapParam(info.number, info.index);
    m_builder.setPipeParam(pipe, midilib::PARAM_BYPASS, 1, nullptr, nullptr);
    if (column == 0) {
        MIDILIB_ASSERT(COMPONENT, m_pipes->at(pipe).isEventSource());
        // A destination of -1 moves the pipeline behind the others and numbers the comments as if
        // it were gone. The remaining pipelines then need no new sort order once it is removed.
        doMoveAndNormalize(pipe, row, -1);
    }
    const bool removed = m_builder.removePipe(getLeftPipe(pipe), pipe);
    if (column != 0)
        keptRowRemoved(head, column, walked);
    // Without its event source the row no longer exists and the list is rebuilt. A removal further
    // right only shortens the row.
    if (column == 0)
        analyze();
    else
        decreaseRowColumns(row);
    if (removed && m_listener)
        m_listener->pipeRemovedAt(row, column);
    return removed;
}

uint8_t MidiPipelineTableModel::insertNewPipeline(uint8_t after, midilib::PipeType type,
                                                  bool bypass, const uint8_t (&params)[10])
{
    pipe_t record = {};
    std::copy(params, params + 10, record.data);
    // The flag byte is written after the copy and replaces whatever params held there: the type in
    // the low seven bits, bypass in the top one. Type 5 with bypass gives 0x85.
    record.data[midilib::PIPE_BYTE_FLAGS] =
        static_cast<uint8_t>((type & 0x7F) | (bypass ? 0x80 : 0));
    const uint8_t id = m_builder.addPipe(after, record);
    analyze();
    return id;
}

// Moves a pipeline or a comment, with dst counted after the row was taken out. The result tells
// whether the comments were renumbered, not whether the row moved: moving a pipeline in a document
// without comments gives false.
bool MidiPipelineTableModel::moveRow(int src, int dst)
{
    if (src < 0 || src == dst || src >= int(m_rows.size()) || dst >= int(m_rows.size()))
        return false;
    return doMoveAndNormalize(rowPipe(static_cast<uint16_t>(src)), src, dst);
}

Annotations MidiPipelineTableModel::placeComments(const Annotations& comments,
                                                  const std::vector<uint16_t>& pipelineKeys)
{
    // As doMoveAndNormalize numbers them: each pipeline starts the next
    // multiple of 256, each comment takes the next key. A comment whose key
    // equals a pipeline's stands below it, as the rows sort.
    Annotations placed;
    uint16_t k = 0;
    size_t next = 0;
    for (auto it = comments.comments().cbegin(); it != comments.comments().cend(); ++it) {
        // Both lists are walked in ascending order, so pipelineKeys must be sorted. With pipeline
        // keys 255 and 1023, comments at 10, 300 and 1030 get 0, 256 and 512.
        for (; next < pipelineKeys.size() && pipelineKeys[next] <= it.key(); ++next)
            k = static_cast<uint16_t>((k + 256) & 0xFF00);
        placed.set(k++, it.value());
    }
    return placed;
}

// Closes gaps in the pipelines' sort orders, for example 0 and 3 become 0 and 1, and moves the
// comments along so that each keeps its place between the same pipelines. False means the orders
// already ran from 0 without a gap and nothing was touched.
bool MidiPipelineTableModel::normalizeSortOrders()
{
    std::vector<uint16_t> keys;
    std::vector<uint8_t> pipes;
    for (const RowItem& item : m_rows)
        if (item.m_type == ROW_PIPELINE) {
            keys.push_back(item.m_sortKey);
            pipes.push_back(item.m_pipe);
        }
    bool gapped = false;
    for (size_t i = 0; i < pipes.size(); ++i)
        gapped |= m_pipes->at(pipes[i]).data[1] != i;
    if (!gapped)
        return false;
    // The keys from before the renumbering are kept, so that comments still keyed by the old
    // orders can be placed later.
    m_sourceKeys = keys;
    // Must use the old keys, as the comments are still numbered along them.
    m_annotations = placeComments(m_annotations, keys);
    beginChanges();
    for (size_t i = 0; i < pipes.size(); ++i) {
        pipe_t p = m_pipes->at(pipes[i]);
        p.data[1] = static_cast<uint8_t>(i);
        m_pipes->set(pipes[i], p);
    }
    endChanges();
    analyze();
    return true;
}

bool MidiPipelineTableModel::doMoveAndNormalize(uint8_t pipe, int src, int dst)
{
    // The expression as written is the assertion's text; src >= 0 comes first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    MIDILIB_ASSERT(COMPONENT, src != dst && src >= 0 && src < m_rows.size());
#pragma GCC diagnostic pop
    // Counted before the row is dropped, so that removing the only pipeline
    // still finds one.
    int pipelinesCount = 0;
    for (const RowItem& item : m_rows)
        pipelinesCount += item.m_type == ROW_PIPELINE;

    // Pointers into m_rows, good only until analyze rebuilds it. The new order is therefore worked
    // out completely before setSortOrder or analyze is called.
    std::vector<const RowItem*> order;
    order.reserve(m_rows.size());
    for (const RowItem& item : m_rows)
        order.push_back(&item);
    const RowItem* moved = order[src];
    order.erase(order.begin() + src);
    if (dst >= 0)
        order.insert(order.begin() + std::min<int>(dst, int(order.size())), moved);

    // With rows comment A, pipeline P, comment B, pipeline Q, moving Q to row 0 gives the order Q,
    // A, P, B. The running key is 0 at Q, 256 at A and 512 at B, so A and B get 256 and 512, and Q
    // gets sort order 0.
    Annotations renumbered;
    uint16_t k = 0;
    uint16_t h = NO_KEY;
    for (int pos = 0; pos < int(order.size()); ++pos) {
        if (pos == dst)
            h = k;
        const RowItem* item = order[pos];
        if (item->m_type == ROW_PIPELINE) {
            k = static_cast<uint16_t>((k + 256) & 0xFF00);
        } else {
            renumbered.set(k, m_annotations.text(item->m_sortKey));
            ++k;
        }
    }
    const bool replaced = renumbered != m_annotations;
    // The comments are replaced before the pipe is renumbered, since the analyze that follows
    // builds the comment rows from them.
    if (replaced)
        m_annotations = renumbered;

    if (pipe != 0) {
        MIDILIB_ASSERT(COMPONENT, pipelinesCount > 0);
        const int last = pipelinesCount - 1;
        // Dividing by 256 turns the key into the number of pipelines above: 258, two comments
        // below the first pipeline, gives 1. If the row was taken out, h is still NO_KEY and the
        // pipeline goes last.
        const int sortOrder = h > last * 256 ? last : h / 256;
        setSortOrder(pipe, static_cast<uint8_t>(sortOrder));
    } else {
        analyze();
    }
    return replaced;
}

void MidiPipelineTableModel::setSortOrder(uint8_t pipe, uint8_t order)
{
    if (!m_pipes->isValid(pipe) || !m_pipes->at(pipe).isEventSource())
        return;
    // The store is written only on a real change, but analyze runs either way, because
    // doMoveAndNormalize may just have replaced the comments.
    if (midilib::pipeEventSourceGetSortOrder(m_pipes->at(pipe)) != order)
        m_pipes->setSortOrder(pipe, order);
    analyze();
}

void MidiPipelineTableModel::setInputSource(uint8_t input, uint8_t source)
{
    m_builder.setInputSource(0, input, source, nullptr, nullptr);
    // A row remembers the head its chain hangs from, so the list is rebuilt after the source
    // changes.
    analyze();
}

void MidiPipelineTableModel::setPipeParam(uint8_t pipe, midilib::ParamIndex param, uint32_t value)
{
    m_builder.setPipeParam(pipe, param, value, nullptr, nullptr);
}

// Counts a pipe just added without a full analyze. m_columns must match the chain's length, as
// getAt and save trust it.
void MidiPipelineTableModel::increaseRowColumns(uint16_t row)
{
    RowItem& rowItem = m_rows[row];
    MIDILIB_ASSERT(COMPONENT, rowItem.m_type == ROW_PIPELINE);
    ++rowItem.m_columns;
    m_maxColumns = std::max(m_maxColumns, rowItem.m_columns);
}

void MidiPipelineTableModel::decreaseRowColumns(uint16_t row)
{
    MIDILIB_ASSERT(COMPONENT, m_rows[row].m_type == ROW_PIPELINE);
    if (m_rows[row].m_columns > 0)
        --m_rows[row].m_columns;
    // The shortened row may have been the longest, so the maximum is searched again over the rows.
    m_maxColumns = 0;
    for (const RowItem& item : m_rows)
        m_maxColumns = std::max(m_maxColumns, item.m_columns);
}

// Rebuilds the row list from the chains of each head and the comments. Row numbers held by a
// caller may be stale afterwards. Without a pipe store only the comments are listed.
void MidiPipelineTableModel::analyze()
{
    m_keptRow.clear();
    m_maxColumns = 0;
    m_rows.clear();
    if (m_pipes) {
        for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head) {
            m_pipes->forEachChainElement(head, [&](uint8_t index) {
                const pipe_t& p = m_pipes->at(index);
                // A chain also holds the pipes behind its event sources; those are columns, not
                // rows.
                if (!p.isEventSource())
                    return;
                const uint16_t columns = chainLength(index);
                // A pipeline's key is the last one of its block of 256: order 0 gives 255 and
                // order 2 gives 767. Comments with keys 512 to 766 thus stand above the pipeline
                // of order 2 and below that of order 1.
                m_rows.push_back({ROW_PIPELINE, 0, columns, static_cast<uint8_t>(head), index,
                                  static_cast<uint16_t>(p.data[1] * 256 + 255)});
                m_maxColumns = std::max(m_maxColumns, columns);
            });
        }
    }
    for (auto it = m_annotations.comments().cbegin(); it != m_annotations.comments().cend(); ++it)
        m_rows.push_back({ROW_COMMENT, 0, 1, 255, 0, it.key()});
    // The sort must be stable: pipelines were added first, so a comment with an equal key lands
    // below its pipeline, just as placeComments assumes.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [](const RowItem& a, const RowItem& b) { return a.m_sortKey < b.m_sortKey; });
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i].m_row = static_cast<uint16_t>(i);
}

// Comments -----------------------------------------------------------------------

void MidiPipelineTableModel::setAnnotations(const Annotations& annotations)
{
    if (&annotations != &m_annotations)
        m_annotations = annotations;
    analyze();
}

uint16_t MidiPipelineTableModel::getAnnotationSortOrderByRow(uint16_t row) const
{
    return row < m_rows.size() && m_rows[row].m_type == ROW_COMMENT ? m_rows[row].m_sortKey
                                                                    : NO_KEY;
}

QString MidiPipelineTableModel::getAnnotationByRow(uint16_t row) const
{
    if (row >= m_rows.size() || m_rows[row].m_type != ROW_COMMENT)
        return QString();
    return m_annotations.text(m_rows[row].m_sortKey);
}

// An empty text removes the comment. The rows are rebuilt either way, so those below may shift.
bool MidiPipelineTableModel::setAnnotation(uint16_t key, const QString& text)
{
    if (text.isEmpty())
        m_annotations.remove(key);
    else
        m_annotations.set(key, text);
    analyze();
    return true;
}

size_t MidiPipelineTableModel::getRemainingAnnotationSpace(int row) const
{
    size_t space = m_annotations.getRemainingSpace(m_annotationSizeLimit);
    // The row's own text counts as free, because an edit replaces it: with 100 bytes left and a
    // comment of 12, the editor may use 112. The size is that of the UTF-8 form, not the number of
    // characters.
    if (row >= 0 && row < int(m_rows.size()) && m_rows[row].m_type == ROW_COMMENT)
        space += static_cast<size_t>(m_annotations.text(m_rows[row].m_sortKey).toUtf8().size());
    return space;
}

// Ports ----------------------------------------------------------------------------

bool MidiPipelineTableModel::isPortUsed(uint8_t port) const
{
    for (const RowItem& item : m_rows) {
        if (item.m_type != ROW_PIPELINE)
            continue;
        if (item.m_port == port)
            return true;
        // A row of one pipe is just its event source and cannot hold an output. In longer rows
        // only the last pipe is looked at.
        if (item.m_columns > 1) {
            const uint8_t last = walk(item.m_pipe, static_cast<uint16_t>(item.m_columns - 1));
            const pipe_t& p = m_pipes->at(last);
            if (last != 0 && p.getType() == midilib::PIPE_OUTPUT
                && midilib::pipeOutputGetDestination(p) == port)
                return true;
        }
    }
    return false;
}

void MidiPipelineTableModel::getPossibleInputPorts(bool* out, uint16_t row) const
{
    m_builder.getPossibleInputs(out, rowPipe(row));
}

void MidiPipelineTableModel::getPossibleOutputPorts(bool* out, uint16_t row) const
{
    m_builder.getPossibleOutputs(out, rowPipe(row));
}

void MidiPipelineTableModel::getPossibleOutputPorts(bool* out, uint8_t inputPort) const
{
    m_builder.getPossibleOutputsForInputPort(out, inputPort);
}

bool MidiPipelineTableModel::canAddOutputPort(uint8_t port, uint8_t row) const
{
    // Ports 0 to 7 can be added to any row; for 8 to 15 the builder decides by the row's pipeline,
    // and higher numbers are no ports.
    if (port < 8)
        return true;
    if (port > 15)
        return false;
    bool possible[16] = {};
    getPossibleOutputPorts(possible, static_cast<uint16_t>(row));
    return possible[port];
}

bool MidiPipelineTableModel::getSuggestedOutputPort(uint8_t& out, uint8_t port, uint16_t row) const
{
    if (port <= 7) {
        out = port;
        return true;
    }
    // 16 lies outside the ports and stays in out when the search finds none. The search starts at
    // the wanted port and goes on from 15 to 8.
    out = 16;
    if (port > 15)
        return false;
    bool possible[16] = {};
    getPossibleOutputPorts(possible, row);
    const uint8_t stop = static_cast<uint8_t>(((port - 1) & 7) | 8);
    for (uint8_t p = port; p != stop; p = static_cast<uint8_t>(p == 15 ? 8 : p + 1)) {
        if (possible[p]) {
            out = p;
            return true;
        }
    }
    return false;
}

bool MidiPipelineTableModel::canAddModifiersAndOutputs() const
{
    return std::any_of(m_rows.begin(), m_rows.end(),
                       [](const RowItem& r) { return r.m_type == ROW_PIPELINE; });
}

// Binary preset blocks -------------------------------------------------------------

namespace {

// A legacy split adds pipes beyond a row's declared count; every pipe counts.
bool addItems(MidiPipelineBuilder& builder, uint8_t& previous, const QList<UpgradedPipe>& items,
              uint8_t fileNumber, MidiPipelineTableModel::ParamIndexMap& paramIndexMap,
              uint8_t* firstId)
{
    for (const UpgradedPipe& item : items) {
        // Only a row's first record may be an event source, and no slot is empty.
        if (item.pipe.isEmpty()
            || (previous != 0
                && (item.pipe.getType() == midilib::PIPE_INPUT
                    || item.pipe.getType() == midilib::PIPE_LFO_SOURCE)))
            return false;
        const uint8_t id = builder.addPipe(previous, item.pipe);
        if (id == 0)
            return false;
        if (firstId && *firstId == 0)
            *firstId = id;
        // Notes where a parameter of the file's record ended up, so that readMappings can follow
        // it to another pipe of a split.
        for (const auto& remap : item.paramRemap)
            paramIndexMap[{fileNumber, remap.first}] = {id, remap.second};
        previous = id;
    }
    return true;
}

} // namespace

// Writes the rows in table order, each as head, pipe count and pipe records, then the mappings.
// Comments are not part of this block.
bool MidiPipelineTableModel::save(QDataStream& out, uint16_t version) const
{
    qint32 pipelines = 0;
    for (const RowItem& row : m_rows)
        pipelines += row.m_type == ROW_PIPELINE;
    out << pipelines;
    uint8_t fileNumbers[256] = {};
    unsigned counter = 1;
    for (const RowItem& row : m_rows) {
        if (row.m_type != ROW_PIPELINE)
            continue;
        out << qint8(row.m_port) << qint16(row.m_columns);
        uint8_t pipe = row.m_pipe;
        for (uint16_t column = 0; column < row.m_columns && pipe != 0; ++column) {
            writePipeRecord(out, m_pipes->at(pipe), version);
            // Mappings refer to pipes by their place in the file, counted from 1, since the ids in
            // the store may differ after loading.
            fileNumbers[pipe] = static_cast<uint8_t>(counter++);
            pipe = nextInRow(pipe);
        }
    }
    const unsigned used = m_mappings ? m_mappings->calcUsedCount() : 0;
    out << qint32(used);
    if (used != 0) {
        bool ok = true;
        for (unsigned number = 0; number < midilib::MIDI_MAPPING_LISTS && ok; ++number)
            m_mappings->forEachInList(static_cast<unsigned char>(number),
                                      [&](unsigned short index) {
                                          midilib::ParamMapping mapping;
                                          ok = m_mappings->getParam(index, mapping);
                                          if (ok)
                                              out << qint8(fileNumbers[mapping.getPipe()])
                                                  << qint8(number) << qint64(mapping.toU64());
                                          return ok;
                                      });
        // The count is already in the stream, so a mapping that cannot be read makes the whole
        // block unusable.
        if (!ok)
            return false;
    }
    return out.status() == QDataStream::Ok;
}

// Leaves an empty document instead of a half-read one. The comments are kept, unlike in clear.
void MidiPipelineTableModel::emptyAfterFailedRead()
{
    m_rows.clear();
    m_maxColumns = 0;
    m_pipes->clear();
    if (m_mappings)
        m_mappings->clear();
    MidiPipelineBuilder::initializeNew(m_builder, m_pipes);
}

bool MidiPipelineTableModel::load(PipeIdMap& pipeIdMap, ParamIndexMap& paramIndexMap,
                                  QDataStream& in, uint16_t version)
{
    pipeIdMap.clear();
    paramIndexMap.clear();
    // Preset to the general fault, which readRows narrows down where it knows more. It has a
    // meaning only after a false return.
    m_readFault = READ_MALFORMED;
    m_readVerifyCode = 0;
    m_sourceKeys.clear();
    if (!MidiPipelineBuilder::initializeNew(m_builder, m_pipes))
        return false;
    // The old content's removal and the new pipes fall into one bracket, including the clean-up
    // after a failed read.
    beginChanges();
    m_rows.clear();
    m_maxColumns = 0;
    m_pipes->clear();
    if (m_mappings)
        m_mappings->clear();
    const bool ok = readRows(pipeIdMap, paramIndexMap, in, version);
    if (ok)
        analyze();
    else
        emptyAfterFailedRead();
    endChanges();
    return ok;
}

bool MidiPipelineTableModel::readRows(PipeIdMap& pipeIdMap, ParamIndexMap& paramIndexMap,
                                      QDataStream& in, uint16_t version)
{
    const unsigned capacity = m_pipes->getCount();
    qint32 pipelines = 0;
    in >> pipelines;
    // The unsigned cast turns a negative count into a huge one, so a single comparison refuses
    // both.
    if (in.status() != QDataStream::Ok || quint32(pipelines) > capacity)
        return false;
    unsigned total = 0;
    unsigned fileNumber = 0;
    std::vector<uint16_t> fileKeys;
    bool gapped = false;
    for (qint32 r = 0; r < pipelines; ++r) {
        qint8 head = 0;
        qint16 count = 0;
        in >> head >> count;
        if (in.status() != QDataStream::Ok || quint8(head) > 17 || count < 1
            || total + unsigned(count) > capacity)
            return false;
        total += unsigned(count);
        QList<UpgradedPipe> items = readPipeRecord(in, version);
        if (in.status() != QDataStream::Ok || !items.first().pipe.isEventSource())
            return false;
        uint8_t previous = 0;
        uint8_t first = 0;
        // File numbers count records, not pipes, so a record split into two pipes uses one number.
        // They must fit into a byte, the width save gives them.
        if (++fileNumber > 255)
            return false;
        if (!addItems(m_builder, previous, items, uint8_t(fileNumber), paramIndexMap, &first))
            return false;
        // The rows are renumbered 0, 1, 2 as they are read. File orders 0, 2 and 5 are kept as the
        // keys 255, 767 and 1535, by which the file's comments can still be placed.
        fileKeys.push_back(static_cast<uint16_t>(items.first().pipe.data[1] * 256 + 255));
        gapped |= items.first().pipe.data[1] != uint8_t(r);
        if (m_pipes->at(first).data[1] != uint8_t(r))
            m_pipes->setSortOrder(first, uint8_t(r));
        pipeIdMap[uint8_t(fileNumber)] = first;
        for (qint16 c = 1; c < count; ++c) {
            items = readPipeRecord(in, version);
            if (in.status() != QDataStream::Ok || ++fileNumber > 255)
                return false;
            uint8_t id = 0;
            if (!addItems(m_builder, previous, items, uint8_t(fileNumber), paramIndexMap, &id)) {
                // addItems has moved previous to the last pipe that went in, so an output there
                // explains why nothing could follow.
                if (previous != 0 && m_pipes->at(previous).getType() == midilib::PIPE_OUTPUT)
                    m_readFault = READ_PIPE_BEHIND_OUTPUT;
                return false;
            }
            pipeIdMap[uint8_t(fileNumber)] = id;
        }
    }
    // The file's comments are keyed along its own sort orders.
    if (gapped) {
        // The file's rows need not come in sort order, but placeComments expects ascending keys.
        std::sort(fileKeys.begin(), fileKeys.end());
        m_sourceKeys = fileKeys;
    }
    MidiPipeline pipeline;
    // Each pipe was accepted on its own; this checks the finished whole, and the code is kept for
    // the caller's message.
    m_readVerifyCode = MidiPipeline::load(pipeline, m_pipes, m_mappings, nullptr, nullptr);
    if (m_readVerifyCode != MidiPipeline::VERIFY_OK)
        m_readFault = READ_UNVERIFIED;
    return m_readVerifyCode == MidiPipeline::VERIFY_OK;
}

// Call after a successful load, with its two maps and the stream where load left it. A failure
// empties the pipes as well, not just the mappings.
bool MidiPipelineTableModel::loadMappings(QDataStream& in, uint16_t version,
                                          const PipeIdMap& pipeIdMap,
                                          const ParamIndexMap& paramIndexMap)
{
    beginChanges();
    const bool ok = readMappings(in, version, pipeIdMap, paramIndexMap);
    if (!ok)
        emptyAfterFailedRead();
    endChanges();
    return ok;
}

bool MidiPipelineTableModel::readMappings(QDataStream& in, uint16_t version,
                                          const PipeIdMap& pipeIdMap,
                                          const ParamIndexMap& paramIndexMap)
{
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || !m_mappings || quint32(count) > m_mappings->getCount())
        return false;
    for (qint32 i = 0; i < count; ++i) {
        quint8 fileNumber = 0;
        quint8 number = 0;
        qint64 raw = 0;
        in >> fileNumber >> number >> raw;
        if (in.status() != QDataStream::Ok)
            return false;
        uint64_t bits = uint64_t(raw);
        // Records up to version 275 keep two flags elsewhere. Bits 23, 31, 32 to 39 and 63 are
        // cleared, then old bit 39 goes to 37 and old bit 38 to 33: a byte of 0xC0 at bits 32 to
        // 39 becomes 0x22. The tests read the untouched copy, as the source bits are already gone.
        if (version <= 275) {
            const uint64_t old = bits;
            bits &= ~((1ull << 23) | (1ull << 31) | (0xFFull << 32) | (1ull << 63));
            if (old & (1ull << 39))
                bits |= 1ull << 37;
            if (old & (1ull << 38))
                bits |= 1ull << 33;
        }
        const auto pipe = pipeIdMap.find(fileNumber);
        // A mapping for a file number without a pipe is skipped and does not fail the read.
        if (pipe == pipeIdMap.end())
            continue;
        midilib::ParamMapping mapping = midilib::ParamMapping::fromU64(bits);
        uint8_t target = pipe->second;
        // If file record 4 became pipes 6 and 7 and its parameter 2 is now parameter 0 of pipe 7,
        // the mapping goes to pipe 7 with 0 in byte 5. Parameters not listed stay with the
        // record's first pipe.
        const auto moved = paramIndexMap.find({fileNumber, mapping.getParam()});
        if (moved != paramIndexMap.end()) {
            target = moved->second.first;
            mapping.data[5] = moved->second.second;
        }
        unsigned short prev = 0;
        if (m_mappings->map(prev, target, number, mapping) == 0)
            return false;
    }
    return true;
}
