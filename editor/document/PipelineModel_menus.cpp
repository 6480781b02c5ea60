// The grid's context menu, and the insertions and duplications it runs.

#include "device/HeapPipes.h"
#include "document/DocumentPrompts.h"
#include "document/IDuplicateCornerCaseHandler.h"
#include "document/IModelDataProvider.h"
#include "document/PipelineModel.h"
#include "document/commands/MapCommand.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/PipeNameProvider.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUndoStack>

using midilib::pipe_t;
using MenuEntry = IPipelineMenuHandler::MenuEntry;

namespace {

// Required for adding comments while connected; an unconnected document isn't asked for it.
constexpr int COMMENT_CAPABILITY = 8;
// The comment size limit of the temporary grid that holds a stored preset, set independently of
// this document's own limit.
constexpr unsigned STORED_PRESET_COMMENT_BUDGET = 1024;

// Builds an entry without children; the submenu for presets appends its own afterwards.
MenuEntry entry(const QString& text, IPipelineMenuHandler::MenuAction action, bool enabled,
                int kind = IPipelineMenuHandler::ENTRY_PLAIN)
{
    MenuEntry e;
    e.text = text;
    e.kind = kind;
    e.action = action;
    e.enabled = enabled;
    return e;
}

// Port names when the document has no name provider: the built-in ones.
const IPipeNameProvider& namesOr(const IPipeNameProvider* provider)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const BasePipeNameProvider builtIn;
    return provider ? *provider : builtIn;
}

} // namespace

// Lists what can be done at a cell, with row == rows standing for the empty row below the grid. A
// missing permission leaves its entries out, except for adding a comment, which is shown disabled.
// A lack of free pipes also only disables entries. executeMenuAction later runs the chosen action.
QList<MenuEntry> PipelineModel::getMenuActions(int row, int column) const
{
    QList<MenuEntry> entries;
    entries.reserve(8);
    const int rows = m_tableModel.getRowCount();
    if (row < 0 || column < 0 || row > rows)
        return entries;
    // A comment row holds no pipe, so none of the pipe entries below apply to it.
    if (row < rows
        && m_tableModel.getRowType(uint16_t(row)) == MidiPipelineTableModel::ROW_COMMENT) {
        if (m_allowedActions & ACTION_REMOVE)
            entries << entry(QStringLiteral("&Remove"), MENU_REMOVE, true);
        return entries;
    }
    // This decides only the wording and looks at the comments as a whole. Whether the entry is
    // enabled depends on the space left for this row, the permission and the connection.
    const bool commentSpace =
        getAnnotations().getRemainingSpace(m_tableModel.getAnnotationSizeLimit()) != 0;
    entries << entry(commentSpace ? QStringLiteral("Add Comment...")
                                  : QStringLiteral("Add Comment... (Length exceeed)"),
                     MENU_ADD_COMMENT,
                     (m_allowedActions & ACTION_COMMENT)
                         && (!isConnected() || sync().hasCapability(COMMENT_CAPABILITY))
                         && m_tableModel.getRemainingAnnotationSpace(row) != 0);
    const auto& builder = m_tableModel.builder();
    const bool room = builder.getUsedPipeCount() < builder.getPipeCount();
    if (row < rows) {
        const pipe_t pipe = m_pipes.at(m_tableModel.getAt(uint16_t(row), uint16_t(column)));
        // Removing an event source takes the pipeline with it, which the text has to say.
        if (m_allowedActions & ACTION_REMOVE)
            entries << entry(pipe.isEventSource() ? QStringLiteral("&Remove Whole Pipeline")
                                                  : QStringLiteral("&Remove"),
                             MENU_REMOVE, true);
        if (m_allowedActions & ACTION_ADD) {
            // One free pipe is enough to enable this, even for a longer pipeline;
            // duplicatePipeline asks what to do when the copy doesn't fit as a whole.
            entries << entry(QStringLiteral("&Duplicate Whole Pipeline"), MENU_DUPLICATE, room);
            entries << entry(QStringLiteral("Duplicate Whole Pipeline (with &Mappings)"),
                             MENU_DUPLICATE_WITH_MAPPINGS, room);
        }
        if (m_allowedActions & ACTION_EDIT) {
            entries << entry(QStringLiteral("&Bypass"), MENU_TOGGLE_BYPASS, true,
                             pipe.isBypassed() ? ENTRY_CHECKED : ENTRY_UNCHECKED);
            const unsigned type = pipe.getType();
            // Only these two types carry a port that can be changed in all pipelines at once.
            if (type == midilib::PIPE_INPUT || type == midilib::PIPE_OUTPUT) {
                const bool input = type == midilib::PIPE_INPUT;
                const uint8_t port = input ? midilib::pipeInputGetSource(pipe)
                                           : midilib::pipeOutputGetDestination(pipe);
                entries << entry(
                    QStringLiteral("&Change %1 of all %2 pipes")
                        .arg(input ? QStringLiteral("Source") : QStringLiteral("Destination"))
                        .arg(port2string(namesOr(m_pipeNameProvider), port, input)),
                    MENU_CHANGE_PORT, true);
            }
        }
    }
    if (!(m_allowedActions & ACTION_ADD))
        return entries;
    const QString verb = row == rows ? QStringLiteral("Append") : QStringLiteral("Insert");
    entries << entry(QStringLiteral("%1 from &File...").arg(verb), MENU_INSERT_FILE, room);
    if (isConnected()) {
        // Starts out disabled with no action of its own; whether it can be opened is decided once
        // its children are known.
        MenuEntry presets = entry(QStringLiteral("%1 from &Preset...").arg(verb), MENU_NONE, false);
        const uint8_t current = sync().getCurrentPreset();
        const uint32_t used = sync().getUsedPresetsMask();
        presets.children << entry(QStringLiteral("&Current Preset (%1)").arg(current + 1),
                                  MENU_INSERT_CURRENT_PRESET, rows > 0);
        presets.children << entry(QString(), MENU_NONE, true, ENTRY_SEPARATOR);
        // Bit n of the mask stands for slot n, shown as n + 1. A mask of 5 (binary 101) enables
        // "Preset 1" and "Preset 3".
        for (int slot = 0; slot < 8; ++slot) {
            const bool inUse = used & (1u << slot);
            const QString text = slot == current && inUse
                                     ? QStringLiteral("Preset &%1 (stored)").arg(slot + 1)
                                     : QStringLiteral("Preset &%1").arg(slot + 1);
            // The slot is encoded in the action as an offset, which executeMenuAction subtracts
            // again, so the eight stored preset actions must stay consecutive.
            presets.children << entry(text, MenuAction(MENU_INSERT_STORED_PRESET_FIRST + slot),
                                      inUse);
        }
        bool anyChild = false;
        // The separator is created enabled and has to be left out, or the submenu would open with
        // nothing to choose.
        for (const MenuEntry& child : presets.children)
            anyChild = anyChild || (child.enabled && child.kind != ENTRY_SEPARATOR);
        presets.enabled = room && anyChild;
        entries << presets;
    }
    return entries;
}

