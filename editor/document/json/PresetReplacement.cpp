// Whole-preset replacement from JSON as one undo step. The JSON is imported
// into a staging copy of the document whose session does nothing, so that a
// refused file, and the import's own steps, never reach the document or the
// hub; the document then swaps binary snapshots in one command.
#include "document/PipelineModel.h"

#include "device/NullSync.h"
#include "document/json/PresetJsonText.h"
#include "pipe_library/midi_assert.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>

namespace {

constexpr char COMPONENT[] = "PresetReplacement";

// Only download() is overridden; everything else stays as NullSync has it. The staging model holds
// a reference to this object, so it must outlive that model.
class ReplacePresetStagingSync final : public NullSync
{
public:
    // Reports success together with a null pointer, so error 0 here does not mean that any pipes
    // were delivered.
    QSharedPointer<HeapPipes> download(int& error, uint8_t) override
    {
        error = 0;
        return {};
    }
};

// Holds the whole document as it was before and after, so neither direction needs the staging
// model again. A StagedPreset may be dropped once the command exists.
class ReplacePresetCommand : public QUndoCommand
{
public:
    ReplacePresetCommand(PipelineModel* model, const QByteArray& before, const QByteArray& after)
        : m_model(model), m_before(before), m_after(after)
    {}
    // QUndoStack::push() calls this once at once, so the push in adoptStagedPreset() is what first
    // applies the replacement. Later calls repeat it from the same bytes.
    void redo() override
    {
        // The restore is a statement of its own and not an argument of the assertion, so it runs
        // whatever the macro does with its arguments.
        const bool restored = m_model->restoreSerializedSnapshot(m_after);
        MIDILIB_ASSERT(COMPONENT, restored);
    }
    // Loads the complete earlier state instead of reversing single edits, so it needs no knowledge
    // of what the replacement changed.
    void undo() override
    {
        const bool restored = m_model->restoreSerializedSnapshot(m_before);
        MIDILIB_ASSERT(COMPONENT, restored);
    }

private:
    // Not owned. The model has to live as long as this command can still be undone or redone.
    PipelineModel* m_model;
    QByteArray m_before;
    QByteArray m_after;
};

// Writes the model's binary form into out, replacing what was there. After a false return, out may
// be empty or hold part of a snapshot and must not be used.
bool writeSnapshot(const PipelineModel& model, QByteArray& out)
{
    out.clear();
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&buffer);
    // Both results count: save() can refuse by itself, while the stream's status keeps a write
    // error that came up on the way.
    return model.save(stream) && stream.status() == QDataStream::Ok;
}

// Turns a model into a JSON object so that two models can be compared by what their exports say
// instead of by their bytes. No error text is asked for; the caller only learns that the export
// failed.
bool exportJson(const PipelineModel& model, const IPipeNameProvider& names, ILiveDeviceInfo* info,
                QJsonObject& out)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly)
        || !model.saveJson(buffer, names, info, nullptr, nullptr))
        return false;
    out = QJsonDocument::fromJson(buffer.data()).object();
    return true;
}

