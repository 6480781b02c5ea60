#pragma once
// The editor's live session with one hub (TolvaneSync) and the streaming of
// single edits to it (TolvaneSynchronizer).

#include "device/HeapPipes.h"
#include "device/HubSettings.h"
#include "device/ISync.h"
#include "device/Microtuning.h"
#include "device/ProbeBatchMetadata.h"
#include "device/ProbeDecoder.h"
#include "device/TolvaneDump.h"
#include "device/annotations.h"
#include "device/protocol/hub_com.h"
#include "device/protocol/hub_com_value.h"
#include "device/protocol/tolvane_finder.h"
#include "device/session/session_link.h"
#include "device/transport/comm_api.h"
#include "device/transport/device_clock.h"
#include "device/version_info.h"

#include "pipe_library/midi_event.h"
#include "pipe_library/serial_num.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <vector>

typedef uint8_t pipe_id_t;
typedef uint8_t port_t;

class PresetContextResetter;
class PresetWalk;
class TolvaneSync;

// Repeats every edit of the bound pipe store and mapping table on the hub
// when the outermost change bracket closes, while the session is in sync.
class TolvaneSynchronizer : public midilib::MidiPipes::IListener,
                            public midilib::MidiMappings::IParamListener
{
public:
    enum Kind : uint32_t {
        PIPE = 0,
        PIPELINE = 1,
        PIPE_ORDER = 2,
        CLEAR_PIPES = 3,
        CLEAR_PARAMS = 4,
        TABLE = 5,
        MAPPING = 6,
        PIPE_PARAM = 7,
    };

    // One queued change; never leaves the process.
    struct Change
    {
        uint32_t kind = 0;
        uint16_t index = 0;
        union {
            uint8_t bytes[16];
            midilib::pipe_t pipe;
            midilib::ParamMapping mapping;
            uint16_t value16;
            struct
            {
                midilib::ParamIndex param;
                uint32_t value;
            } param;
        } payload{};
    };

    // Failure codes reported through the session's error signal.
    enum Code {
        CODE_PIPE = 100,
        CODE_PIPELINE = 101,
        CODE_CLEAR_PIPES = 102,
        CODE_UNKNOWN_KIND = 103,
        CODE_EDIT_SESSION = 104,
        CODE_READ_VALID = 105,
        CODE_INVALID = 106,
        CODE_PIPE_ORDER = 107,
        CODE_CLEAR_PARAMS = 108,
        CODE_TABLE = 109,
        CODE_MAPPING = 110,
        CODE_PIPE_PARAM = 111,
    };

    TolvaneSynchronizer() = default;
    TolvaneSynchronizer(const TolvaneSynchronizer&) = delete;
    TolvaneSynchronizer& operator=(const TolvaneSynchronizer&) = delete;

    void setSync(TolvaneSync* sync) { m_sync = sync; }

    void onPipeChange(unsigned char index, midilib::pipe_t oldPipe,
                      midilib::pipe_t newPipe) override;
    void onPipeParamChange(unsigned char index, midilib::ParamIndex param,
                           unsigned int value) override;
    void onPipelineChange(unsigned char a, unsigned char b) override;
    void onPipeOrderChange(unsigned char a, unsigned char b) override;
    void onClearPipes() override;
    void onTableChange(unsigned char number, unsigned short oldHead,
                       unsigned short newHead) override;
    void onMappingChange(unsigned short index, midilib::ParamMapping oldMapping,
                         midilib::ParamMapping newMapping) override;
    void onClearParams() override;
    void onBeginChanges() override;
    void onEndChanges() override;

    const std::deque<Change>& queue() const { return m_queue; }
    int depth() const { return m_depth; }

    // Sends the whole queue; called by the outermost onEndChanges.
    void processQueue();

private:
    void push(uint32_t kind, uint16_t index)
    {
        Change c;
        c.kind = kind;
        c.index = index;
        m_queue.push_back(c);
    }
    uint8_t send(const Change& c);
    static int codeOf(uint32_t kind);

    std::deque<Change> m_queue;
    int32_t m_depth = 0;
    TolvaneSync* m_sync = nullptr;
};