// Runs an action from getMenuActions. A row equal to rows is let through because the insert
// actions use it for appending; the actions that need an existing row check it themselves.
void PipelineModel::executeMenuAction(IModelDataProvider& provider, int row, int column,
                                      MenuAction action)
{
    if (row < 0 || column < 0)
        return;
    const int rows = m_tableModel.getRowCount();
    switch (action) {
    case MENU_REMOVE:
        if (row < rows) {
            if (m_tableModel.getRowType(uint16_t(row)) == MidiPipelineTableModel::ROW_COMMENT)
                removeAnnotation(index(row, column));
            else
                removePipe(index(row, column));
        }
        break;
    case MENU_DUPLICATE:
    case MENU_DUPLICATE_WITH_MAPPINGS:
        duplicatePipeline(row, action == MENU_DUPLICATE_WITH_MAPPINGS);
        break;
    case MENU_TOGGLE_BYPASS: toggleBypass(row, column); break;
    case MENU_INSERT_FILE: handleInsertFromFile(provider, row); break;
    case MENU_CHANGE_PORT: handleChangeAllPorts(row, column); break;
    // Writes the document to memory and inserts it the same way as a file, so the preview and the
    // capacity checks are shared.
    case MENU_INSERT_CURRENT_PRESET: {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QDataStream out(&buffer);
        if (!save(out))
            return;
        // Writing left the position at the end; without this the reader would find no data.
        buffer.seek(0);
        handleInsertFromPreset(provider, QStringLiteral("Current Preset"), row, buffer);
        break;
    }
    case MENU_ADD_COMMENT: handleAnnotate(row); break;
    default:
        if (action >= MENU_INSERT_STORED_PRESET_FIRST && action <= MENU_INSERT_STORED_PRESET_LAST) {
            const uint8_t slot = uint8_t(action - MENU_INSERT_STORED_PRESET_FIRST);
            // The mask is read again, because the menu may have been open while the presets
            // changed.
            if (!(sync().getUsedPresetsMask() & (1u << slot)))
                return;
            int error = 0;
            const QSharedPointer<HeapPipes> stored = sync().download(error, slot);
            if (error != 0 || !stored)
                return;
            const QString description = sync().downloadDescription(slot);
            // The first index separates the two sets of names: set 0 comes from the stored preset,
            // set 1 from this document. insertModelAt uses the same layout.
            QString names[2][2][16];
            sync().downloadPresetPortNames(names[0], slot);
            getPortNames(names[1], true);
            const Annotations comments = sync().downloadAnnotations(slot);
            // The grid is given pointers to the listener and to the downloaded pipes, so both are
            // declared before it and are destroyed after it.
            MidiPipelineTableModel::NoopPreviewListener quiet;
            MidiPipelineTableModel grid;
            grid.init(stored.data(), stored.data(), &quiet);
            grid.analyze();
            // The limit is set before the comments it applies to. The second analyze follows them,
            // so that the grid handed to save has been worked out with the comments in place.
            grid.setAnnotationSizeLimit(STORED_PRESET_COMMENT_BUDGET);
            grid.setAnnotations(comments);
            grid.analyze();
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            QDataStream out(&buffer);
            if (!save(out, description, names, grid))
                return;
            buffer.seek(0);
            handleInsertFromPreset(provider, QStringLiteral("Preset %1").arg(slot + 1), row,
                                   buffer);
        }
        break;
    }
}