// Leaves out what does not make two presets different: name, version, USB
// filters, a missing description, empty port names and the values of
// parameters a mapping drives.
void normalisePreset(QJsonObject& preset)
{
    preset.remove(QStringLiteral("version"));
    preset.remove(QStringLiteral("name"));
    preset.remove(QStringLiteral("usbFilters"));
    // Filled in and not removed, so that an absent description equals an empty one while a real
    // text still counts as a difference.
    if (!preset.contains(QStringLiteral("description")))
        preset.insert(QStringLiteral("description"), QString());
    // An empty object is treated like an absent one; otherwise the differing member count alone
    // would make the two presets unequal.
    const QJsonValue ports = preset.value(QStringLiteral("portNames"));
    if (!ports.isObject() || ports.toObject().isEmpty())
        preset.remove(QStringLiteral("portNames"));
    // Qt's JSON containers are values, so each level below is a copy. A change reaches the preset
    // only because pipe, pipes, row and rows are each written back in turn; leaving out one of
    // these steps loses the changes beneath it.
    QJsonArray rows = preset.value(QStringLiteral("rows")).toArray();
    for (int r = 0; r < rows.size(); ++r) {
        if (!rows[r].isObject())
            continue;
        QJsonObject row = rows[r].toObject();
        if (row.value(QStringLiteral("rowType")).toString() == QLatin1String("pipeline")) {
            QJsonArray pipes = row.value(QStringLiteral("pipes")).toArray();
            for (int p = 0; p < pipes.size(); ++p) {
                if (!pipes[p].isObject())
                    continue;
                QJsonObject pipe = pipes[p].toObject();
                QJsonObject parameters = pipe.value(QStringLiteral("parameters")).toObject();
                const QJsonArray mappings = pipe.value(QStringLiteral("mappings")).toArray();
                for (const QJsonValue& mapping : mappings) {
                    // With parameters a and b and a mapping whose "parameter" is b, only a is left
                    // to compare. The mapping itself stays, so a different mapping still makes a
                    // difference.
                    const QString key =
                        mapping.toObject().value(QStringLiteral("parameter")).toString();
                    if (mapping.isObject() && !key.isEmpty())
                        parameters.remove(key);
                }
                // Covers three cases that then compare equal: no parameters member, an empty one,
                // and one whose entries were all driven by mappings.
                if (parameters.isEmpty())
                    pipe.remove(QStringLiteral("parameters"));
                else
                    pipe.insert(QStringLiteral("parameters"), parameters);
                if (mappings.isEmpty())
                    pipe.remove(QStringLiteral("mappings"));
                else
                    pipe.insert(QStringLiteral("mappings"), mappings);
                pipes[p] = pipe;
            }
            row.insert(QStringLiteral("pipes"), pipes);
        }
        rows[r] = row;
    }
    preset.insert(QStringLiteral("rows"), rows);
}

} // namespace

// Compares recursively and exactly. Array order matters, object key order does not: {"a":1,"b":2}
// equals {"b":2,"a":1}, but [1,2] differs from [2,1]. Values of different types are never equal,
// so the number 1 differs from the string "1".
bool PipelineModel::jsonValuesEquivalent(const QJsonValue& a, const QJsonValue& b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return true;
    case QJsonValue::Bool: return a.toBool() == b.toBool();
    // No tolerance is applied. 1 and 1.0 are the same double and therefore equal.
    case QJsonValue::Double: return a.toDouble() == b.toDouble();
    case QJsonValue::String: return a.toString() == b.toString();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!jsonValuesEquivalent(x[i], y[i]))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // With equal sizes, finding each key of x in y proves that both have the same keys, so y
        // need not be walked as well.
        if (x.size() != y.size())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            const auto other = y.constFind(it.key());
            if (other == y.constEnd() || !jsonValuesEquivalent(it.value(), other.value()))
                return false;
        }
        return true;
    }
    }
    return false;
}

// Loads a snapshot made by writeSnapshot() into this model and then sets port names and
// description going again for their observers. A false return comes before any of those follow-up
// steps.
bool PipelineModel::restoreSerializedSnapshot(const QByteArray& snapshot)
{
    // QBuffer wants a non-const array. The copy shares its data with the snapshot until someone
    // writes, and this buffer is only read.
    QByteArray copy = snapshot;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QDataStream in(&buffer);
    if (!load(in))
        return false;
    // Both directions are read before either is set, so setting the first cannot alter what is
    // read for the second.
    QString names[2][2][16];
    getPortNames(names[0], false);
    getPortNames(names[1], true);
    doSetPortNames(false, names[0]);
    doSetPortNames(true, names[1]);
    // Sent without comparing old and new text, so listeners must cope with an unchanged
    // description.
    emit descriptionChanged();
    return true;
}

