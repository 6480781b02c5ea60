/*
 * Lists the hubs reachable through an ICommAPI and offers two ways to question a single hub. Both
 * follow one pattern: a request goes out through a HubCom codec, the codec parses what comes back
 * and calls its listener, and the listener keeps the reply in a field for the caller to read.
 * HCListener only keeps replies for a codec it is given, while TolvaneSession also owns its codec
 * and transports. TolvaneFinder yields records whose port handles can later open a session. The
 * free functions at the end need no more than an input handle and a codec.
 */
#pragma once
#include "device/protocol/hub_com.h"
#include "device/protocol/hub_com_value.h"
#include "device/transport/comm_api.h"
#include "device/transport/comm_transport.h"
#include "device/transport/device_clock.h"
#include "device/version_info.h"

#include "pipe_library/serial_num.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using midilib::SerialNum;

// Keeps the last reply of each kind that its codec parsed. Installs itself
// as the codec's listener for its lifetime.
class HCListener : public HubCom::IListener
{
public:
    // A numeric reply together with the id it answers. It outlives the request, so compare the id
    // with the one asked for before using the value: it may still be an earlier answer.
    struct Value
    {
        uint16_t id = 0;
        uint32_t value = 0;
    };
    struct Pipe
    {
        uint8_t index = 0;
        pipe_t pipe{};
    };
    struct Pipeline
    {
        uint8_t head = 0;
        uint8_t first = 0;
    };
    // The bytes sit in a vector of their own, so they do not depend on the pointer that the
    // callback hands over.
    struct ByteValue
    {
        uint16_t id = 0;
        std::vector<uint8_t> bytes;
    };
    struct TableEntry
    {
        uint8_t number = 0;
        uint16_t head = 0;
    };
    struct Mapping
    {
        uint16_t index = 0;
        ParamMapping mapping;
    };

    // The codec is held by reference and must outlive this object.
    explicit HCListener(HubCom& codec);
    ~HCListener();
    // A copy would be a second object tied to the same codec, which has one listener installed, so
    // copying is ruled out.
    HCListener(const HCListener&) = delete;
    HCListener& operator=(const HCListener&) = delete;

    // These getters return references into this object. The next reply of the same kind changes
    // what a caller still holds, so copy whatever must survive another request.
    const Value& getValue() const { return m_value; }
    const Pipe& getPipe() const { return m_pipe; }
    const Pipeline& getPipeline() const { return m_pipeline; }
    const ByteValue& getBytes() const { return m_bytes; }
    const TableEntry& getTableEntry() const { return m_table; }
    const Mapping& getMapping() const { return m_mapping; }

    // Errors and acknowledgements leave no trace here, so this listener alone cannot tell a
    // refused request from one that got no answer.
    void onError(uint8_t, uint8_t) override {}
    void onAck(uint8_t) override {}
    void onGetValue(uint8_t seq, uint16_t id, uint32_t value) override;
    void onGetPipe(uint8_t seq, uint8_t index, const pipe_t& pipe) override;
    void onGetPipeline(uint8_t seq, uint8_t head, uint8_t first) override;
    void onGetBytes(uint8_t seq, uint16_t id, const uint8_t* data, uint8_t n) override;
    void onGetBytesEx(uint8_t, uint16_t, uint16_t, const uint8_t*, uint8_t) override {}
    void onGetParamTableEntry(uint8_t seq, uint8_t number, uint16_t head) override;
    void onGetParam(uint8_t seq, uint16_t index, ParamMapping mapping) override;
    void onReadMicroTuning(uint8_t, int8_t, int8_t, uint64_t, uint64_t) override {}

private:
    HubCom& m_codec;
    Value m_value;
    Pipe m_pipe;
    Pipeline m_pipeline;
    ByteValue m_bytes;
    TableEntry m_table;
    Mapping m_mapping;
};

// A blocking request/reply session over a pair of ports, for probing.
class TolvaneSession : public HubCom::IListener
{
public:
    static constexpr unsigned REPLY_TIMEOUT_MS = 2000;