// Copies a pipeline into the row below as one undo step, on request with its mappings. Comment
// rows and empty rows are left alone.
void PipelineModel::duplicatePipeline(int row, bool withMappings)
{
    const auto& builder = m_tableModel.builder();
    if (!(m_allowedActions & ACTION_ADD) || builder.getUsedPipeCount() >= builder.getPipeCount())
        return;
    const int rows = m_tableModel.getRowCount();
    if (row < 0 || row >= rows)
        return;
    const auto* item = m_tableModel.rowItem(uint16_t(row));
    if (!item || item->m_type != MidiPipelineTableModel::ROW_PIPELINE || item->m_pipe == 0
        || m_pipes.at(item->m_pipe).isEmpty())
        return;
    const uint16_t columns = m_tableModel.getColumns(uint16_t(row));
    // Tells whether the whole copy fits. With 256 pipes, 250 used and 8 columns, 258 is too many,
    // so the user is asked; without a handler to ask, nothing is duplicated. If the user agrees,
    // pipes that can't be added are skipped below.
    if (builder.getPipeCount() < builder.getUsedPipeCount() + columns) {
        if (!m_duplicateHandler
            || !m_duplicateHandler->askForDuplicateResolution(builder.getUnusedPipeCount(),
                                                              columns))
            return;
    }
    // The source's pipes by id: the copies shift nothing above them, but the
    // ids stay right even if they did.
    std::vector<uint8_t> sources;
    for (uint16_t c = 0; c < columns && m_tableModel.getAt(uint16_t(row), c); ++c)
        sources.push_back(m_tableModel.getAt(uint16_t(row), c));
    beginUndoMacro(QModelIndex());
    unsigned unused = m_mappings.calcUnusedCount();
    int lost = 0;
    QModelIndex firstNew;
    for (std::size_t c = 0; c < sources.size(); ++c) {
        uint8_t id = 0;
        // Each copy goes to the same column it has in the source, one row further down.
        addNewPipe(m_pipes.at(sources[c]), index(row + 1, int(c)), true, &id);
        if (id == 0)
            continue;
        const QModelIndex added = getIndex(id);
        // Remembers the first pipe that was really added, which is the one reported at the end.
        if (!firstNew.isValid())
            firstNew = added;
        if (!withMappings)
            continue;
        // These pairs hold the parameter number second, the other way round from the drag data, so
        // they are swapped when passed on.
        for (const auto& mapping : m_tableModel.getPipeMappings(sources[c])) {
            // Counts on without pushing, so the warning can name the full number: with 1 unused
            // and 4 to copy, 3 are lost.
            if (unused == 0) {
                ++lost;
                continue;
            }
            --unused;
            m_undoStack->push(
                new MapCommand(&m_tableModel, added, 0, mapping.second, mapping.first));
        }
    }
    if (firstNew.isValid())
        emit pipeChanged(firstNew);
    endUndoMacro(QModelIndex());
    // Shown once for the whole pipeline, after the undo step is closed.
    if (withMappings && lost > 0)
        prompts().warning(EditorApp::getDialogParent(), QStringLiteral("Warning!"),
                          QStringLiteral("Out of mappings memory! %1 mapping%2 couldn't be set.")
                              .arg(lost)
                              .arg(lost > 1 ? QStringLiteral("s") : QString()));
}