// Lives on the heap behind m_parts. The staging model keeps the addresses of undoStack and sync,
// and these stay valid when a StagedPreset is moved because only the pointer to Parts changes
// hands.
struct StagedPreset::Parts
{
    // Needed unchanged after staging: adoptStagedPreset() compares against it and the command
    // restores it on undo.
    QByteArray before; // the document's binary snapshot
    QStringList warnings;
    // Declared in this order so that the staging document goes first.
    QUndoStack undoStack;
    ReplacePresetStagingSync sync;
    // Null until stagePresetJson() has written its first snapshot successfully.
    std::unique_ptr<PipelineModel> staging;
};

// The special members are defined here because destroying Parts needs its complete type. A
// moved-from object has no Parts, so warnings() must not be called on it.
StagedPreset::StagedPreset() : m_parts(std::make_unique<Parts>()) {}
StagedPreset::StagedPreset(StagedPreset&&) noexcept = default;
StagedPreset& StagedPreset::operator=(StagedPreset&&) noexcept = default;
StagedPreset::~StagedPreset() = default;

const QStringList& StagedPreset::warnings() const { return m_parts->warnings; }

// Works in four steps: snapshot this document, build an empty model, load the snapshot into it,
// import the JSON on top. The result names the step that failed. Only IMPORT_REFUSED comes with a
// text in importError; for the others the caller supplies one.
StagedPreset::Fault PipelineModel::stagePresetJson(QIODevice& device,
                                                   const IPipeNameProvider& names,
                                                   ILiveDeviceInfo* info, StagedPreset& staged,
                                                   QString* importError) const
{
    StagedPreset::Parts& parts = *staged.m_parts;
    parts.warnings.clear();
    if (!writeSnapshot(*this, parts.before))
        return StagedPreset::SNAPSHOT_FAILED;

    // The snapshot brings the port names: the copy needs none of its own.
    parts.staging = std::make_unique<PipelineModel>(nullptr, &parts.undoStack, m_pipes.getCount(),
                                                    m_mappings.getCount(), nullptr, nullptr,
                                                    parts.sync, nullptr);
    PipelineModel& staging = *parts.staging;
    // The copy has to judge the JSON by this document's catalog and annotation limit, so both are
    // passed on before anything is loaded.
    staging.setParameterCatalog(m_parameterCatalog);
    staging.setAnnotationSizeLimit(getAnnotationSizeLimit());

    QBuffer beforeBuffer(&parts.before);
    if (!beforeBuffer.open(QIODevice::ReadOnly))
        return StagedPreset::COPY_FAILED;
    {
        QDataStream in(&beforeBuffer);
        if (!staging.load(in))
            return StagedPreset::COPY_FAILED;
    }
    // Warnings are gathered in the parts and not returned, so they can be read after a refused
    // import too.
    if (!staging.loadJson(device, names, info, importError, nullptr, &parts.warnings))
        return StagedPreset::IMPORT_REFUSED;
    return StagedPreset::STAGED;
}

// Expects a StagedPreset for which stagePresetJson() returned STAGED. It also returns true when
// nothing differs, in which case no command is pushed. The optional current is an export of this
// document that the caller already has, which saves making another.
bool PipelineModel::adoptStagedPreset(const StagedPreset& staged, const IPipeNameProvider& names,
                                      ILiveDeviceInfo* info, const QJsonObject* current,
                                      QString* error)
{
    const StagedPreset::Parts& parts = *staged.m_parts;
    MIDILIB_ASSERT(COMPONENT, parts.staging);
    QByteArray after;
    if (!writeSnapshot(*parts.staging, after)) {
        if (error)
            *error = QStringLiteral("Failed to serialize the replacement preset.");
        return false;
    }

    // Snapshots also differ where nothing a user or the JSON sees changed
    // (pipe ids with holes, mapping list links, an empty name against none):
    // such a replacement would be an undo step that does nothing.
    bool differs = after != parts.before;
    if (differs) {
        QJsonObject exported;
        QJsonObject replacement;
        // If either export fails, differs stays true and the replacement goes ahead: a needless
        // undo step costs less than a lost change.
        if ((current || exportJson(*this, names, info, exported))
            && exportJson(*parts.staging, names, info, replacement))
            differs = !jsonValuesEquivalent(current ? *current : exported, replacement);
    }
    if (differs) {
        beginUndoMacro(QModelIndex());
        // The stack takes ownership of the command and runs its redo() inside this call, so the
        // document has already changed when the macro is closed.
        m_undoStack->push(new ReplacePresetCommand(this, parts.before, after));
        endUndoMacro(QModelIndex());
    }
    return true;
}

