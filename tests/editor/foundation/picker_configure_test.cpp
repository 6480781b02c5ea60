/*
 * Tests both directions between controller pipes and the parameter catalog. Lookups read a pipe's
 * fields and give back a name and a list of values; ParameterPickerModel::configure goes the other
 * way and writes a catalog binding, a JSON object, into an output pipe based on a source pipe. The
 * configure tests take a binding from catalogBinding(), change single keys where needed and read
 * the output back through the field getters. A refusal shows as a returned false and, where the
 * output was filled beforehand, as an output that stayed as it was.
 */
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "catalog_test_util.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_types.h"
#include "tests/support/catalog/catalog_binding.h"

#include <QJsonArray>

using midilib::CCNRPNConfig;
using midilib::MidiPipeFactory;
using midilib::PIPE_BYTE_FLAGS;
using midilib::PIPE_CC;
using midilib::PIPE_CC_NRPN;
using midilib::PIPE_CC_RPN;
using midilib::pipe_t;
using midilib::PIPE_TYPE_MASK;

namespace {} // namespace

TEST(PipeCatalogLookups, NamesComeFromThePipeFields)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.applicationCopy());
    pipe_t cc = MidiPipeFactory::createCC(true);
    pipeCCNRPNSetProductId(cc, 1);
    pipeCCNRPNSetParamMSB(cc, 75);
    pipeCCNRPNSetParamLSB(cc, 99);
    // The LSB of 99 is set together with resolution 0, the mode in which configure() writes the
    // LSB as 0.
    pipeCCNRPNSetResolution(cc, 0);
    EXPECT_EQ(catalog.parameterName(cc), QStringLiteral("Filter Type"));
    ASSERT_FALSE(catalog.enumDefinition(cc).isNull());
    EXPECT_EQ(catalog.enumDefinition(cc)->segments.size(), 4);

    pipe_t rpn = MidiPipeFactory::createCCNRPN(false, true);
    pipeCCNRPNSetProductId(rpn, 12);
    pipeCCNRPNSetParamMSB(rpn, 0);
    pipeCCNRPNSetParamLSB(rpn, 0);
    EXPECT_EQ(catalog.parameterName(rpn), QStringLiteral("Pitch bend sensitivity"));
    // Same product and same 0/0 number as the RPN pipe above; only the type differs. The null name
    // shows that the type is part of what is looked up.
    pipe_t nrpn = MidiPipeFactory::createCCNRPN(true, true);
    pipeCCNRPNSetProductId(nrpn, 12);
    pipeCCNRPNSetParamMSB(nrpn, 0);
    pipeCCNRPNSetParamLSB(nrpn, 0);
    EXPECT_TRUE(catalog.parameterName(nrpn).isNull());
    // A pipe that is no controller has type code 0 in its address and gets a null name, not an
    // error.
    EXPECT_EQ(catalogAddress(MidiPipeFactory::createDelay()).typeCode, 0);
    EXPECT_TRUE(catalog.parameterName(MidiPipeFactory::createDelay()).isNull());
    // Through the interface too.
    const IParameterCatalog& base = catalog;
    EXPECT_EQ(base.parameterName(cc), QStringLiteral("Filter Type"));
}

// A catalog that names pipes by their own record, as the interface declares
// the lookups.
class PipeNamingCatalog : public IParameterCatalog
{
public:
    bool product(quint16, ProductIdentity&) const override { return false; }
    bool resolve(const ProductIdentity&, quint16&) const override { return false; }
    QString loadError() const override { return QString(); }
    QString parameterName(const pipe_t& pipe) const override
    {
        // The name is built from the MSB, so the expected text can only appear if the pipe itself
        // reached this override.
        return QStringLiteral("CC %1").arg(pipeCCNRPNGetParamMSB(pipe));
    }
    EnumDefinitionPtr enumDefinition(const pipe_t&) const override { return values; }