class TolvaneSync : public QObject, public HubCom::IListener, public ISync
{
    Q_OBJECT

public:
    enum Status : int {
        STATUS_NOT_CONNECTED = 0,
        STATUS_CONNECTED = 1,
        STATUS_SYNCING = 2,
        STATUS_IN_SYNC = 3,
        STATUS_BOOTLOADER = 4,
    };
    enum ConnectPurpose : int { PURPOSE_NORMAL = 0, PURPOSE_FIRMWARE_UPDATE = 1 };
    enum ConnectResult : int {
        CONNECT_OK = 0,
        CONNECT_FAILED = 1,
        CONNECT_API_MISMATCH = 2,
        CONNECT_UNSUPPORTED_HARDWARE = 3,
    };
    enum Capability : int {
        CAP_NAMES = 1,
        CAP_DEVICE_NAME = 2,
        CAP_USB_IDS = 4,
        CAP_COMMENTS = 8,
        CAP_WIDE_PARAM_INDEX = 16,
        CAP_OUTPUT_COUNTS = 32,
    };

    static constexpr unsigned STANDARD_WAIT_MS = 1000;
    static constexpr unsigned LONG_WAIT_MS = 4000;
    static constexpr size_t STANDARD_RETRIES = 2;
    static constexpr unsigned PING_INTERVAL_MS = 1000;
    static constexpr unsigned MONITOR_INTERVAL_MS = 150;
    static constexpr unsigned MONITOR_BUSY_INTERVAL_MS = 30;
    static constexpr uint32_t SUPPORTED_API_LEVEL = 6;
    static constexpr int DESCRIPTION_MAX = 1024;
    static constexpr int COMMENTS_MAX = 1024;
    static constexpr int ANNOTATION_TRANSFER_BLOCK_SIZE = 100;
    static constexpr int PORT_NAME_MAX = 32;
    static constexpr int MICROTUNING_DESCRIPTION_MAX = 511;
    static constexpr uint32_t PARAM_INDEX_REFUSED = 0x0C0FEEFE;
    static constexpr uint32_t PARAM_READ_FAILED = 0xFFFFFFFF;
    static constexpr uint32_t PARAM_WRONG_REPLY = 0xCCCCCCCC;

    // Values read from the hub.
    struct Values
    {
        version_info_t hardwareVersion;
        version_info_t firmwareVersion;
        uint32_t model = 0;
        uint16_t usedPipes = 0;
        uint16_t pipeCapacity = 0;
        uint8_t headCount = 0;
        uint32_t editSession = 0;
        uint32_t pipelineInvalid = 0;
        uint32_t mode = 0;
        uint32_t bootloaderValues[3] = {0, 0, 0}; // values 14, 15, 16
        bool modified = false;
        uint32_t buttonMode = 0;
        uint8_t buttonMask = 0;
        uint8_t microtuningWriteSlot = 0;
        uint32_t maxButtonMessageSize = 0;
        uint8_t currentPreset = 0;
        uint8_t presetCount = 0;
        uint8_t presetChangePortAndChannel = 0;
        uint16_t usedMappings = 0;
        uint16_t mappingCapacity = 0;
        uint8_t microtuningCount = 0;
        uint16_t firmwareChunkSize = 0;
        version_info_t bootloaderVersion;
        uint32_t apiLevel = 0;
        uint8_t flags0 = 0;
        uint8_t latestPreset = 0;
        uint32_t usedPresetsMask = 0;
        uint32_t usbIds = 0;
        QString deviceName;
        QString defaultPortNames[2][16];
        QString presetPortNames[2][16];
        Annotations comments;

        void reset() { *this = Values(); }
    };

