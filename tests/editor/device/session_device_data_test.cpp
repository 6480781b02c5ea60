// Names, descriptions, comments, microtunings, settings and storage.
#include "hub_session.h"

#include <cmath>

using namespace sessiontest;

using midilib::PIPE_INPUT;

namespace {

class DeviceData : public SessionTest
{
public:
    // The default argument lets the test framework build the fixture without arguments, while
    // OldFirmwareData passes its own profile.
    explicit DeviceData(const FakeHub::Profile& p = profile(1, 17, 0)) : SessionTest(p) {}
    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        // Drops the requests of the connect. Each log() call likewise answers only what was sent
        // since the previous look, so a test that checks one log twice has to keep it in a
        // variable.
        skipLog();
    }
    // The payload of the n-th request of the last log.
    const Bytes& request(size_t fromEnd)
    {
        return hub.requests()[hub.requests().size() - 1 - fromEnd];
    }
};

// Firmware 1.15.2 lies between 1.14.0 (capability bits 7) and 1.16.0 (bits 15), so it lacks
// comments and uses the older parameter address.
class OldFirmwareData : public DeviceData
{
public:
    OldFirmwareData() : DeviceData(profile(1, 15, 2)) {}
};

// Copies the bytes with an explicit length, so zero bytes inside the data do not cut the result
// short.
QByteArray bytesOf(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

} // namespace

TEST_F(DeviceData, PortNameIsWrittenToTheLivePresetOrRefused)
{
    // Ports run from 0 to 15, the direction is 0 or 1, and a name takes at most 32 bytes. Each
    // call breaks one of these limits and must fail before a request is sent.
    EXPECT_FALSE(sync->setPortName(1, 16, "x"));
    EXPECT_FALSE(sync->setPortName(2, 0, "x"));
    EXPECT_FALSE(sync->setPortName(0, 1, QString(33, 'a')));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(sync->setPortName(1, 2, QString::fromUtf8("Bäss")));
    // Offset 18 is 1 * 16 + 2, direction 1 and port 2. The length is 5 for four characters because
    // the umlaut takes two bytes in UTF-8.
    EXPECT_EQ(log(), std::vector<std::string>({"setBytesEx 52@18[5]"}));
    EXPECT_EQ(bytesOf(hub.live().portNames[18]), QString::fromUtf8("Bäss").toUtf8());
    // Shown only while in sync.
    EXPECT_TRUE(sync->getPortName(1, 2).isEmpty());
    int error = 0;
    // 255 stands for the live preset; the download brings the session in sync and the name becomes
    // visible.
    ASSERT_TRUE(sync->download(error, 255));
    EXPECT_EQ(sync->getPortName(1, 2), QString::fromUtf8("Bäss"));
    EXPECT_TRUE(sync->getPortName(1, 16).isEmpty());
}