    // One shared definition that is never null, so a test can compare pointers and tell this
    // object from another empty definition.
    EnumDefinitionPtr values = QSharedPointer<const EnumDefinition>::create();
};

TEST(PipeCatalogLookups, PipeLookupsAreTheOverridableOnes)
{
    pipe_t cc = MidiPipeFactory::createCC(true);
    pipeCCNRPNSetParamMSB(cc, 21);
    PipeNamingCatalog own;
    // Calling through a const reference to the interface makes both lookups go through virtual
    // dispatch; a lookup that the class merely hid would not be reached.
    const IParameterCatalog& catalog = own;
    EXPECT_EQ(catalog.parameterName(cc), QStringLiteral("CC 21"));
    EXPECT_EQ(catalog.enumDefinition(cc), own.values);
}

TEST(PickerConfigure, WritesABindingIntoEachControllerType)
{
    // One source for each controller type: CC, RPN and NRPN. With the four bindings below this
    // gives twelve conversions, including those where the type stays the same.
    const pipe_t sources[] = {MidiPipeFactory::createCC(true),
                              MidiPipeFactory::createCCNRPN(false, true),
                              MidiPipeFactory::createCCNRPN(true, true)};
    struct Case
    {
        const char* type;
        int msb, lsb, resolution;
        unsigned char code;
    };
    const Case cases[] = {{"CC", 74, 106, 2, PIPE_CC},
                          {"NRPN", 1, 2, 2, PIPE_CC_NRPN},
                          {"RPN", 0, 5, 2, PIPE_CC_RPN},
                          {"CC", 74, 0, 0, PIPE_CC}};
    for (const pipe_t& source : sources) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.type) + " into type " + std::to_string(source.getType()));
            // Starts as a delay, so the controller type and fields checked below have to be
            // written by configure().
            pipe_t out = MidiPipeFactory::createDelay();
            ASSERT_TRUE(ParameterPickerModel::configure(
                source, catalogBinding(c.type, c.msb, c.lsb, c.resolution), out));
            EXPECT_EQ(out.getType(), c.code);
            // The type shares its byte with other flags. The type bits are masked out because they
            // may change, while the remaining bits must match the source.
            EXPECT_EQ(out.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK,
                      source.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK);
            EXPECT_EQ(out.getNext(), source.getNext());
            EXPECT_EQ(pipeCCNRPNGetParamMSB(out), c.msb);
            EXPECT_EQ(pipeCCNRPNGetParamLSB(out), c.lsb);
            // The table has no column for the product, so 7 holds for all twelve runs, as do the
            // minimum, update mode and emit flags below.
            EXPECT_EQ(pipeCCNRPNGetProductId(out), 7);
            const CCNRPNConfig config = pipeCCNRPNGetConfig(out);
            EXPECT_EQ(config.resolution, c.resolution);
            EXPECT_EQ(config.min, 0);
            // With resolution 0 only the upper seven bits carry a value, so the top is 127 * 128 =
            // 16256. With resolution 2 the lower seven bits count too: 16256 + 127 = 16383.
            EXPECT_EQ(config.max, c.resolution == 0 ? 16256 : 16383);
            EXPECT_EQ(config.updateMode, 2);
            EXPECT_EQ(pipeCCNRPNGetEmitFlags(out), 5);
            // Channel, incoming-channel choice and modifier role describe the pipe and not the
            // parameter, so they are compared with the source.
            EXPECT_EQ(pipeCCNRPNGetChannel(out), pipeCCNRPNGetChannel(source));
            EXPECT_EQ(pipeCCNRPNShouldUseIncomingChannel(out),
                      pipeCCNRPNShouldUseIncomingChannel(source));
            EXPECT_EQ(out.isModifier(), source.isModifier());
        }
    }
}