    struct LastValue
    {
        uint16_t id = 0;
        uint32_t value = 0;
    };
    struct LastPipe
    {
        uint8_t index = 0;
        midilib::pipe_t pipe{};
    };
    struct LastPipeline
    {
        uint8_t head = 0;
        uint8_t first = 0;
    };
    struct LastBytes
    {
        uint16_t id = 0;
        std::vector<uint8_t> data;
    };
    struct LastBytesEx
    {
        uint16_t id = 0;
        uint16_t offset = 0;
        std::vector<uint8_t> data;
    };
    struct LastTableEntry
    {
        uint8_t number = 0;
        uint16_t head = 0;
    };
    struct LastMapping
    {
        uint16_t index = 0;
        midilib::ParamMapping mapping{};
    };
    struct LastMicrotuning
    {
        int8_t a = 0;
        int8_t b = 0;
        uint64_t first = 0;
        uint64_t second = 0;
    };

    using Microtuning = ::Microtuning;

    // Stops the monitor poll while edits are sent; resumes it with what was
    // left of its interval less the time taken, 1 to 30 ms.
    class ScopedForegroundSync
    {
    public:
        explicit ScopedForegroundSync(TolvaneSync& sync);
        ~ScopedForegroundSync();
        ScopedForegroundSync(const ScopedForegroundSync&) = delete;
        ScopedForegroundSync& operator=(const ScopedForegroundSync&) = delete;
        // The interval the monitor resumes with.
        static int resumeInterval(int remembered, int elapsed);

    private:
        TolvaneSync& m_sync;
        int m_remaining;
        uint64_t m_start;
    };

    // The clock times the waits; a direct link reads replies on the calling
    // thread instead of a reader thread.
    explicit TolvaneSync(IDeviceClock& clock = IDeviceClock::system(),
                         SessionLink::Mode linkMode = SessionLink::READER_THREAD,
                         QObject* parent = nullptr);
    ~TolvaneSync() override;

    // Connect and status.
    ConnectResult connect(version_info_t& hardwareVersion, version_info_t& firmwareVersion,
                          HubComMode& mode, ConnectPurpose purpose, CommHandle input,
                          CommHandle output);
    void disconnect();
    Status getStatus() const { return m_status; }
    bool isConnected() const override
    {
        return m_status == STATUS_SYNCING || m_status == STATUS_IN_SYNC;
    }
    bool isFwConnected() const
    {
        return m_status >= STATUS_CONNECTED && m_status <= STATUS_IN_SYNC;
    }
    ConnectPurpose getConnectPurpose() const { return m_purpose; }
    CommHandle getInput() const { return m_input; }
    CommHandle getOutput() const { return m_output; }
    bool hasCapability(int mask) const override { return (m_capabilities & uint32_t(mask)) != 0; }
    uint32_t getCapabilities() const { return m_capabilities; }
    HubCom& hubcom() { return m_hubCom; }
    const Values& values() const { return m_values; }
    bool isCancelled() const { return m_cancelled; }

    // One request with its retries; answers the sequence id, 0 when it failed.
    uint8_t waitForWithRetries(int line, std::function<uint8_t()> send,
                               unsigned timeoutMs = STANDARD_WAIT_MS, bool pumpEvents = false,
                               size_t retries = STANDARD_RETRIES);
    uint8_t runLongStep(int line, std::function<uint8_t()> send)
    {
        return waitForWithRetries(line, std::move(send), LONG_WAIT_MS, false, STANDARD_RETRIES);
    }
    uint8_t internalWaitFor(int line, uint8_t seq, unsigned timeoutMs, bool pumpEvents);

    const LastValue& getLastValue() const { return m_lastValue; }
    const LastPipe& getLastPipe() const { return m_lastPipe; }
    const LastPipeline& getLastPipeline() const { return m_lastPipeline; }
    const LastBytes& getLastBytes() const { return m_lastBytes; }
    const LastBytesEx& getLastBytesEx() const { return m_lastBytesEx; }
    const LastMicrotuning& getLastMicrotuning() const { return m_lastMicrotuning; }
    uint16_t getLastError() const { return uint16_t(m_lastErrorSeq | m_lastErrorCommand << 8); }