// Flips the bypass of a single pipe. An empty cell has id 0 and is ignored.
void PipelineModel::toggleBypass(int row, int column)
{
    if (!(m_allowedActions & ACTION_EDIT) || row < 0 || column < 0
        || row >= m_tableModel.getRowCount())
        return;
    const uint8_t id = m_tableModel.getAt(uint16_t(row), uint16_t(column));
    if (id == 0)
        return;
    const pipe_t pipe = m_pipes.at(id);
    // Parameter 0 is the bypass, with 1 for bypassed; changeAllPorts uses parameter 1 for the
    // port.
    modifyPipe(id, pipe, ParamIndex(0), pipe.isBypassed() ? 0u : 1u, false, nullptr);
}

PipelineModel::InsertResult PipelineModel::handleInsertFromFile(IModelDataProvider& provider,
                                                                int row)
{
    const QString path = provider.askForPipelineFile();
    // An empty path means no file was chosen, so there is no error to show.
    if (path.isEmpty())
        return INSERT_NOTHING;
    QFile file(path);
    // A FIFO or a device would block the read.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        prompts().critical(provider.getParentWidget(), QStringLiteral("Error"),
                           QStringLiteral("File %1 couldn't be opened for reading!")
                               .arg(QDir::toNativeSeparators(path)));
        return INSERT_NOTHING;
    }
    // The preview's title is the file name without its last suffix: "a.b.txt" becomes "a.b". The
    // file stays open until the insertion has returned.
    return handleInsertFromPreset(provider, QFileInfo(path).completeBaseName(), row, file);
}

// Common path for files, the current preset and stored presets. The provider reads the device and
// shows a preview; a null model means nothing is to be inserted. Otherwise the model it returns is
// inserted and the result is reported back to the provider.
PipelineModel::InsertResult PipelineModel::handleInsertFromPreset(IModelDataProvider& provider,
                                                                  const QString& title, int row,
                                                                  QIODevice& device)
{
    const int rows = m_tableModel.getRowCount();
    // A row outside the grid appends. The menu relies on this when it passes rows for the empty
    // row.
    const bool append = row < 0 || row >= rows;
    const QSharedPointer<PipelineModel> other = provider.doInsertPreview(
        IModelDataProvider::SCENARIO_DOCUMENT,
        append ? IModelDataProvider::REASON_APPEND : IModelDataProvider::REASON_INSERT, device,
        title, m_tableModel.builder().getUnusedPipeCount(), m_mappings.calcUnusedCount(), nullptr,
        QImage());
    if (!other)
        return INSERT_NOTHING;
    // The limit is the size of the whole store, not the free part, because insertModelAt adds up
    // the used pipes of both documents.
    const InsertResult result =
        insertModelAt(m_tableModel.builder().getPipeCount(), index(append ? rows : row, 0), *other);
    provider.showInsertMessageIfNeeded(result);
    return result;
}