TEST(PickerConfigure, CcModifierTakesTheValueCarriersOfItsNewProtocol)
{
    pipe_t modifier = MidiPipeFactory::createCC(true);
    // Numbers unlike the factory's make it visible whether the carriers were kept or replaced.
    pipeCCNRPNSetValueMSBCC(modifier, 90);
    pipeCCNRPNSetValueLSBCC(modifier, 91);
    pipe_t out;
    ASSERT_TRUE(ParameterPickerModel::configure(modifier, catalogBinding("RPN", 0, 0, 2), out));
    EXPECT_EQ(out.getType(), PIPE_CC_RPN);
    // The expected carriers are read from a newly created RPN pipe, so this test follows the
    // factory if its defaults change.
    const pipe_t fresh = MidiPipeFactory::createCCNRPN(false, true);
    EXPECT_EQ(pipeCCNRPNGetValueMSBCC(out), pipeCCNRPNGetValueMSBCC(fresh));
    EXPECT_EQ(pipeCCNRPNIsValueMSBCCEnabled(out), pipeCCNRPNIsValueMSBCCEnabled(fresh));
    EXPECT_EQ(pipeCCNRPNGetValueLSBCC(out), pipeCCNRPNGetValueLSBCC(fresh));
    EXPECT_EQ(pipeCCNRPNIsValueLSBCCEnabled(out), pipeCCNRPNIsValueLSBCCEnabled(fresh));
    // With a CC binding they stay.
    ASSERT_TRUE(ParameterPickerModel::configure(modifier, catalogBinding("CC", 7, 0, 0), out));
    EXPECT_EQ(pipeCCNRPNGetValueMSBCC(out), 90);
    EXPECT_EQ(pipeCCNRPNGetValueLSBCC(out), 91);
    // An event source keeps those bytes: they hold its sort order and link.
    const pipe_t source = MidiPipeFactory::createCC(false);
    // A change of protocol is where a modifier has its carriers replaced, so it is also where
    // these two bytes of an event source could be overwritten by mistake.
    ASSERT_TRUE(ParameterPickerModel::configure(source, catalogBinding("NRPN", 1, 2, 2), out));
    EXPECT_EQ(out.data[1], source.data[1]);
    EXPECT_EQ(out.data[2], source.data[2]);
}

TEST(PickerConfigure, ChannelRules)
{
    const pipe_t pipe = MidiPipeFactory::createCC(true);
    pipe_t out;
    QJsonObject r = catalogBinding("CC", 7, 0, 0);
    r.insert("channel", 10);
    ASSERT_TRUE(ParameterPickerModel::configure(pipe, r, out));
    // The binding counts channels from 1 and the pipe from 0, so 10 is stored as 9. Naming a
    // channel also turns off the use of the incoming one.
    EXPECT_EQ(pipeCCNRPNGetChannel(out), 9);
    EXPECT_FALSE(pipeCCNRPNShouldUseIncomingChannel(out));
    r.remove("channel");
    ASSERT_TRUE(ParameterPickerModel::configure(pipe, r, out));
    EXPECT_EQ(pipeCCNRPNGetChannel(out), pipeCCNRPNGetChannel(pipe));
    // Just below and just above 1 to 16, a fraction, and a number given as text, which is not
    // converted.
    for (const QJsonValue& bad :
         {QJsonValue(0), QJsonValue(17), QJsonValue(2.5), QJsonValue("3")}) {
        r.insert("channel", bad);
        // A filled output shows a write that happens before the refusal; the comparison covers the
        // whole pipe.
        pipe_t untouched = MidiPipeFactory::createDelay();
        EXPECT_FALSE(ParameterPickerModel::configure(pipe, r, untouched));
        EXPECT_EQ(untouched, MidiPipeFactory::createDelay());
    }
}