    // Keep-alive, monitor and MIDI learn.
    void pauseMonitor();
    void resumeMonitor(unsigned intervalMs);
    uint32_t blockMidiControl() override;
    void unblockMidiControl() override;
    bool sniffMidiEvent(midilib::midi_event_t& event);
    bool triggerButton();
    bool isMonitorActive() const { return m_monitorTimer.isActive(); }
    int monitorInterval() const { return m_monitorTimer.interval(); }
    bool isPingActive() const { return m_pingTimer.isActive(); }
    bool isMonitorBusy() const { return m_monitorBusy; }

    // Probe stream: the raw bytes collected by the monitor, and the hook
    // the monitor calls with them (processProbeStream unless replaced).
    const std::vector<uint8_t>& probeStreamBuffer() const { return m_probeStream; }
    size_t probeStreamReadPos() const { return m_probeReadPos; }
    void setProbeStreamReadPos(size_t pos)
    {
        m_probeReadPos = pos < m_probeStream.size() ? pos : m_probeStream.size();
    }
    void setProbeStreamHandler(std::function<void(TolvaneSync&)> handler)
    {
        m_probeHandler = std::move(handler);
    }
    // Adds a chunk read from the hub, first dropping what was read when that is half the buffer.
    void appendProbeStream(const uint8_t* data, size_t n);
    // Asks the monitor to read the hub's tick counter before the next decode;
    // with `resetDecoder` the stream so far is dropped as well.
    void scheduleProbeTickResync(bool resetDecoder = false);
    bool isProbeTickResyncPending() const { return m_tickResync; }
    // The hub's tick counter as read: the stream's times are mapped anew from it.
    void applyProbeTickSample(uint32_t ticks);
    uint32_t getCurrentDeviceTicks() const { return m_deviceTicks; }
    bool setProbedPipeId(uint8_t slot, pipe_id_t pipeId);
    pipe_id_t getProbedPipeId(uint8_t slot) const
    {
        return slot < 4 ? m_probeSlots[slot].pipeId : 0;
    }
    bool setProbeFilter(uint8_t slot, const pipe_probe_filter_t& filter);
    pipe_probe_filter_t getProbeFilter(uint8_t slot) const
    {
        return slot < 4 ? m_probeSlots[slot].filter : pipe_probe_filter_t();
    }
    uint32_t getProbeSelectionTicks(uint8_t slot) const
    {
        return slot < 4 ? m_probeSlots[slot].selectionTicks : 0;
    }
    // Decodes the collected bytes and emits every finished batch.
    void processProbeStream();
    // Whether the probe stream is decoded with output event counts.
    bool probeOutputCounts() const { return m_outputCounts; }
    const ProbeDecoder& probeDecoder() const { return m_probeDecoder; }

    // Presets. A stored preset's download that finds the slot empty gives
    // nothing with this error.
    static constexpr int DOWNLOAD_EMPTY_SLOT = -7;
    QSharedPointer<HeapPipes> download(int& error, uint8_t preset) override;
    bool upload(const midilib::MidiPipes& pipes, const midilib::MidiMappings& mappings, int& error);
    void resyncPipes(std::vector<uint8_t> changedMask);