TEST_F(DeviceData, ExtendedInfoWritesBlocksNamesAndLengths)
{
    // Makes preset 1 the latest one on the hub. The request below brings this into the session's
    // cache, which is why the writes start with "set 44=1".
    hub.setValue(47, 1);
    hub.preset(1).stored = true;
    sync->requestValue(HCV_LATEST_PRESET);
    skipLog();
    QString names[2][16];
    for (int p = 0; p < 16; ++p) {
        names[0][p] = QString("In %1").arg(p);
        // Output 3 stays empty to exercise the length entry of an unnamed port.
        names[1][p] = p == 3 ? QString() : QString("Out %1").arg(p);
    }
    const QString description = "twenty bytes of text"; // 20 bytes
    ASSERT_TRUE(sync->saveExtendedInfo(description, "My Hub", 0x12345678, names));
    // Value 44 selects the preset whose text is written and goes back to 255, the live preset, at
    // the end. Value 38 is 1 during the writes and 0 after them. Twenty bytes need three blocks of
    // 8, at offsets 0, 8 and 16, and 305419896 is 0x12345678.
    std::vector<std::string> expected = {"set 44=1",           "set 38=1",
                                         "set 39=20",          "setBytesEx 40@0[8]",
                                         "setBytesEx 40@8[8]", "setBytesEx 40@16[8]",
                                         "setBytesEx 51@0[6]", "set 55=305419896"};
    // The offset splits into direction (o >> 4) and port (o & 15): 19 gives names[1][3], the empty
    // name, which is still sent with a length of 0.
    for (int o = 0; o < 32; ++o)
        expected.push_back("setBytesEx 53@" + std::to_string(o) + "["
                           + std::to_string(names[o >> 4][o & 15].size()) + "]");
    expected.insert(expected.end(), {"setBytes 54[32]", "set 38=0", "set 44=255"});
    EXPECT_EQ(log(), expected);

    // The last text block is filled up with 0xFF.
    const Bytes& last = hub.requests()[hub.requests().size() - 1 - 3 - 32 - 2];
    // Counted back from the last request: three closing writes, 32 names, then values 55 and 51
    // lie behind the last text block. Its 15 bytes are a header of 7 and 8 bytes of text.
    ASSERT_EQ(last.size(), 15u);
    EXPECT_EQ(Bytes(last.begin() + 7, last.end()),
              Bytes({'t', 'e', 'x', 't', 0xFF, 0xFF, 0xFF, 0xFF}));
    const Bytes lengths = hub.storedBytes().at(54);
    // One length byte per name, outputs from index 16 on: "In 0" gives 4, the empty output 3 gives
    // 255 instead of 0, and "Out 10" gives 6.
    EXPECT_EQ(lengths[0], 4);
    EXPECT_EQ(lengths[16 + 3], 255);
    EXPECT_EQ(lengths[16 + 10], 6);

    EXPECT_EQ(sync->getTolvaneName(), QString("My Hub"));
    EXPECT_EQ(sync->getTolvaneVidPid(), 0x12345678u);
    EXPECT_EQ(sync->downloadDescription(1), description);
    const auto l = log();
    EXPECT_EQ(l.front(), "get 43(0x1)");
    EXPECT_EQ(std::count_if(l.begin(), l.end(),
                            [](const std::string& s) { return s.rfind("bytesEx 40@", 0) == 0; }),
              3);

    // Setting the default names writes the latest preset's description again.
    names[0][0] = "Keys";
    ASSERT_TRUE(sync->setDefaultPortNames(names));
    const auto again = log();
    EXPECT_TRUE(contains(again, "set 39=20"));
    EXPECT_TRUE(contains(again, "setBytesEx 53@0[4]"));
    EXPECT_EQ(bytesOf(hub.preset(1).description), description.toUtf8());
}

TEST_F(DeviceData, ExtendedInfoCachesNamesAsTheHubReceivesThem)
{
    QString names[2][16];
    // The limit is 32 bytes of UTF-8, not 32 characters. A cut never splits a character, so a name
    // may end up shorter than the limit.
    names[0][0] = QString(33, 'n');
    names[1][15] = QString::fromUtf8("ääääääääääääääää");     // 32 bytes: kept whole
    names[1][14] = QString(31, 'x') + QString::fromUtf8("ä"); // 33 bytes: the last character goes
    ASSERT_TRUE(sync->saveExtendedInfo(QString(), QString(40, 'd'), 0, names));
    EXPECT_EQ(sync->getTolvaneName(), QString(32, 'd'));
    EXPECT_EQ(sync->values().defaultPortNames[0][0], QString(32, 'n'));
    EXPECT_EQ(sync->values().defaultPortNames[1][15], names[1][15]);
    EXPECT_EQ(sync->values().defaultPortNames[1][14], QString(31, 'x'));
}