// Stages and adopts in one call. The error is written only on failure, the warnings on success and
// failure alike.
bool PipelineModel::replacePresetJson(QIODevice& device, const IPipeNameProvider& names,
                                      ILiveDeviceInfo* info, QString* error, QStringList* warnings)
{
    m_importWarnings.clear();
    StagedPreset staged;
    QString stageError;
    const StagedPreset::Fault fault = stagePresetJson(device, names, info, staged, &stageError);
    switch (fault) {
    case StagedPreset::STAGED: break;
    case StagedPreset::SNAPSHOT_FAILED:
        stageError = QStringLiteral("Failed to serialize the current preset before replacement.");
        break;
    case StagedPreset::COPY_FAILED:
        stageError = QStringLiteral("Failed to initialize preset replacement staging state.");
        break;
    case StagedPreset::IMPORT_REFUSED: break;
    }
    // The short circuit matters: after a failed stage there may be no staging model, and
    // adoptStagedPreset() asserts that there is one.
    const bool ok = fault == StagedPreset::STAGED
                    && adoptStagedPreset(staged, names, info, nullptr, &stageError);
    m_importWarnings = staged.warnings();
    if (warnings)
        *warnings = staged.warnings();
    if (!ok && error)
        *error = stageError;
    return ok;
}

// Replaces the document only if the offered JSON means the same preset. True with equivalent false
// means the check worked, the presets differ and nothing was touched. False means an error;
// equivalent can then still be true if the replacement itself failed.
bool PipelineModel::tryReplaceEquivalentPresetJson(QIODevice& device,
                                                   const IPipeNameProvider& names,
                                                   ILiveDeviceInfo* info, bool& equivalent,
                                                   QString* error)
{
    equivalent = false;
    if (error)
        error->clear();
    const auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // The bytes are needed twice, for the comparison and for the import, and a device need not be
    // readable a second time.
    const QByteArray incoming = device.readAll();

    QBuffer exported;
    if (!exported.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Failed to open preset export buffer for equivalence check."));
    QString exportError;
    if (!saveJson(exported, names, info, &exportError, nullptr))
        return fail(exportError);
    QJsonParseError parseError;
    const QJsonDocument current = QJsonDocument::fromJson(exported.data(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !current.isObject())
        return fail(QStringLiteral("Failed to parse exported preset JSON for equivalence check."));
    const QJsonDocument offered = parsePresetJsonDocument(incoming, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("Failed to parse preset JSON for equivalence check: %1")
                        .arg(parseError.errorString()));
    if (!offered.isObject())
        return fail(QStringLiteral("Preset JSON for equivalence check must be an object."));

    QJsonObject a = current.object();
    QJsonObject b = offered.object();
    normalisePreset(a);
    normalisePreset(b);
    equivalent = jsonValuesEquivalent(a, b);
    if (!equivalent)
        return true;
    // The import gets the original bytes and not the normalised object, so the members left out of
    // the comparison, such as name and usbFilters, still reach it.
    QBuffer buffer;
    buffer.setData(incoming);
    if (!buffer.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Failed to open equivalent preset buffer for replacement."));
    return replacePresetJson(buffer, names, info, error, nullptr);
}