    // Names, descriptions, comments.
    QString getTolvaneName() const { return m_values.deviceName; }
    uint32_t getTolvaneVidPid() const { return m_values.usbIds; }
    bool setPortName(PortDir dir, uint8_t port, const QString& name) override;
    QString getPortName(PortDir dir, uint8_t port) const override;
    QString getDefaultPortName(PortDir dir, uint8_t port) const override;
    void getDefaultPortNames(QString (*names)[16]) const override;
    bool setDefaultPortNames(const QString (*names)[16]) override;
    bool saveExtendedInfo(const QString& description, const QString& deviceName, uint32_t usbIds,
                          const QString (*defaultNames)[16]);
    // lengthId -1: the text has no length value and is maxLength bytes long.
    bool downloadBytesEx(QByteArray& out, uint8_t preset, size_t maxLength, int bytesId,
                         int lengthId);
    QString downloadDescription(uint8_t preset) override;
    bool downloadPresetPortNames(QString (*names)[16], uint8_t preset) override;
    Annotations downloadAnnotations(uint8_t preset) override;
    bool setAnnotations(const Annotations& comments) override;
    Annotations getAnnotations() const override { return m_values.comments; }

    // Settings, storage, single values.
    bool setButtonMode(uint32_t mode);
    uint32_t getButtonMode() const { return m_values.buttonMode; }
    bool setButtonMask(uint8_t mask);
    uint8_t getButtonMask() const { return m_values.buttonMask; }
    uint32_t getMaxButtonMessageSize() const { return m_values.maxButtonMessageSize; }
    bool setCustomButtonMessage(const std::vector<uint8_t>& message);
    std::vector<uint8_t> getCustomButtonMessage() const { return m_buttonMessage; }
    bool setFlags0(uint8_t flags);
    uint8_t getFlags0() const { return m_values.flags0; }
    bool setPresetChangePortAndChannel(uint8_t portAndChannel);
    uint8_t getPresetChangePortAndChannel() const { return m_values.presetChangePortAndChannel; }
    void setModified(bool modified);
    bool isModified() const { return m_values.modified; }
    HubSettings getTolvaneSettings() const;

    bool saveSettings();
    bool saveDevice(uint8_t preset, bool empty);
    bool loadDevice(uint8_t preset);
    bool requestValue(HubComValue id);
    uint32_t fetchPipeParam(uint8_t pipe, midilib::ParamIndex index) override;

    // Microtunings.
    bool readMicrotuningScale(std::vector<float>& scale, int8_t slot);
    QString readMicrotuningDescription(int8_t slot);
    bool writeMicrotuning(int8_t slot, const std::vector<float>& scale, const char* description);
    const Microtuning* getMicrotuning(uint8_t slot) const;

    // Whole-device backup. The import's result is a mask of ImportError bits.
    enum ImportError : int {
        IMPORT_NOT_CONNECTED = 1,
        IMPORT_INVALID = 2,
        IMPORT_SETTINGS = 4,
        IMPORT_PRESETS = 8,
        IMPORT_MICROTUNINGS = 16,
    };
    TolvaneDump retrieveDump();
    int importDump(std::set<uint8_t>& failedPresets, std::set<uint8_t>& failedMicrotunings,
                   const TolvaneDump& dump);
    // The preset numbers an import writes, the latest preset last.
    static std::vector<uint8_t> importOrder(uint8_t presetCount, uint8_t latestPreset);

    // Firmware, in update mode (status 4). The flash's stage and its
    // deferred error code tell where and why it stopped.
    enum FirmwareStage : int {
        FW_NOT_STARTED = 0,
        FW_START = 1,
        FW_SIGNATURE_INDEX = 2,
        FW_SIGNATURE_DATA = 3,
        FW_SIGNATURE_WRITE = 4,
        FW_PAGE_INDEX = 5,
        FW_PAGE_DATA = 6,
        FW_PAGE_WRITE = 7,
        FW_RESTART = 8,
    };
    static constexpr int ERASE_ROUNDS = 20;
    static constexpr unsigned ERASE_ROUND_MS = 500;
    static constexpr int FLASH_RECONNECTS = 4;
    static constexpr size_t SIGNATURE_BUFFER = 1024;
    bool eraseFirmware();
    bool flashFirmware(const unsigned char* data, unsigned long length);
    // Whether the firmware file is compatible and its image fits the hub
    // connected in update mode (page size, flash pages, chunk size): what
    // flashFirmware checks before it sends anything.
    bool firmwareFits(const unsigned char* data, unsigned long length) const;
    size_t doWritePage(uint32_t page, const unsigned char* pageData);
    bool reboot(HubComRebootMode mode);
    bool isUpgradingFirmware() const { return m_upgradingFw; }
    // For the process's end: an erase or flash under way stops at its next
    // check, after the one wait now running (no further tries or re-links),
    // with the hub left in its update mode, and none starts any more. True
    // when one was under way.
    bool haltFirmwareChanges();
    int getFirmwareStage() const { return m_fwStage; }
    int getDeferredError() const { return m_deferredError; }