TEST_F(DeviceData, StoredPresetDownloadKeepsTheLiveNamesAndComments)
{
    Annotations liveComments, storedComments;
    // The live and the stored preset use different comment keys, and below different names for the
    // same port, so a mix-up of the two shows at once.
    liveComments.set(7, "live");
    storedComments.set(9, "stored");
    const QByteArray liveBytes = liveComments.serialize(1024),
                     storedBytes = storedComments.serialize(1024);
    hub.live().portNames[2] = {'L', 'i', 'v', 'e'};
    hub.live().comments.assign(liveBytes.begin(), liveBytes.end());
    int error = 0;
    // Fills the cache from the live preset first; the later downloads of preset 3 must leave it
    // alone.
    ASSERT_TRUE(sync->download(error, 255));
    ASSERT_EQ(sync->getPortName(0, 2), QString("Live"));
    ASSERT_EQ(sync->getAnnotations(), liveComments);

    hub.preset(3).stored = true;
    hub.preset(3).portNames[2] = {'S', 't', 'o', 'r', 'e', 'd'};
    hub.preset(3).comments.assign(storedBytes.begin(), storedBytes.end());
    const QSharedPointer<HeapPipes> store = sync->download(error, 3);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->portName(0, 2), QString("Stored"));
    EXPECT_EQ(store->annotations(), storedComments);
    EXPECT_EQ(sync->getPortName(0, 2), QString("Live")) << "the live preset's names stay cached";
    EXPECT_EQ(sync->getAnnotations(), liveComments) << "the live preset's comments stay cached";

    QString names[2][16];
    // The download of the names alone follows the same rule: the result goes to the caller's
    // array, not to the cache.
    ASSERT_TRUE(sync->downloadPresetPortNames(names, 3));
    EXPECT_EQ(names[0][2], QString("Stored"));
    EXPECT_EQ(sync->getPortName(0, 2), QString("Live"));

    const QSharedPointer<HeapPipes> live = sync->download(error, 255);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->portName(0, 2), QString("Live")) << "a live download carries its texts too";
    EXPECT_EQ(live->annotations(), liveComments);
}

TEST_F(DeviceData, EmptyAndSixteenByteDescriptions)
{
    QString names[2][16];
    // An empty description sends no text block at all.
    ASSERT_TRUE(sync->saveExtendedInfo(QString(), "n", 0, names));
    EXPECT_FALSE(contains(log(), "setBytesEx 40@0[8]"));
    // Sixteen bytes fill the blocks at 0 and 8 exactly, so no third block of mere padding may
    // follow.
    ASSERT_TRUE(sync->saveExtendedInfo(QString(16, 'd'), "n", 0, names));
    const auto l = log();
    EXPECT_TRUE(contains(l, "setBytesEx 40@8[8]"));
    EXPECT_FALSE(contains(l, "setBytesEx 40@16[8]"));
}

TEST_F(DeviceData, EmptySlotDescriptionIsNullWithoutChangingTheContext)
{
    // Null, not just empty, tells the caller that the slot holds no preset. One read settles this,
    // so value 44 is never switched and needs no switching back.
    EXPECT_TRUE(sync->downloadDescription(3).isNull());
    EXPECT_EQ(log(), std::vector<std::string>({"get 43(0x3)"}));
}

TEST_F(DeviceData, PresetPortNamesOfAStoredPreset)
{
    hub.preset(4).stored = true;
    // Index 17 is 16 + 1, so the name belongs in names[1][1].
    hub.preset(4).portNames[17] = {'B', 'a', 's', 's'};
    QString names[2][16];
    ASSERT_TRUE(sync->downloadPresetPortNames(names, 4));
    EXPECT_EQ(names[1][1], QString("Bass"));
    EXPECT_TRUE(names[0][1].isEmpty());
    const auto l = log();
    // 35 requests: the 32 name reads, two before them and the return to the live preset.
    EXPECT_EQ(l.size(), 1u + 1u + 32u + 1u);
    EXPECT_EQ(l.back(), "set 44=255");
}