TEST(PickerConfigure, RefusesRecordsThatDoNotFit)
{
    const pipe_t pipe = MidiPipeFactory::createCC(true);
    struct Case
    {
        const char* name;
        const char* key;
        QJsonValue value;
    };
    // Each row spoils one key. Type names are matched by case, so "cc" is refused where "CC" is
    // taken; 16384 is one above the 14-bit maximum and 128 one above the 7-bit maximum.
    const Case cases[] = {
        {"type", "type", "cc"},
        {"product above range", "product_id", 2048},
        {"product not integral", "product_id", 1.5},
        {"product as text", "product_id", "1"},
        {"resolution", "tolvane_resolution", 3},
        {"min", "tolvane_min", -1},
        {"max", "tolvane_max", 16384},
        {"msb", "msb", 128},
        {"lsb missing", "lsb", QJsonValue::Undefined},
        {"update_on", "update_on", "both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new binding for each row keeps an earlier bad key from causing the refusal. Type NRPN
        // with resolution 2 uses both MSB and LSB, so neither may be missing.
        QJsonObject r = catalogBinding("NRPN", 1, 2, 2);
        // An undefined value in the table stands for an absent key.
        if (c.value.isUndefined())
            r.remove(QLatin1String(c.key));
        else
            r.insert(QLatin1String(c.key), c.value);
        pipe_t out = MidiPipeFactory::createDelay();
        EXPECT_FALSE(ParameterPickerModel::configure(pipe, r, out));
        EXPECT_EQ(out, MidiPipeFactory::createDelay());
    }
    pipe_t out;
    // Here the bindings are left unchanged and the source is at fault: neither a delay nor a bank
    // pipe is one of the three types that can take a parameter.
    EXPECT_FALSE(ParameterPickerModel::configure(MidiPipeFactory::createDelay(),
                                                 catalogBinding("CC", 1, 0, 0), out));
    EXPECT_FALSE(ParameterPickerModel::configure(MidiPipeFactory::createCCBank(true),
                                                 catalogBinding("CC", 1, 0, 0), out));
}

TEST(PickerConfigure, SevenBitCcNeedsOnlyItsOwnNumber)
{
    const pipe_t pipe = MidiPipeFactory::createCC(true);
    pipe_t out;
    QJsonObject lsbOnly = catalogBinding("CC", 0, 94, 1);
    // With resolution 1 the LSB holds the controller number, so a missing MSB is accepted and
    // written as 0.
    lsbOnly.remove("msb");
    ASSERT_TRUE(ParameterPickerModel::configure(pipe, lsbOnly, out));
    EXPECT_EQ(pipeCCNRPNGetParamMSB(out), 0);
    EXPECT_EQ(pipeCCNRPNGetParamLSB(out), 94);
    QJsonObject msbOnly = catalogBinding("CC", 74, 0, 0);
    // 300 does not fit in seven bits and would be refused if it were checked, so acceptance shows
    // that resolution 0 skips this key.
    msbOnly.insert("lsb", 300); // ignored, written as 0
    ASSERT_TRUE(ParameterPickerModel::configure(pipe, msbOnly, out));
    EXPECT_EQ(pipeCCNRPNGetParamMSB(out), 74);
    EXPECT_EQ(pipeCCNRPNGetParamLSB(out), 0);
}

// Every record the catalog hands out can be applied to a pipe.
TEST(PickerConfigure, CatalogRecordsApply)
{
    CatalogFiles files;
    ParameterCatalog catalog(files.applicationCopy());
    const pipe_t pipe = MidiPipeFactory::createCC(true);
    for (const char* protocol : {"CC", "NRPN", "RPN"}) {
        QString error;
        for (const QJsonValue& v : catalog.pickerBindings(QLatin1String(protocol), &error)) {
            pipe_t out;
            // EXPECT lets the loop go on after a refused record, so one run lists all of them by
            // protocol and parameter name.
            EXPECT_TRUE(ParameterPickerModel::configure(pipe, v.toObject(), out))
                << protocol << " " << v.toObject().value("parameter_name").toString().toStdString();
        }
    }
}