    // Cached values.
    uint8_t getCurrentPreset() const override { return m_values.currentPreset; }
    uint32_t getUsedPresetsMask() const override { return m_values.usedPresetsMask; }
    uint8_t getLatestPresetId() const { return m_values.latestPreset; }
    uint16_t getMaxPipes() const { return m_values.pipeCapacity; }
    uint16_t getMaxParams() const { return m_values.mappingCapacity; }
    uint8_t getMaxPresets() const { return m_values.presetCount; }
    uint8_t getMaxMicrotunings() const { return m_values.microtuningCount; }
    version_info_t getSoftwareVersion() const { return m_values.firmwareVersion; }
    version_info_t getHardwareVersion() const { return m_values.hardwareVersion; }
    version_info_t getBootloaderVersion() const { return m_values.bootloaderVersion; }
    uint32_t getApiCompatibilityLevel() const { return m_values.apiLevel; }
    const midilib::SerialNum& getSerialNum() const { return m_serial; }
    // The connected hub as discovery lists it (TolvaneFinder::setConnectedHub).
    TolvaneFinder::Tolvane connectedHub() const;
    int getPipelineFormatVersion() const;
    static int pipelineFormatVersion(const version_info_t& firmware);

    // Edit streaming.
    midilib::MidiPipes::IListener* getPipesListener() { return &m_synchronizer; }
    midilib::MidiMappings::IParamListener* getMappingsListener() { return &m_synchronizer; }
    TolvaneSynchronizer& synchronizer() { return m_synchronizer; }

    // Failure reporting shared with edit streaming: sets the cancelled flag
    // and emits errorOccured (held back during a firmware upgrade).
    void reportFailure(int code);
    IDeviceClock& clock() { return m_clock; }

    // HubCom::IListener.
    void onError(uint8_t seq, uint8_t command) override;
    void onAck(uint8_t seq) override;
    void onGetValue(uint8_t seq, uint16_t id, uint32_t value) override;
    void onGetPipe(uint8_t seq, uint8_t index, const midilib::pipe_t& pipe) override;
    void onGetPipeline(uint8_t seq, uint8_t head, uint8_t first) override;
    void onGetBytes(uint8_t seq, uint16_t id, const uint8_t* data, uint8_t n) override;
    void onGetBytesEx(uint8_t seq, uint16_t id, uint16_t offset, const uint8_t* data,
                      uint8_t n) override;
    void onGetParamTableEntry(uint8_t seq, uint8_t number, uint16_t head) override;
    void onGetParam(uint8_t seq, uint16_t index, midilib::ParamMapping mapping) override;
    void onReadMicroTuning(uint8_t seq, int8_t a, int8_t b, uint64_t first,
                           uint64_t second) override;

signals:
    void statusChanged(TolvaneSync::Status status);
    void progressChanged(int progress);
    void maximumChanged(int maximum);
    void errorOccured(int code, bool upgradingFw, int stage);
    void currentPresetChanged(uint8_t preset);
    void pipeChanged(pipe_id_t pipeId, midilib::pipe_t pipe);
    void pipelineChanged(port_t portId, pipe_id_t pipeId);
    void probedEventsWithMetadata(const ProbeBatchMetadata& metadata,
                                  const std::vector<ProbeDecoder::event_t>& events);
    void probedEvents(const std::vector<ProbeDecoder::event_t>& events);

public slots:
    void cancel() { m_cancelled = true; }
    void syncError(int code) { reportFailure(code); }
    void ping();
    uint32_t monitor();

private:
    friend class PresetContextResetter;
    friend class ScopedAnimateLeds;
    friend class TolvaneSynchronizer;