TEST_F(DeviceData, CommentsRoundTripInBlocksOf100)
{
    Annotations comments;
    // Each comment costs 3 bytes besides its text: 121 + 3 = 124 and 122 + 3 = 125, plus 1 byte
    // for the whole, makes 250.
    comments.set(0x0102, QString(121, 'a'));
    comments.set(0x0305, QString(122, 'b')); // 1 + 124 + 125 = 250 bytes
    ASSERT_EQ(comments.serialize(1024).size(), 250);
    ASSERT_TRUE(sync->setAnnotations(comments));
    EXPECT_EQ(log(), std::vector<std::string>({"setBytesEx 56@0[100]", "setBytesEx 56@100[100]",
                                               "setBytesEx 56@200[50]"}));
    EXPECT_EQ(bytesOf(hub.live().comments), comments.serialize(1024));
    EXPECT_TRUE(sync->getAnnotations().isEmpty()); // the cache follows downloads only

    EXPECT_EQ(sync->downloadAnnotations(255), comments);
    const auto l = log();
    // The read does not know the length of the comments, so it fetches all 1024 bytes: ten blocks
    // of 100 and a last one at offset 1000 for the remaining 24.
    EXPECT_EQ(l.size(), 1u + 11u); // value 44, then 1024 bytes in blocks of 100
    EXPECT_EQ(l.back(), "bytesEx 56@1000");

    Annotations two;
    two.set(1, QString(96, 'c')); // 1 + 99 + 100 = 200 bytes
    two.set(2, QString(97, 'd'));
    ASSERT_EQ(two.serialize(1024).size(), 200);
    ASSERT_TRUE(sync->setAnnotations(two));
    // 200 bytes end exactly on a block boundary, so no empty third block is sent.
    EXPECT_EQ(log().size(), 2u);
}

TEST_F(OldFirmwareData, NoCommentsWithoutTheCapability)
{
    Annotations comments;
    comments.set(1, "x");
    // Without the capability the call answers true though it sends nothing, so a caller storing a
    // preset on old firmware does not see a failure.
    EXPECT_TRUE(sync->setAnnotations(comments));
    EXPECT_TRUE(sync->downloadAnnotations(255).isEmpty());
    EXPECT_TRUE(log().empty());
}

TEST_F(DeviceData, TextReadTakesNoMoreThanWhatRemains)
{
    // Blocks of 100 bytes for a 20-byte text: one request, 20 bytes.
    hub.live().comments = Bytes(300, 'x');
    QByteArray out;
    // The -1 means there is no value that holds the length, so the log shows no length request and
    // the limit of 20 alone ends the read.
    ASSERT_TRUE(sync->downloadBytesEx(out, 255, 20, HCV_COMMENTS, -1));
    EXPECT_EQ(out, QByteArray(20, 'x'));
    EXPECT_EQ(log(), std::vector<std::string>({"set 44=255", "bytesEx 56@0"}));
}

