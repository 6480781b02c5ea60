// Which rows a properties model shows, and what its cells answer.

#include "PropertiesFixture.h"

#include "foundation/EditorApp.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "pipes/MappableParams.h"
#include "tests/support/catalog/catalog_fixture.h"

#include <QFont>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace properties;

namespace {

// Appended to the reason to form the tooltip of a mapped inactive row, hence the leading space.
const QString RETAINED =
    QStringLiteral(" MIDI mappings are retained. Remove all mappings to hide this parameter.");
const QString AT_RESOLUTION = QStringLiteral("Inactive at this resolution.");
const QString IN_NOTE_TO_DEGREE = QStringLiteral("Inactive in Note to Degree mode.");
const QString AT_DEGREE_COUNT = QStringLiteral("Inactive at this degree count.");
const QString OUTSIDE_MINOR = QStringLiteral("Inactive outside the Minor scale.");

// The ParamIndex of every parameter a bare model pipe lists, and of those
// that apply to the record.
struct Listing
{
    QVector<int> all;
    QVector<int> active;
};

// The expected rows, worked out on a bare model pipe instead of the model under test. The tests
// pass false for delegateParent when there is no view and true when there is one.
Listing listing(const pipe_t& pipe, bool delegateParent)
{
    BareOwner owner(delegateParent);
    Listing out;
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    for (const IParam* param : model->getParams()) {
        // A null entry has no index and yields no row, so it is left out of both lists.
        if (!param)
            continue;
        out.all << param->getParamIndex();
        // An empty text means that the parameter applies. It depends on the record, the index and
        // the parameter's own isEnabled() answer.
        if (inactiveParamText(pipe, param->getParamIndex(), param->isEnabled(pipe)).isEmpty())
            out.active << param->getParamIndex();
    }
    return out;
}

// A CC pipe for PIPE_CC; any other type gives an NRPN pipe if it is 37 and an RPN pipe if not,
// which is how the cases below use 36.
pipe_t ccAtResolution(unsigned type, unsigned resolution)
{
    pipe_t pipe = type == midilib::PIPE_CC ? MidiPipeFactory::createCC(true)
                                           : MidiPipeFactory::createCCNRPN(type == 37, true);
    midilib::pipeCCNRPNSetResolution(pipe, uint8_t(resolution));
    return pipe;
}

} // namespace

TEST_F(ViewlessPropertiesTest, EveryParameterIsARowWithoutView)
{
    for (const NamedRecord& r : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(r.name);
        show(add(r.record));
        // Compared with the full list: without a view even inactive parameters keep their rows,
        // and in the same order.
        EXPECT_EQ(shownParams(), listing(r.record, false).all);
        EXPECT_EQ(model->columnCount(), 3);
    }
}

TEST_F(PropertiesTest, AViewHidesInactiveRowsUnlessMapped)
{
    for (const NamedRecord& r : factoryRecordsOfEveryType()) {
        SCOPED_TRACE(r.name);
        const uint8_t id = add(r.record);
        show(id);
        // Taken from the factory record before any mapping is added, so it describes activity by
        // the record alone.
        const Listing expected = listing(r.record, true);
        EXPECT_EQ(shownParams(), expected.active);

        // Mapped inactive parameters come back, in italics with the reason.
        QVector<int> inactive;
        for (int p : expected.all)
            if (!expected.active.contains(p)) {
                inactive << p;
                // A mapping number of 0 would mean that none was made, and the row could then not
                // be expected back.
                EXPECT_NE(map(id, p, uint8_t(p)), 0);
            }
        // Shown again so that the rows are built with the new mappings, which must bring back the
        // full list in its original order.
        show(id);
        EXPECT_EQ(shownParams(), expected.all);
        for (int p : inactive) {
            SCOPED_TRACE(p);
            const QModelIndex name = cell(p, 0);
            const QString why = name.data(PipeModel::InactiveTextRole).toString();
            EXPECT_FALSE(why.isEmpty());
            EXPECT_EQ(name.data(Qt::ToolTipRole).toString(), why + RETAINED);
            EXPECT_TRUE(name.data(Qt::FontRole).value<QFont>().italic());
            EXPECT_TRUE(cell(p, 1).data(Qt::FontRole).value<QFont>().italic());
            // Only the Name and Value cells are marked; the Map cell keeps its normal font because
            // its mappings are still in use.
            EXPECT_FALSE(cell(p, 2).data(Qt::FontRole).isValid());
            // The colour comes from the view's own palette, so the check holds under any style.
            EXPECT_EQ(name.data(Qt::ForegroundRole).value<QBrush>().color(),
                      view->palette().color(QPalette::Disabled, QPalette::Text));
        }
    }
}