    void setStatus(Status status);
    ConnectResult runConnectSequence(CommHandle input, CommHandle output, ConnectPurpose purpose,
                                     version_info_t& hardwareVersion,
                                     version_info_t& firmwareVersion, HubComMode& mode);
    // The standard wait for the common requests.
    bool getValue(uint16_t id, unsigned timeoutMs = STANDARD_WAIT_MS);
    bool getValueEx(uint16_t id, uint32_t argument);
    bool setValue(uint16_t id, uint32_t value, unsigned timeoutMs = STANDARD_WAIT_MS);
    bool getBytes(uint16_t id, unsigned timeoutMs = STANDARD_WAIT_MS);
    bool getBytesEx(uint16_t id, uint16_t offset);
    bool setBytes(uint16_t id, const uint8_t* data, size_t n,
                  unsigned timeoutMs = STANDARD_WAIT_MS);
    bool setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, size_t n,
                    unsigned timeoutMs = STANDARD_WAIT_MS);
    // Writes `length` bytes as 8-byte blocks at their offsets, the last one padded with `fill`.
    bool setBytesExBlocks(uint16_t id, const char* data, size_t length, uint8_t fill,
                          unsigned timeoutMs);
    // Sends a setting the cache does not hold yet and caches it once the hub took it.
    template <typename T> bool setSetting(uint16_t id, T value, T& cached)
    {
        if (!isFwConnected())
            return false;
        if (value == cached)
            return true;
        if (!setValue(id, uint32_t(value)))
            return false;
        cached = value;
        return true;
    }
    bool isStoredPreset(uint8_t preset);
    // Selects `preset` (a stored one, or LIVE_PRESET) for the reads that
    // follow; `context` then returns the hub to the live state when it goes.
    // False, with nothing selected, for a preset slot that is empty; false
    // also when the hub refused the selection.
    bool selectPresetContext(std::optional<PresetContextResetter>& context, uint8_t preset);

public:
    void clearProbeSlots();
    void resetProbeSession(bool outputCounts);