TEST_F(DeviceData, TextReadRefusesMisaddressedBlocks)
{
    hub.live().description = Bytes(20, 'd');
    for (FakeHub::Fault f : {FakeHub::Fault::WrongOffset, FakeHub::Fault::WrongId}) {
        hub.clearFaults();
        // Lets the first text block pass and spoils the second. A block that names another offset
        // or another id must fail the whole read and not be joined to the text.
        hub.addFault({f, 26, 1, 0, 1});
        QByteArray out;
        EXPECT_FALSE(
            sync->downloadBytesEx(out, 255, 1024, HCV_DESCRIPTION, HCV_DESCRIPTION_LENGTH));
    }
    hub.clearFaults();
    // An empty text is a success with an empty result, unlike the failures above.
    hub.live().description.clear();
    QByteArray out;
    EXPECT_TRUE(sync->downloadBytesEx(out, 255, 1024, HCV_DESCRIPTION, HCV_DESCRIPTION_LENGTH));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(DeviceData, MicrotuningWireFormAndRoundTrip)
{
    const std::vector<float> five = {0.5f, 1.0f, 2.25f, 100.0f, 0.125f};
    // Scale values travel as fixed point with 32768 for 1.0: 0.5 becomes 16384 and 2.25 becomes
    // 73728.
    const auto u = [](float v) { return std::to_string(uint64_t(v * 32768)); };
    ASSERT_TRUE(sync->writeMicrotuning(2, five, nullptr));
    // Block 0 carries the count and the first value, later blocks carry two values each, so five
    // values need 1 + 2 + 2, three blocks. The slot is selected through value 35 first, because
    // the blocks themselves do not name it.
    EXPECT_EQ(log(),
              std::vector<std::string>({"set 35=2", "writeMt 0,5," + u(0.5f),
                                        "writeMt 1," + u(1.0f) + "," + u(2.25f),
                                        "writeMt 2," + u(100.0f) + "," + u(0.125f),
                                        "setBytesEx 36@0[8]", // no text: the terminating zero alone
                                        "set 35=4294967295"}));
    std::vector<float> back;
    ASSERT_TRUE(sync->readMicrotuningScale(back, 2));
    EXPECT_EQ(back, five);
    EXPECT_EQ(log(), std::vector<std::string>({"readMt 2,0", "readMt 2,1", "readMt 2,2"}));
    ASSERT_NE(sync->getMicrotuning(2), nullptr);
    EXPECT_EQ(sync->getMicrotuning(2)->scale, five);
    EXPECT_EQ(sync->getMicrotuning(8), nullptr);

    // Four values leave the second place of block 2 free, and it is sent as 0. The count in block
    // 0 tells the reader to ignore it.
    ASSERT_TRUE(sync->writeMicrotuning(2, {1, 2, 3, 4}, nullptr));
    EXPECT_EQ(log()[3], "writeMt 2," + u(4) + ",0");
    // An empty scale is still written, as block 0 with a count of 0, and the text follows it; this
    // is how a slot is emptied.
    ASSERT_TRUE(sync->writeMicrotuning(2, {}, nullptr));
    EXPECT_EQ(log(), std::vector<std::string>(
                         {"set 35=2", "writeMt 0,0,0", "setBytesEx 36@0[8]", "set 35=4294967295"}));
    ASSERT_TRUE(sync->readMicrotuningScale(back, 2));
    EXPECT_TRUE(back.empty());
}

TEST_F(DeviceData, NegativeMicrotuningValuesAreSentAsZero)
{
    ASSERT_TRUE(sync->writeMicrotuning(0, {-1.0f, 0.5f, std::nanf("")}, nullptr));
    const auto l = log();
    // The count stays 3: bad values are replaced, not dropped, so the later ones keep their
    // positions. NaN needs this too, as converting it to an integer is undefined in C++.
    EXPECT_EQ(l[1], "writeMt 0,3,0");
    EXPECT_EQ(l[2], "writeMt 1,16384,0");
}

TEST_F(DeviceData, MicrotuningDescriptionBlocks)
{
    // Seven characters and the terminating zero fill one block of 8.
    ASSERT_TRUE(sync->writeMicrotuning(0, {1}, "seven b"));
    auto l = log();
    EXPECT_EQ(std::count(l.begin(), l.end(), "setBytesEx 36@0[8]"), 1);
    EXPECT_FALSE(contains(l, "setBytesEx 36@8[8]"));
    EXPECT_EQ(sync->readMicrotuningDescription(0), QString("seven b"));

    // Eight characters leave no room for the zero, so a second block of zeros has to follow;
    // without it the text would have no end on the hub.
    ASSERT_TRUE(sync->writeMicrotuning(0, {1}, "eight by"));
    l = log();
    EXPECT_TRUE(contains(l, "setBytesEx 36@8[8]"));
    // The last request deselects the slot, so the second text block is the one before it; its data
    // starts after the 7-byte header.
    const Bytes& second = hub.requests()[hub.requests().size() - 2];
    EXPECT_EQ(Bytes(second.begin() + 7, second.end()), Bytes(8, 0));
    EXPECT_EQ(sync->readMicrotuningDescription(0), QString("eight by"));
    EXPECT_EQ(log(), std::vector<std::string>({"bytesEx 36@0", "bytesEx 36@8"}));
    EXPECT_EQ(sync->getMicrotuning(0)->description, QString("eight by"));
}

TEST_F(DeviceData, MicrotuningArgumentsRefusedWithoutRequest)
{
    std::vector<float> scale;
    EXPECT_FALSE(sync->readMicrotuningScale(scale, 8));
    EXPECT_FALSE(sync->readMicrotuningScale(scale, -1));
    EXPECT_FALSE(sync->writeMicrotuning(8, {1}, nullptr));
    // 128 values and a text of 512 characters are both too long. Refusing them up front also keeps
    // a slot from being opened and then left half written.
    EXPECT_FALSE(sync->writeMicrotuning(0, std::vector<float>(128, 1.0f), nullptr));
    EXPECT_FALSE(sync->writeMicrotuning(0, {1}, std::string(512, 'x').c_str()));
    EXPECT_TRUE(sync->readMicrotuningDescription(8).isNull());
    EXPECT_TRUE(log().empty());
}

TEST_F(DeviceData, HugeMicrotuningCountIsNotWalked)
{
    // A count of 200 is more than a scale can hold. It arrives with the first block, so the read
    // must stop after that single request.
    hub.microtuning(1).values.assign(200, 32768);
    std::vector<float> scale;
    EXPECT_FALSE(sync->readMicrotuningScale(scale, 1));
    EXPECT_EQ(log().size(), 1u);
}

TEST_F(DeviceData, PipeParameterReadArguments)
{
    // The address holds the parameter index in the top byte and the pipe in the low bits: 2 << 24
    // | 5 is 0x02000005.
    hub.setPipeParamValue(0x02000005, 77);
    EXPECT_EQ(sync->fetchPipeParam(5, ParamIndex(2)), 77u);
    EXPECT_EQ(log(), std::vector<std::string>({"get 57(0x2000005)"}));
    // Two different values mark a failed read: 0x0C0FEEFE for a parameter that is refused without
    // a request, and 0xCCCCCCCC below for a reply that does not match.
    EXPECT_EQ(sync->fetchPipeParam(5, ParamIndex(69)), 0x0C0FEEFEu);
    EXPECT_TRUE(log().empty());
    hub.addFault({FakeHub::Fault::WrongId, 29, 1});
    EXPECT_EQ(sync->fetchPipeParam(5, ParamIndex(2)), 0xCCCCCCCCu);
}

TEST_F(OldFirmwareData, PipeParameterReadUsesTheNarrowLayout)
{
    sync->fetchPipeParam(5, ParamIndex(2));
    // The older layout shifts the parameter index by 27 bits instead of 24: 2 << 27 | 5 is
    // 0x10000005.
    EXPECT_EQ(log(), std::vector<std::string>({"get 57(0x10000005)"}));
}

TEST_F(DeviceData, StorageOperationsAndTheirCache)
{
    hub.live().pipes[1][10] = PIPE_INPUT;
    ASSERT_TRUE(sync->saveDevice(3, false));
    // Bit 3 (8u) belongs to preset 3. The log below holds the four storage requests and no reads,
    // so the mask and the latest preset are updated in the cache without asking the hub.
    EXPECT_TRUE(sync->getUsedPresetsMask() & 8u);
    EXPECT_EQ(sync->getLatestPresetId(), 3);
    // With true the same call empties the slot. The log line does not differ from the save, so the
    // mask is what tells the two apart.
    ASSERT_TRUE(sync->saveDevice(3, true));
    EXPECT_FALSE(sync->getUsedPresetsMask() & 8u);
    ASSERT_TRUE(sync->loadDevice(3));
    ASSERT_TRUE(sync->saveSettings());
    EXPECT_EQ(log(), std::vector<std::string>(
                         {"storage 0,3", "storage 0,3", "storage 1,3", "storage 3,0"}));
    EXPECT_EQ(hub.settingsSaves(), 1);
}

TEST_F(DeviceData, SettingsAreSentOnlyWhenChanged)
{
    EXPECT_FALSE(sync->setButtonMode(4));
    // Setting the current value counts as success though nothing is sent; only the out-of-range
    // mode 4 answers false.
    EXPECT_TRUE(sync->setButtonMode(sync->getButtonMode()));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(sync->setButtonMode(2));
    EXPECT_TRUE(sync->setButtonMask(0x0F));
    EXPECT_TRUE(sync->setFlags0(1));
    EXPECT_TRUE(sync->setPresetChangePortAndChannel(0x31));
    sync->setModified(true);
    sync->setModified(true);
    // 49 is 0x31: the low four bits hold port 1 and the next four channel 3, as the settings
    // record shows below. The second setModified(true) adds no request.
    EXPECT_EQ(log(), std::vector<std::string>(
                         {"set 22=2", "set 23=15", "set 46=1", "set 29=49", "set 21=1"}));
    EXPECT_TRUE(sync->isModified());
    const HubSettings s = sync->getTolvaneSettings();
    EXPECT_EQ(s.buttonMode, 2u);
    EXPECT_EQ(s.presetChangePort, 1);
    EXPECT_EQ(s.presetChangeChannel, 3);
    EXPECT_EQ(s.flags0, 1);
    EXPECT_EQ(s.usbVendorId, 5840);
}

TEST_F(DeviceData, CustomButtonMessageLongerThanTheHubTakesIsRefusedLocally)
{
    Signals sig(*sync);
    ASSERT_EQ(sync->getMaxButtonMessageSize(), 64u);
    // One byte over the limit of 64 is refused before sending, so the session stays connected and
    // raises no error.
    EXPECT_FALSE(sync->setCustomButtonMessage(std::vector<uint8_t>(65, 0xF8)));
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    EXPECT_TRUE(sig.events.empty());
    const std::vector<uint8_t> message = {0xB0, 7, 100};
    EXPECT_TRUE(sync->setCustomButtonMessage(message));
    // The repeated message equals the cached one, so it succeeds without a second write.
    EXPECT_TRUE(sync->setCustomButtonMessage(message));
    EXPECT_EQ(log(), std::vector<std::string>({"setBytes 25[3]"}));
    EXPECT_EQ(sync->getCustomButtonMessage(), message);
}

TEST(HubSettingsRecord, DefaultsFollowTheApiLevel)
{
    TolvaneSync s;
    s.onGetValue(1, HCV_USB_IDS, 0x12345678);
    s.onGetValue(1, HCV_SETTINGS_FLAGS, 5);
    s.onGetValue(1, HCV_LATEST_PRESET, 6);
    // At level 1 the flags and the latest preset read as 0 although the cache holds 5 and 6. Level
    // 2 passes them on but still answers fixed USB ids. Level 3 takes these from the cache too:
    // the high half of 0x12345678 is the vendor, the low half the product.
    s.onGetValue(1, HCV_API_LEVEL, 1);
    HubSettings a = s.getTolvaneSettings();
    EXPECT_EQ(a.flags0, 0);
    EXPECT_EQ(a.latestPreset, 0);
    s.onGetValue(1, HCV_API_LEVEL, 2);
    a = s.getTolvaneSettings();
    EXPECT_EQ(a.flags0, 5);
    EXPECT_EQ(a.latestPreset, 6);
    EXPECT_EQ(a.usbVendorId, 5840);
    EXPECT_EQ(a.usbProductId, 3228);
    s.onGetValue(1, HCV_API_LEVEL, 3);
    a = s.getTolvaneSettings();
    EXPECT_EQ(a.usbVendorId, 0x1234);
    EXPECT_EQ(a.usbProductId, 0x5678);
    EXPECT_EQ(a.customMessage(), nullptr);
    // The custom message is part of the comparison, so a copy that differs in nothing else must
    // compare unequal.
    HubSettings b = a;
    b.customButtonMessage = {1, 2};
    EXPECT_NE(a, b);
    EXPECT_EQ(b.messageLength(), 2);
}

TEST(PipelineFormat, FollowsTheFirmware)
{
    struct Case
    {
        uint8_t major, minor, patch;
        int format;
    };
    // The rows come in pairs around each change, such as 1.10.1 with 0 and 1.10.2 with 261. 2.0.0
    // must give the newest format: a comparison of the minor number alone would take it for an old
    // version.
    for (const Case c :
         {Case{0, 9, 0, 0},    Case{1, 9, 9, 0},    Case{1, 10, 1, 0},    Case{1, 10, 2, 261},
          Case{1, 11, 4, 261}, Case{1, 11, 5, 262}, Case{1, 11, 10, 262}, Case{1, 11, 11, 263},
          Case{1, 12, 0, 263}, Case{1, 12, 1, 264}, Case{1, 13, 5, 264},  Case{1, 14, 0, 273},
          Case{1, 14, 3, 274}, Case{1, 14, 4, 275}, Case{1, 15, 0, 275},  Case{1, 16, 6, 276},
          Case{1, 16, 7, 277}, Case{1, 16, 8, 278}, Case{1, 17, 0, 278},  Case{2, 0, 0, 278}}) {
        version_info_t v;
        v.major = c.major;
        v.minor = c.minor;
        v.patch = c.patch;
        // The casts make the failure message print numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(TolvaneSync::pipelineFormatVersion(v), c.format)
            << int(c.major) << "." << int(c.minor) << "." << int(c.patch);
    }
}