// Runs without a view because there every inactive parameter has a row that can be asked for its
// text; with a view the unmapped ones would be hidden.
TEST_F(ViewlessPropertiesTest, InactiveTexts)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        int param;
        QString text;
    };
    pipe_t n2d = MidiPipeFactory::createNoteToDegree();
    pipe_t d2n7 = MidiPipeFactory::createDegreeToNote();
    midilib::pipeNLUSetDegreeCount(d2n7, 7);
    // Copied from the pipe with 7 degrees, so the two differ in the degree count alone.
    pipe_t d2n5 = d2n7;
    midilib::pipeNLUSetDegreeCount(d2n5, 5);
    pipe_t minor = d2n7;
    // The semitone steps of the natural minor scale; the nine places not listed are zero.
    const unsigned char minorDegrees[16] = {0, 2, 3, 5, 7, 8, 10};
    midilib::pipeNLUSetParams(minor, minorDegrees);
    midilib::pipeNLUSetDegreeCount(minor, 7);
    // If this record did not count as Minor, the two cases that expect an active natural 6th and
    // 7th would fail for the wrong reason.
    ASSERT_TRUE(midilib::pipeNLUIsMinorDegreeScale(minor));
    // From 17 on the CC values come in threes: coarse, fine, 14-bit. So 48 = 18 + 3 * 10 and 66 =
    // 18 + 3 * 16 are fine values, and 67 = 19 + 3 * 16 is a 14-bit one. Resolution 0 leaves the
    // coarse values active, 1 the fine ones, 2 all three. Parameters 1 and 2 follow the same rule
    // in CC pipes, but the RPN cases expect both to stay active.
    const Case cases[] = {
        {"CC 7-bit MSB, coarse value", ccAtResolution(35, 0), 17, ""},
        {"CC 7-bit MSB, fine value", ccAtResolution(35, 0), 18, AT_RESOLUTION},
        {"CC 7-bit MSB, 14-bit value", ccAtResolution(35, 0), 19, AT_RESOLUTION},
        {"CC 7-bit MSB, last 14-bit value", ccAtResolution(35, 0), 67, AT_RESOLUTION},
        {"CC 7-bit MSB, MSB CC", ccAtResolution(35, 0), 1, ""},
        {"CC 7-bit MSB, LSB CC", ccAtResolution(35, 0), 2, AT_RESOLUTION},
        {"CC 7-bit, coarse value", ccAtResolution(35, 1), 17, AT_RESOLUTION},
        {"CC 7-bit, fine value", ccAtResolution(35, 1), 18, ""},
        {"CC 7-bit, 14-bit value", ccAtResolution(35, 1), 19, AT_RESOLUTION},
        {"CC 7-bit, MSB CC", ccAtResolution(35, 1), 1, AT_RESOLUTION},
        {"CC 7-bit, LSB CC", ccAtResolution(35, 1), 2, ""},
        {"CC 14-bit, coarse value", ccAtResolution(35, 2), 17, ""},
        {"CC 14-bit, fine value", ccAtResolution(35, 2), 66, ""},
        {"CC 14-bit, 14-bit value", ccAtResolution(35, 2), 67, ""},
        {"CC 14-bit, LSB CC", ccAtResolution(35, 2), 2, ""},
        {"NRPN 7-bit MSB, fine value", ccAtResolution(37, 0), 18, AT_RESOLUTION},
        {"NRPN 7-bit, fine value", ccAtResolution(37, 1), 48, ""},
        {"RPN 7-bit, first parameter", ccAtResolution(36, 1), 1, ""},
        {"RPN 7-bit MSB, second parameter", ccAtResolution(36, 0), 2, ""},
        {"Note to Degree, degree XII", n2d, 12, ""},
        {"Note to Degree, degree XIII", n2d, 13, IN_NOTE_TO_DEGREE},
        {"Note to Degree, natural 6th", n2d, 21, IN_NOTE_TO_DEGREE},
        {"Note to Degree, natural 7th", n2d, 22, IN_NOTE_TO_DEGREE},
        {"Degree to Note of 7, degree VII", d2n7, 7, ""},
        {"Degree to Note of 7, degree VIII", d2n7, 8, AT_DEGREE_COUNT},
        {"Degree to Note of 5, degree VI", d2n5, 6, AT_DEGREE_COUNT},
        {"Degree to Note of 5, degree XV", d2n5, 15, AT_DEGREE_COUNT},
        {"Degree to Note, not Minor, natural 6th", d2n7, 21, OUTSIDE_MINOR},
        {"Degree to Note, Minor, natural 6th", minor, 21, ""},
        {"Degree to Note, Minor, natural 7th", minor, 22, ""},
        {"Scale Remap kind, base", noteLookup(0), 16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(add(c.pipe));
        const QModelIndex row = model->findParamByIndex(c.param);
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(row.data(PipeModel::InactiveTextRole).toString(), c.text);
        // An inactive row's Value cell can be neither edited nor reached.
        if (!c.text.isEmpty()) {
            // Checks that neither flag is set; a cell with just one of them would fail as well.
            EXPECT_FALSE(model->flags(row.siblingAtColumn(1))
                         & (Qt::ItemIsEnabled | Qt::ItemIsEditable));
        }
    }
}