    explicit TolvaneSession(IDeviceClock& clock = IDeviceClock::system());
    TolvaneSession(CommHandle input, CommHandle output,
                   IDeviceClock& clock = IDeviceClock::system());
    virtual ~TolvaneSession();
    TolvaneSession(const TolvaneSession&) = delete;
    TolvaneSession& operator=(const TolvaneSession&) = delete;

    bool connect(CommHandle input, CommHandle output);
    void disconnect();
    // The output transport doubles as the connected flag: resetting m_out makes callers see the
    // session as closed.
    bool isConnected() const { return m_out != nullptr; }

    bool getValue(uint16_t id, uint32_t& value);
    bool setValue(uint16_t id, uint32_t value);
    bool getBytes(uint16_t id, std::vector<uint8_t>& bytes);
    // The count is one byte, so one call carries at most 255 bytes. setBytes16 takes a 16-bit
    // count for longer data.
    bool setBytes(uint16_t id, const uint8_t* data, uint8_t n);
    bool setBytes16(uint16_t id, const uint8_t* data, uint16_t n);
    bool reboot(HubComRebootMode mode);

    // Unlike the getters of HCListener these return copies, so a later reply does not alter what
    // the caller holds.
    HCListener::Value getLastValue() const { return m_value; }
    HCListener::ByteValue getLastBytes() const { return m_bytes; }
    HCListener::Pipe getLastPipe() const { return m_pipe; }
    HCListener::Pipeline getLastPipeline() const { return m_pipeline; }
    // Sequence id of the last error reply in the low byte, its command in the high byte.
    uint16_t getLastError() const { return uint16_t(m_errorCommand << 8 | m_errorSeq); }

    // Not ignored as in HCListener: the sequence id and command of the refusal are what
    // getLastError() packs together.
    void onError(uint8_t seq, uint8_t command) override;
    void onAck(uint8_t) override {}
    void onGetValue(uint8_t seq, uint16_t id, uint32_t value) override;
    void onGetPipe(uint8_t seq, uint8_t index, const pipe_t& pipe) override;
    void onGetPipeline(uint8_t seq, uint8_t head, uint8_t first) override;
    void onGetBytes(uint8_t seq, uint16_t id, const uint8_t* data, uint8_t n) override;
    void onGetBytesEx(uint8_t, uint16_t, uint16_t, const uint8_t*, uint8_t) override {}
    // Table entries and mappings are dropped here. A caller that needs them has to listen with
    // HCListener instead.
    void onGetParamTableEntry(uint8_t, uint8_t, uint16_t) override {}
    void onGetParam(uint8_t, uint16_t, ParamMapping) override {}
    void onReadMicroTuning(uint8_t, int8_t, int8_t, uint64_t, uint64_t) override {}

private:
    bool await(uint8_t seq);
    bool awaitWrite(uint8_t seq);

    // Held by reference, so a clock passed to the constructor must outlive the session.
    IDeviceClock& m_clock;
    CommHandle m_input;
    CommHandle m_output;
    HubCom m_codec;
    // Members are destroyed in reverse order: the input transport first, then the output
    // transport, the codec after both. The codec must therefore not reach for a transport in its
    // own destructor.
    std::unique_ptr<OutTransport> m_out;
    std::unique_ptr<InTransport> m_in;
    uint8_t m_errorSeq = 0;
    uint8_t m_errorCommand = 0;
    HCListener::Value m_value;
    HCListener::Pipe m_pipe;
    HCListener::Pipeline m_pipeline;
    HCListener::ByteValue m_bytes;
};

// Finds the hubs on the ports of an ICommAPI and keeps the list of those found.
class TolvaneFinder : public ICommAPI::IListener
{
public:
    // A snapshot of one hub. The two versions are packed numbers as version_info_t::toValue()
    // gives them, which is how TolvaneSync::connectedHub() fills them.
    struct Tolvane
    {
        std::string name; // display name; tells two scans' results apart
        SerialNum serial;
        // Input and output may be the same port; TolvaneSync::connect() then opens it just once.
        CommHandle input;
        CommHandle output;
        uint32_t hardwareVersion = 0;
        uint32_t firmwareVersion = 0;
        uint32_t model = 0;
        uint32_t mode = 0;
    };