private:
    void startMonitor(unsigned intervalMs);
    // A request of the firmware write: the standard wait, pumping events.
    bool firmwareStep(int stage, std::function<uint8_t()> send);
    // The retry of a failed page step: resync and a new handshake.
    void retryLink(int stage);
    // The image of a firmware file laid out in the hub's pages; false when it
    // is not compatible or does not fit the hub.
    struct FirmwarePlan;
    bool planImage(const unsigned char* data, unsigned long length, FirmwarePlan& plan) const;
    bool flashSteps(const unsigned char* data, unsigned long length);
    bool eraseSteps();
    bool firmwareCancelled();
    // The download as the hub expects it, over one walk of the preset's
    // records. Each step answers false when the download ends there, with
    // `error` set where the hub failed or answered out of line; a cancel or a
    // refused edit-session value ends it with `error` unchanged.
    QSharedPointer<HeapPipes> downloadInto(int& error, uint8_t preset);
    void openDownloadSession(uint8_t preset); // a refused value cancels the download
    bool closeDownloadSession();
    bool readPipelines(PresetWalk& walk, int& error);
    bool readChain(PresetWalk& walk, unsigned source, int& error);
    bool readMappings(PresetWalk& walk, int& error);
    // Reads the preset's port names and comments into `store`, and into the
    // session's caches for the live preset; false when a read ended the session.
    bool readNamesAndComments(uint8_t preset, HeapPipes& store);
    // A name as the hub keeps it: 1 to 32 bytes of UTF-8, anything else none.
    static QString nameFromBytes(const uint8_t* data, size_t n);
    // The preset port name of the last bytes-at-offset reply when it was for `offset`.
    QString lastPresetPortName(uint16_t offset) const;
    bool verified(HeapPipes& store,
                  int& error); // the store loads as a pipeline (unchecked for a firmware update)
    enum PipeRead { PIPE_READ_OK, PIPE_READ_FAILED, PIPE_READ_BROKEN };
    PipeRead fetchPipe(PresetWalk& walk, unsigned pipe);
    // Fetches a pipe of the walk; false, with `code` in `error`, when it failed.
    bool walkPipe(PresetWalk& walk, unsigned pipe, int& error, int code);
    void keepPipe(PresetWalk& walk, unsigned pipe);
    bool brokenReply(int& error, int code, uint8_t command);
    bool uploadSteps(const midilib::MidiPipes& pipes, const midilib::MidiMappings& mappings,
                     int& error);

    IDeviceClock& m_clock;
    ConnectPurpose m_purpose = PURPOSE_NORMAL;
    Status m_status = STATUS_NOT_CONNECTED;
    bool m_connecting = false;
    bool m_connectFailed = false; // a request of the running connect sequence failed
    HubCom m_hubCom;
    CommHandle m_input;
    CommHandle m_output;
    SessionLink m_link;
    bool m_cancelled = false;
    Values m_values;
    std::vector<uint8_t> m_buttonMessage;
    midilib::SerialNum m_serial;
    std::string m_serialText; // bytes value 2 up to its first zero

    LastValue m_lastValue;
    LastPipe m_lastPipe;
    LastPipeline m_lastPipeline;
    LastBytes m_lastBytes;
    LastBytesEx m_lastBytesEx;
    LastTableEntry m_lastTableEntry;
    LastMapping m_lastMapping;
    LastMicrotuning m_lastMicrotuning;
    uint8_t m_lastErrorSeq = 0;
    uint8_t m_lastErrorCommand = 0;

    std::vector<Microtuning> m_microtunings;
    TolvaneSynchronizer m_synchronizer;
    QTimer m_pingTimer;
    QTimer m_monitorTimer;

    bool m_upgradingFw = false;
    bool m_erasingFw = false;
    bool m_firmwareHalted = false;
    int m_fwStage = 0;
    int m_deferredError = 0;
    int m_flashRetries = 0;

    struct ProbeSlot
    {
        pipe_id_t pipeId = 0;
        pipe_probe_filter_t filter;
        uint32_t selectionTicks = 0;
    };
    ProbeSlot m_probeSlots[4];
    ProbeDecoder m_probeDecoder;
    uint32_t m_lastDecoderTicks = 0;
    int32_t m_tickOffset = 0;
    bool m_tickOffsetKnown = false;
    uint64_t m_nextSequence = 1;
    std::vector<uint8_t> m_probeStream;
    size_t m_probeReadPos = 0;
    bool m_monitorBusy = false;
    bool m_tickResync = false;
    bool m_outputCounts = false;
    uint32_t m_deviceTicks = 0;
    std::function<void(TolvaneSync&)> m_probeHandler;

    uint32_t m_capabilities = 0;
    bool m_storedPresetSelected = false; // a stored preset is the hub's accessed preset (value 44)
};

// Selects a stored preset for the reads and writes of one operation and
// returns the hub to the live state (the preset context value set to LIVE_PRESET) when it ends.
class PresetContextResetter
{
public:
    PresetContextResetter(TolvaneSync& sync, bool active);
    ~PresetContextResetter();
    PresetContextResetter(const PresetContextResetter&) = delete;
    PresetContextResetter& operator=(const PresetContextResetter&) = delete;

private:
    TolvaneSync& m_sync;
    bool m_active;
};

Q_DECLARE_METATYPE(TolvaneSync::Status)