// Copies the rows, mappings and port names of another document into this one as a single undo
// step. Permission and capacity are checked before the step is opened, so a refusal changes
// nothing.
PipelineModel::InsertResult PipelineModel::insertModelAt(uint16_t limit, const QModelIndex& at,
                                                         const PipelineModel& other)
{
    if (!(m_allowedActions & ACTION_ADD))
        return INSERT_NOT_ALLOWED;
    // Both stores count their unused entry 0.
    if (int(getUsedPipeCount()) + int(other.getUsedPipeCount()) - 1 > int(limit))
        return INSERT_NO_PIPE_CAPACITY;
    const MidiPipelineTableModel& theirs = other.getTableModel();
    const int rows = m_tableModel.getRowCount();
    // An invalid position means behind the last row.
    const int firstRow = at.row() >= 0 && at.column() >= 0 && at.model() ? at.row() : rows;
    bool mappingLost = false;
    m_undoStack->beginMacro(QString());
    for (uint16_t r = 0; r < theirs.getRowCount(); ++r) {
        // Their row r goes r rows below the first one, which keeps their order: inserted at row 3,
        // their rows 0, 1 and 2 become 3, 4 and 5.
        const int target = firstRow + r;
        if (theirs.getRowType(r) == MidiPipelineTableModel::ROW_COMMENT) {
            const QModelIndex cell = index(target, 0);
            addAnnotation(cell.isValid() ? cell : QModelIndex(), theirs.getAnnotationByRow(r),
                          true);
            continue;
        }
        for (uint16_t c = 0; c < theirs.getColumns(r) && theirs.getAt(r, c); ++c) {
            const uint8_t source = theirs.getAt(r, c);
            const QModelIndex cell = index(target, c);
            uint8_t id = 0;
            addNewPipe(theirs.getPipe(source), cell.isValid() ? cell : QModelIndex(), false, &id);
            // Without an id there is no pipe to attach the mappings to.
            if (id == 0)
                continue;
            for (const auto& mapping : theirs.getPipeMappings(source))
                if (map(id, mapping.second, mapping.first) == 0)
                    mappingLost = true;
        }
    }
    // Set 0 is filled with the flag false and set 1 with true. getNameChanges marks the sets that
    // differ, and only those are written.
    QString names[2][2][16];
    other.getPortNames(names[0], false);
    other.getPortNames(names[1], true);
    bool changed[2] = {};
    getNameChanges(changed, names);
    if (changed[0])
        setPortNames(false, names[0], true);
    if (changed[1])
        doSetPortNames(true, names[1]);
    m_undoStack->endMacro();
    return mappingLost ? INSERT_MAPPINGS_LOST : INSERT_OK;
}

// Asks for a new port for the input or output at a cell and passes the choice to changeAllPorts.
// Other pipes and empty cells are ignored.
void PipelineModel::handleChangeAllPorts(int row, int column)
{
    if (row < 0 || column < 0 || row >= m_tableModel.getRowCount())
        return;
    const uint8_t id = m_tableModel.getAt(uint16_t(row), uint16_t(column));
    const pipe_t pipe = m_pipes.at(id);
    const bool input = pipe.getType() == midilib::PIPE_INPUT;
    if (id == 0 || (!input && pipe.getType() != midilib::PIPE_OUTPUT))
        return;
    const uint8_t port =
        input ? midilib::pipeInputGetSource(pipe) : midilib::pipeOutputGetDestination(pipe);
    // All 16 names are offered, but only the ports the builder reports as possible for this pipe
    // may be picked.
    bool possible[16] = {};
    if (input)
        m_tableModel.builder().getPossibleInputs(possible, id);
    else
        m_tableModel.builder().getPossibleOutputs(possible, id);
    std::array<bool, 16> ports{};
    QStringList names;
    for (uint8_t p = 0; p < 16; ++p) {
        ports[p] = possible[p];
        names << port2string(namesOr(m_pipeNameProvider), p, input);
    }
    // Starts at the current port. The answer is checked again afterwards, and its range comes
    // first because it is used as an index.
    uint8_t chosen = port;
    if (!prompts().selectPort(EditorApp::getDialogParent(), names, ports, port, chosen)
        || chosen >= 16 || !ports[chosen])
        return;
    changeAllPorts(index(row, column), port, chosen);
}

// The pipe at the given cell decides the type; pipes of that type with the old port are then
// changed in all rows, within one undo step. Changing source 2 to 5 leaves an input with source 3
// as it is, and outputs aren't touched.
void PipelineModel::changeAllPorts(const QModelIndex& at, uint8_t oldPort, uint8_t newPort)
{
    if (!(m_allowedActions & ACTION_EDIT))
        return;
    const uint8_t id = getAt(at);
    const auto type = midilib::PipeType(m_pipes.at(id).getType());
    if (id == 0 || (type != midilib::PIPE_INPUT && type != midilib::PIPE_OUTPUT))
        return;
    beginUndoMacro(at);
    for (uint16_t r = 0; r < m_tableModel.getRowCount(); ++r) {
        uint16_t column = 0;
        // Rows without a pipe of this type have nothing to change.
        if (!m_tableModel.findPipeByType(column, r, type))
            continue;
        const uint8_t pipe = m_tableModel.getAt(r, column);
        const pipe_t record = m_pipes.at(pipe);
        const uint8_t port = type == midilib::PIPE_INPUT
                                 ? midilib::pipeInputGetSource(record)
                                 : midilib::pipeOutputGetDestination(record);
        if (port == oldPort)
            modifyPipe(pipe, record, ParamIndex(1), newPort, false, nullptr);
    }
    endUndoMacro(at);
}