TEST_F(PropertiesTest, FlagsOfLiveOnlyAndInactiveRows)
{
    // CC Table: the value rows are live only.
    const uint8_t table = add(MidiPipeFactory::createCCBank(true));
    const ParamIndex value = 9; // the first entry's value
    show(table);
    // Makes sure that the row is live only, as the connection would otherwise have no say in its
    // flags.
    ASSERT_TRUE(cell(value, 1).data(PipeModel::LiveOnlyRole).toBool());
    // A setting of the whole application, so it is switched off again before the test ends.
    EditorApp::setShowPipeTooltips(true);
    struct Case
    {
        const char* name;
        bool connected;
        Qt::ItemFlags valueFlags;
        QVariant tooltip;
    };
    // Losing the connection takes away ItemIsEnabled but leaves ItemIsEditable, so code that asks
    // for the editable flag alone would misjudge the cell.
    const Case cases[] = {
        {"disconnected", false, Qt::ItemIsSelectable | Qt::ItemIsEditable,
         QStringLiteral("This parameter can be set only when connected to Tolvane.")},
        {"connected", true, Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled,
         QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pipe is not shown again between the cases: the model has to ask for the connection
        // state each time it answers.
        sync.connected = c.connected;
        EXPECT_EQ(model->flags(cell(value, 1)), c.valueFlags);
        EXPECT_EQ(cell(value, 1).data(Qt::ToolTipRole), c.tooltip);
    }
    EditorApp::setShowPipeTooltips(false);
    sync.connected = false;
    // Disconnected once more but with tooltips switched off, so the setting must win over the
    // reason.
    EXPECT_FALSE(cell(value, 1).data(Qt::ToolTipRole).isValid());

    // An inactive mapped row: no new mapping, no value edit; its mappings stay editable.
    const uint8_t cc = add(ccAtResolution(35, 0));
    // Parameter 2 is inactive at resolution 0, and only this mapping gives it a row in the view.
    map(cc, 2, 10);
    show(cc);
    const QModelIndex lsb = model->findParamByIndex(2);
    ASSERT_TRUE(lsb.isValid());
    ASSERT_EQ(model->rowCount(lsb), 1);
    const QModelIndex mapping = model->index(0, 2, lsb);
    EXPECT_EQ(model->flags(lsb.siblingAtColumn(0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(lsb.siblingAtColumn(1)), Qt::ItemIsSelectable);
    // Without ItemIsEditable the Map cell offers no new mapping, while it stays enabled, unlike
    // the Value cell.
    EXPECT_EQ(model->flags(lsb.siblingAtColumn(2)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(mapping), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
    // setData() has to refuse by itself, since code can call it without looking at the flags
    // first.
    EXPECT_FALSE(
        model->setData(lsb.siblingAtColumn(1), QVariant::fromValue(IntegerValue(3, 0, 127))));
    EXPECT_FALSE(model->setData(lsb.siblingAtColumn(2), true, PipeModel::MappingOpRole));
    // The active MSB row takes new mappings.
    EXPECT_TRUE(model->flags(cell(1, 2)) & Qt::ItemIsEditable);
}

TEST_F(PropertiesTest, CCNumberCellsByType)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        int param;
        bool ccNumber;
    };
    // Whether a cell holds a CC number depends on the record's settings, not on the type alone, so
    // these pipes are brought into the state that makes the chosen parameter one.
    pipe_t lfo = MidiPipeFactory::createLFO();
    pipe_t limiterCC = MidiPipeFactory::createLimiter();
    midilib::pipeRescaleLimiterSetKind(limiterCC, 1);
    midilib::pipeRescaleLimiterSetAny(limiterCC, false);
    // Copied after the kind is set, so only the "any" switch separates the two limiters and it
    // alone must turn the role off.
    pipe_t limiterAny = limiterCC;
    midilib::pipeRescaleLimiterSetAny(limiterAny, true);
    pipe_t rescaleCC = MidiPipeFactory::createRescale();
    midilib::pipeRescaleLimiterSetKind(rescaleCC, 1);
    midilib::pipeRescaleLimiterSetAny(rescaleCC, false);
    pipe_t randomCC = MidiPipeFactory::createRandomizer();
    midilib::pipeRandomizerSetType(randomCC, 4);
    pipe_t eqCC = MidiPipeFactory::createEqualizer();
    midilib::pipeEqualizerSetKind(eqCC, 2);
    midilib::pipeEqualizerSetAny(eqCC, false);
    pipe_t transformWhat = MidiPipeFactory::createTransform();
    midilib::pipeTransformSetWhat(transformWhat, 3);
    pipe_t transformInto = MidiPipeFactory::createTransform();
    midilib::pipeTransformSetMode(transformInto, 0);
    midilib::pipeTransformSetInto(transformInto, 3);
    // With this value source parameter 6 holds the CC number; parameter 7 belongs to another
    // source and must not report one, although the record is the same.
    midilib::pipeTransformSetValueSource1(transformInto, 0);
    pipe_t rpnMsb = MidiPipeFactory::createCCNRPN(false, true);
    // One record with one switch on and one off, so the cases for parameters 9 and 11 show that
    // each looks at its own switch.
    midilib::pipeCCNRPNSetValueMSBCCEnabled(rpnMsb, true);
    midilib::pipeCCNRPNSetValueLSBCCEnabled(rpnMsb, false);
    const Case cases[] = {
        {"CC LFO controller", lfo, 1, true},
        {"CC Remap first CC", MidiPipeFactory::createCCRemap(0, 127, 0, 127), 1, true},
        {"CC Remap last CC", MidiPipeFactory::createCCRemap(0, 127, 0, 127), 4, true},
        {"Limiter of one CC", limiterCC, 4, true},
        {"Limiter of any CC", limiterAny, 4, false},
        {"Rescale of one CC", rescaleCC, 6, true},
        {"Randomizer of a CC", randomCC, 4, true},
        {"Randomizer of notes", MidiPipeFactory::createRandomizer(), 4, false},
        {"Equalizer of one CC", eqCC, 6, true},
        {"Transform of a CC message, data 1 low", transformWhat, 13, true},
        {"Transform into a CC, value from argument", transformInto, 6, true},
        {"Transform into a CC, other source", transformInto, 7, false},
        {"CC Table first entry", MidiPipeFactory::createCCBank(true), 1, true},
        {"CC Table value", MidiPipeFactory::createCCBank(true), 9, false},
        {"CC MSB CC", MidiPipeFactory::createCC(true), 1, true},
        {"CC RPN value MSB CC enabled", rpnMsb, 9, true},
        {"CC RPN value LSB CC disabled", rpnMsb, 11, false},
        {"Transpose", MidiPipeFactory::createTranspose(1), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(add(c.pipe));
        const QModelIndex row = model->findParamByIndex(c.param);
        // Each case picks a parameter that the view shows for its record; a hidden one would stop
        // the test here.
        ASSERT_TRUE(row.isValid());
        EXPECT_EQ(row.siblingAtColumn(1).data(PipeModel::CCNumberRole).toBool(), c.ccNumber);
        // Only the Value cell can hold a CC number.
        EXPECT_FALSE(row.siblingAtColumn(0).data(PipeModel::CCNumberRole).toBool());
    }
}

TEST_F(PropertiesTest, ChooserCellAnswersOnlyItsFourRoles)
{
    EditorApp::setShowPipeTooltips(true);
    show(add(MidiPipeFactory::createCC(true)));
    QModelIndex chooser;
    // Stops at the first row whose Map column is a chooser, and the row number is not fixed here.
    // On a CC pipe that is a row for picking a catalog parameter.
    for (int r = 0; r < model->rowCount() && !chooser.isValid(); ++r)
        if (model->index(r, 2).data(PipeModel::ChooserRole).toBool())
            chooser = model->index(r, 2);
    ASSERT_TRUE(chooser.isValid());
    EXPECT_EQ(chooser.data(Qt::DisplayRole).value<ButtonValue>(), ButtonValue("Select..."));
    EXPECT_EQ(chooser.data(Qt::ToolTipRole).toString(), QStringLiteral("Select parameter..."));
    EXPECT_EQ(chooser.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Select parameter..."));
    // The check state tells the delegate whether the button is drawn pressed. It follows the index
    // set as mouse-pressed, and an invalid index releases it.
    EXPECT_FALSE(chooser.data(Qt::CheckStateRole).toBool());
    model->setMousePressedIndex(chooser);
    EXPECT_TRUE(chooser.data(Qt::CheckStateRole).toBool());
    model->setMousePressedIndex(QModelIndex());
    // Walks all role numbers from UserRole to CCNumberRole. A role added beyond CCNumberRole would
    // need this bound moved to be covered.
    for (int role = Qt::UserRole; role <= PipeModel::CCNumberRole; ++role) {
        SCOPED_TRACE(role);
        if (role != PipeModel::ChooserRole) {
            EXPECT_FALSE(chooser.data(role).isValid());
        }
    }
    EXPECT_FALSE(chooser.data(Qt::EditRole).isValid());
    EXPECT_FALSE(chooser.data(Qt::FontRole).isValid());
    // The Value cell of that row is no chooser.
    EXPECT_FALSE(chooser.siblingAtColumn(1).data(PipeModel::ChooserRole).toBool());
    EditorApp::setShowPipeTooltips(false);
}

TEST_F(PropertiesTest, CatalogValueNames)
{
    // Declared before the catalog that opens a file in it, so the directory is removed only after
    // the catalog is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.db"));
    QString error;
    // Adds an enum with a single point, 0 = Off, and a range, 1 to 127 = Amount, and binds it to a
    // new parameter, Drive, as CC 20 at the 7-bit MSB resolution.
    ASSERT_TRUE(catalogfixture::buildApplicationCopy(
        path,
        {"INSERT INTO enums VALUES (20, 'valid');"
         "INSERT INTO enum_values VALUES (20, 0, 0, 'point', 'Off'), "
         "(20, 1, 127, 'continuous', 'Amount');"
         "INSERT INTO parameters (id, product_id, parameter_name) VALUES (520, 5, 'Drive');"
         "INSERT INTO bindings (id, parameter_id, type, msb, resolution, enum_id) VALUES "
         "(520, 520, 'CC', 20, '7_msb', 20);"},
        &error))
        << error.toStdString();
    ParameterCatalog catalog(path);
    ASSERT_EQ(catalog.loadError(), QString());
    // The document belongs to the fixture and outlives this local catalog, which is why the
    // pointer is taken back at the end of the test.
    doc.setParameterCatalog(&catalog);

    pipe_t bound;
    // The type, product and MSB number match the binding inserted above, and tolvane_resolution 0
    // stands for its 7_msb; with a different key the lookup of the enum would find nothing.
    ASSERT_TRUE(ParameterPickerModel::configure(MidiPipeFactory::createCC(true),
                                                QJsonObject{{"type", "CC"},
                                                            {"product_id", 5},
                                                            {"tolvane_resolution", 0},
                                                            {"msb", 20},
                                                            {"lsb", 0},
                                                            {"tolvane_min", 0},
                                                            {"tolvane_max", 16383},
                                                            {"update_on", "any"}},
                                                bound));
    // Looks the enum up from the record alone, which shows that configure() has written all that
    // the catalog needs into it.
    ASSERT_FALSE(catalog.enumDefinition(bound).isNull());
    const uint8_t id = add(bound);
    show(id);
    ASSERT_FALSE(listing(bound, true).active.isEmpty());
    EXPECT_EQ(model->catalogParameterName(bound), QStringLiteral("Drive"));

    // At resolution 0 the coarse values (17, 20, ...) carry the names.
    const QModelIndex coarse = cell(17, 1);
    ASSERT_TRUE(coarse.isValid());
    const EnumDefinitionPtr definition =
        coarse.data(PipeModel::CatalogEnumRole).value<EnumDefinitionPtr>();
    ASSERT_FALSE(definition.isNull());
    // Shown without live info, so the value reads 0 and falls on the single point of the enum.
    EXPECT_EQ(coarse.data(Qt::DisplayRole).toString(), QStringLiteral("Off (0)"));
    // The value comes from the hub: 5 in the coarse half of the 14-bit value.
    CountingLiveInfo live;
    // 5 << 7 is 640. Its upper seven bits give 5 again (640 >> 7), which lies in the range from 1
    // to 127 and so reads Amount.
    live.answer = 5 << 7;
    show(id, &live);
    EXPECT_EQ(cell(17, 1).data(Qt::DisplayRole).toString(), QStringLiteral("Amount (5)"));
    // Other cells have no names.
    EXPECT_FALSE(cell(17, 0).data(PipeModel::CatalogEnumRole).isValid());
    // Parameter 1 is a Value cell too, but it holds a CC number and not a coarse value, so the
    // enum does not apply.
    EXPECT_FALSE(cell(1, 1).data(PipeModel::CatalogEnumRole).isValid());
    // A pipe without a binding is "Custom".
    EXPECT_EQ(model->catalogParameterName(MidiPipeFactory::createCC(true)),
              QStringLiteral("Custom"));
    // Detaches the catalog before it goes out of scope, or the document would keep a dangling
    // pointer.
    doc.setParameterCatalog(nullptr);
}

TEST_F(PropertiesTest, HeaderAndShape)
{
    show(add(MidiPipeFactory::createTranspose(3)));
    const char* const titles[] = {"Name", "Value", "Map"};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), QString(titles[c]));
        EXPECT_FALSE(model->headerData(c, Qt::Vertical).isValid());
        // The titles answer the display role alone; other roles and the vertical header give an
        // invalid variant, as does the column past the last one.
        EXPECT_FALSE(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(model->headerData(3, Qt::Horizontal).isValid());
    // A Value cell reports no children; mappings are found below the Name cell of a row.
    EXPECT_EQ(model->rowCount(model->index(0, 1)), 0);
    // An index that the pipe does not have gives an invalid index and no error, so callers have to
    // test the result.
    EXPECT_EQ(model->findParamByIndex(40), QModelIndex());
    // A hidden parameter is not found.
    show(add(ccAtResolution(35, 0)));
    // Parameter 2 exists in the record but is inactive at resolution 0 and unmapped, so for
    // lookups it is the same as an unknown one.
    EXPECT_FALSE(model->findParamByIndex(2).isValid());
    EXPECT_TRUE(model->findParamByIndex(1).isValid());
    // No pipe: no rows, the header still answers.
    model->setModelData(0, &doc, nullptr, 10);
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    // Pins the version number, so that raising it takes a deliberate change here as well.
    EXPECT_EQ(PipeModel::metadataContentsVersion(), 1);
}

TEST(PipeModelMetaTypes, NumbersAndNotesConvertToText)
{
    // This test has no fixture, so it registers the types itself; the conversions to text below
    // depend on that.
    PipeModel::registerMetaTypes();
    EXPECT_EQ(QVariant::fromValue(IntegerValue(42, 0, 127)).toString(), QStringLiteral("42"));
    const NoteValue note(60, 0, 127);
    // Compared with the value's own toString(), so the test demands the same text without fixing
    // how a note is spelled. The check that it is not empty rules out two equal but blank results.
    EXPECT_EQ(QVariant::fromValue(note).toString(), note.toString());
    EXPECT_FALSE(note.toString().isEmpty());
    // Default-constructed, which covers the state without a note; the variant must give the same
    // text as the value itself.
    const OptionalNoteValue off;
    EXPECT_EQ(QVariant::fromValue(off).toString(), off.toString());
    // The type must be found under its plain name with the same id, since Qt looks up argument
    // types by name for queued connections made with string signatures.
    EXPECT_EQ(QMetaType::type("pipe_t"), qMetaTypeId<pipe_t>());
}