    class IListener
    {
    public:
        virtual void onTolvaneDevicesChanged(const std::vector<Tolvane>& added,
                                             const std::vector<Tolvane>& removed) = 0;

    protected:
        // Protected and not virtual, so a listener cannot be deleted through this interface. The
        // finder does not own it.
        ~IListener() = default;
    };

    static constexpr unsigned FIRST_ANSWER_MS = 8;
    static constexpr size_t PROBE_READ = 64;
    static constexpr int PAIRED_PASSES = 8;

    explicit TolvaneFinder(ICommAPI& api, IDeviceClock& clock = IDeviceClock::system());
    ~TolvaneFinder();
    TolvaneFinder(const TolvaneFinder&) = delete;
    TolvaneFinder& operator=(const TolvaneFinder&) = delete;

    // A port change by itself neither scans nor edits the list; the owner has to call scan().
    void onDevicesChanged(const std::vector<CommHandle>&, const std::vector<CommHandle>&) override
    {}

    IListener* getListener() const { return m_listener; }
    // The pointer is not owned. Set it back to null before the listener is destroyed.
    void setListener(IListener* listener) { m_listener = listener; }
    // Returns a copy, so a caller's loop is not disturbed when a later scan changes the list.
    std::vector<Tolvane> getTolvanes() const { return m_tolvanes; }
    // Empties the list without telling the listener, so whoever mirrors the list has to clear its
    // own copy too.
    void init() { m_tolvanes.clear(); }
    bool find(Tolvane& out, const char* name) const;
    bool find(Tolvane& out, const SerialNum& serial) const;
    // The caller owns the returned session.
    std::unique_ptr<TolvaneSession> openSession(const Tolvane& hub) const;

    // The hub a live session holds, or none. Scans leave its ports alone
    // (a probe there would take the session's replies) and list it as found.
    // May be called from another thread than the scan's.
    void setConnectedHub(const Tolvane& hub);
    void clearConnectedHub();

    // The exclusions are pointers so that either can be left out, as the null defaults do.
    void scan(bool refresh, const CommHandle* excluded1 = nullptr,
              const CommHandle* excluded2 = nullptr);
    std::vector<Tolvane> searchForTolvaneDevices(const std::vector<CommHandle>& ports,
                                                 const CommHandle* excluded1,
                                                 const CommHandle* excluded2);
    std::vector<Tolvane> searchForTolvaneDevicesSerial(const std::vector<CommHandle>& ports,
                                                       const CommHandle* excluded1,
                                                       const CommHandle* excluded2);

private:
    std::vector<Tolvane> searchPaired(const std::vector<CommHandle>& ports,
                                      const CommHandle* excluded1, const CommHandle* excluded2);
    bool complete(Tolvane& hub, HubCom& codec);

    ICommAPI& m_api;
    IDeviceClock& m_clock;
    ICommAPI::IListener* m_previousListener;
    IListener* m_listener = nullptr;
    std::vector<Tolvane> m_tolvanes;
    std::mutex m_connectedMutex; // guards m_connected
    // Empty while no live session holds a hub. It is a copy, so the session may change or drop its
    // own record meanwhile.
    std::optional<Tolvane> m_connected;
};

// The display name identification gives a hub: its device name (or the
// model's default name), " v", the firmware version and the serial text.
std::string tolvaneDisplayName(const std::string& deviceName, uint32_t model,
                               const version_info_t& firmware, const std::string& serialText);

// Reads the identity of the hub answering on `input`: the display name
// ("<name> v<major>.<minor>.<patch> <serial>"), empty when it is no hub or did not answer.
std::string identifyTolvane(CommHandle input, HubCom& codec, SerialNum& serial,
                            IDeviceClock& clock = IDeviceClock::system());
// The result arrives in `value`, so use it only when the call answered true.
bool readTolvaneValue(uint16_t id, CommHandle input, HubCom& codec, uint32_t& value,
                      IDeviceClock& clock = IDeviceClock::system());
