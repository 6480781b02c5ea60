#pragma once
#include "device/device_types.h"
#include "device/transport/hub_transport.h"

#include <cstdint>

// Codec of the request/reply protocol between host and hub. The same class
// serves both ends: the host builds requests and hands parsed replies to an
// IListener; the device hands requests to an ICommandHandler and answers
// through its Responder. Byte 0 of a message is the command (bit 7 set in
// replies), byte 1 the sequence id (1-255), then big-endian arguments.
class HubCom
{
public:
    using ITransport = HubComTransport;

    enum ClearType : uint8_t { CLEAR_PIPES = 0, CLEAR_MAPPINGS = 1 };

    enum Command : uint8_t {
        CMD_ERROR = 0,
        CMD_SEQ_ID = 1,
        CMD_ACK = 2,
        CMD_GET_VALUE = 3,
        CMD_SET_VALUE = 4,
        CMD_GET_PIPE = 5,
        CMD_SET_PIPE = 6,
        CMD_GET_PIPELINE = 7,
        CMD_SET_PIPELINE = 8,
        CMD_SET_PIPE_ORDER = 9,
        CMD_CLEAR_STUFF = 10,
        CMD_GET_BYTES = 11,
        CMD_SET_BYTES = 12,
        CMD_STORAGE_OP = 13,
        CMD_START_FIRMWARE_UPGRADE = 14,
        CMD_ERASE_FIRMWARE = 15,
        CMD_WRITE_PAGE = 16,
        CMD_WRITE_SIGNATURE = 17,
        CMD_REBOOT = 18,
        CMD_GET_PARAM = 19,
        CMD_SET_PARAM = 20,
        CMD_GET_PARAM_TABLE_ENTRY = 21,
        CMD_SET_PARAM_TABLE_ENTRY = 22,
        CMD_SET_PIPE_PARAM = 23,
        CMD_WRITE_MICROTUNING = 24,
        CMD_READ_MICROTUNING = 25,
        CMD_GET_BYTES_EX = 26,
        CMD_SET_BYTES_EX = 27,
        CMD_SET_BYTES16 = 28,
        CMD_GET_VALUE_EX = 29,
        REPLY_BIT = 0x80,
    };

    // Largest byte counts; each message must fit a 255-byte (1033 for
    // setBytes16) system-exclusive frame.
    static constexpr uint8_t MAX_SET_BYTES = 214;
    static constexpr uint8_t MAX_SET_BYTES_EX = 212;
    static constexpr uint16_t MAX_SET_BYTES16 = 894;
    static constexpr uint8_t MAX_BYTES_REPLY = 250;    // accepted by the host
    static constexpr uint8_t MAX_BYTES_EX_REPLY = 248; // accepted by the host

    static constexpr uint32_t ERROR_NONE = 0;
    static constexpr uint32_t ERROR_NO_TRANSPORT = 3;

    class IListener
    {
    public:
        virtual void onError(uint8_t seq, uint8_t command) = 0;
        virtual void onAck(uint8_t seq) = 0;
        virtual void onGetValue(uint8_t seq, uint16_t id, uint32_t value) = 0;
        virtual void onGetPipe(uint8_t seq, uint8_t index, const pipe_t& pipe) = 0;
        virtual void onGetPipeline(uint8_t seq, uint8_t head, uint8_t first) = 0;
        virtual void onGetBytes(uint8_t seq, uint16_t id, const uint8_t* data, uint8_t n) = 0;
        virtual void onGetBytesEx(uint8_t seq, uint16_t id, uint16_t offset, const uint8_t* data,
                                  uint8_t n) = 0;
        virtual void onGetParamTableEntry(uint8_t seq, uint8_t number, uint16_t head) = 0;
        virtual void onGetParam(uint8_t seq, uint16_t index, ParamMapping mapping) = 0;
        virtual void onReadMicroTuning(uint8_t seq, int8_t a, int8_t b, uint64_t first,
                                       uint64_t second) = 0;

    protected:
        ~IListener() = default;
    };

    class IResponder
    {
    public:
        virtual void sendErrorResponse(uint8_t command) = 0;
        virtual void sendAck() = 0;
        virtual void sendGetValueResponse(uint16_t id, uint32_t value) = 0;
        virtual void sendGetPipeResponse(uint8_t index, const pipe_t& pipe) = 0;
        virtual void sendGetPipelineResponse(uint8_t head, uint8_t first) = 0;
        virtual void sendGetBytesResponse(uint16_t id, const uint8_t* data, uint8_t n) = 0;
        virtual void sendGetBytesExResponse(uint16_t id, uint16_t offset, const uint8_t* data,
                                            uint8_t n) = 0;
        virtual void sendGetParamTableEntryResponse(uint8_t number, uint16_t head) = 0;
        virtual void sendGetParamResponse(uint16_t index, ParamMapping mapping) = 0;
        virtual void sendReadMicroTuningResponse(int8_t a, int8_t b, uint64_t first,
                                                 uint64_t second) = 0;

    protected:
        ~IResponder() = default;
    };

    class Responder : public IResponder
    {
    public:
        explicit Responder(HubCom* hubCom = nullptr) : m_hubCom(hubCom) {}
        void setHubCom(HubCom* hubCom) { m_hubCom = hubCom; }
        void setSeqId(uint8_t seq) { m_seq = seq; }
        uint8_t getSeqId() const { return m_seq; }

        void sendGetSeqIdResponse(uint8_t currentSeq);
        void sendErrorResponse(uint8_t command) override;
        void sendAck() override;
        void sendGetValueResponse(uint16_t id, uint32_t value) override;
        void sendGetPipeResponse(uint8_t index, const pipe_t& pipe) override;
        void sendGetPipelineResponse(uint8_t head, uint8_t first) override;
        void sendGetBytesResponse(uint16_t id, const uint8_t* data, uint8_t n) override;
        void sendGetBytesExResponse(uint16_t id, uint16_t offset, const uint8_t* data,
                                    uint8_t n) override;
        void sendGetParamTableEntryResponse(uint8_t number, uint16_t head) override;
        void sendGetParamResponse(uint16_t index, ParamMapping mapping) override;
        void sendReadMicroTuningResponse(int8_t a, int8_t b, uint64_t first,
                                         uint64_t second) override;

    private:
        void reply(const uint8_t* message, uint8_t length);
        HubCom* m_hubCom;
        uint8_t m_seq = 0;
    };

    class ICommandHandler
    {
    public:
        virtual bool getValueEx(IResponder& r, uint16_t id, uint32_t argument) = 0;
        virtual bool getValue(IResponder& r, uint16_t id) = 0;
        virtual bool setValue(IResponder& r, uint16_t id, uint32_t value) = 0;
        virtual bool getPipe(IResponder& r, uint8_t index) = 0;
        virtual bool setPipe(IResponder& r, uint8_t index, const pipe_t& pipe) = 0;
        virtual bool setPipeParam(IResponder& r, uint8_t pipe, uint8_t index, uint32_t value) = 0;
        virtual bool getPipeline(IResponder& r, uint8_t head) = 0;
        virtual bool setPipeline(IResponder& r, uint8_t head, uint8_t first) = 0;
        virtual bool setPipeOrder(IResponder& r, uint8_t index, uint8_t order) = 0;
        virtual bool getParamTableEntry(IResponder& r, uint8_t number) = 0;
        virtual bool setParamTableEntry(IResponder& r, uint8_t number, uint16_t head) = 0;
        virtual bool getParam(IResponder& r, uint16_t index) = 0;
        virtual bool setParam(IResponder& r, uint16_t index, ParamMapping mapping) = 0;
        virtual bool clearStuff(IResponder& r, uint8_t type) = 0;
        virtual bool getBytes(IResponder& r, uint16_t id) = 0;
        virtual bool setBytes(IResponder& r, uint16_t id, const uint8_t* data, uint8_t n) = 0;
        virtual bool setBytes16(IResponder& r, uint16_t id, const uint8_t* data, uint16_t n) = 0;
        virtual bool getBytesEx(IResponder& r, uint16_t id, uint16_t offset) = 0;
        virtual bool setBytesEx(IResponder& r, uint16_t id, uint16_t offset, const uint8_t* data,
                                uint8_t n) = 0;
        virtual bool storageOp(IResponder& r, uint16_t operation, uint32_t argument) = 0;
        virtual bool eraseFirmware(IResponder& r) = 0;
        virtual bool startFirmwareUpgrade(IResponder& r, uint32_t argument) = 0;
        virtual bool writePage(IResponder& r, uint16_t argument) = 0;
        virtual bool writeSignature(IResponder& r, uint16_t argument) = 0;
        virtual bool reboot(IResponder& r, uint8_t mode) = 0;
        virtual bool writeMicrotuning(IResponder& r, int8_t index, uint64_t first,
                                      uint64_t second) = 0;
        virtual bool readMicrotuning(IResponder& r, int8_t a, int8_t b) = 0;

    protected:
        ~ICommandHandler() = default;
    };

    HubCom();
    HubCom(const HubCom&) = delete;
    HubCom& operator=(const HubCom&) = delete;

    void setTransport(ITransport* transport) { m_transport = transport; }
    void setListener(IListener* listener) { m_listener = listener; }
    void setCommandHandler(ICommandHandler* handler) { m_handler = handler; }
    ITransport* getTransport() const { return m_transport; }
    IListener* getListener() const { return m_listener; }

    // Requests: each answers the sequence id it used, 0 when nothing was sent.
    uint8_t establishConnection();
    uint8_t ping();
    uint8_t getValue(uint16_t id);
    uint8_t getValueEx(uint16_t id, uint32_t argument);
    uint8_t setValue(uint16_t id, uint32_t value);
    uint8_t getPipe(uint8_t index);
    uint8_t setPipe(uint8_t index, const pipe_t& pipe);
    uint8_t getPipeline(uint8_t head);
    uint8_t setPipeline(uint8_t head, uint8_t first);
    uint8_t setPipeOrder(uint8_t index, uint8_t order);
    uint8_t clearStuff(ClearType type);
    uint8_t getBytes(uint16_t id);
    uint8_t setBytes(uint16_t id, const uint8_t* data, uint8_t n);
    uint8_t storageOp(uint16_t operation, uint32_t argument);
    uint8_t startFirmwareUpgrade(uint32_t argument);
    uint8_t eraseFirmware();
    uint8_t writePage(uint16_t argument);
    uint8_t writeSignature(uint16_t argument);
    uint8_t reboot(uint8_t mode);
    uint8_t getParam(uint16_t index);
    uint8_t setParam(uint16_t index, ParamMapping mapping);
    uint8_t getParamTableEntry(uint8_t number);
    uint8_t setParamTableEntry(uint8_t number, uint16_t head);
    uint8_t setPipeParam(uint8_t pipe, uint8_t index, uint32_t value);
    uint8_t writeMicrotuning(int8_t index, uint64_t first, uint64_t second);
    uint8_t readMicrotuning(int8_t a, int8_t b);
    uint8_t getBytesEx(uint16_t id, uint16_t offset);
    uint8_t setBytesEx(uint16_t id, uint16_t offset, const uint8_t* data, uint8_t n);
    uint8_t setBytes16(uint16_t id, const uint8_t* data, uint16_t n);

    // A caller-built message, unchanged.
    bool send(const uint8_t* data, uint8_t n);
    bool send16(const uint8_t* data, uint16_t n);

    uint8_t nextSeqId();
    uint8_t getSeqId() const { return m_seq; }
    uint32_t getLastError() const { return m_lastError; }
    bool isConnected() const { return m_connected; }
    void resetConnection();

    // Takes one received message: its sequence id when taken, 0 when dropped
    // or an error reply. Clears bit 7 of byte 0 in `message`.
    uint8_t processReceived(uint8_t* message, uint16_t length);

    // Wire forms of the records.
    static void pipeToWire(const pipe_t& pipe, uint8_t* out);
    static pipe_t pipeFromWire(const uint8_t* in);
    static void mappingToWire(const ParamMapping& mapping, uint8_t* out);
    static ParamMapping mappingFromWire(const uint8_t* in);

private:
    uint8_t request(const uint8_t* message, uint16_t length, bool wide = false);
    void sendError(uint8_t seq, uint8_t command);
    bool dispatchReply(uint8_t code, uint8_t seq, const uint8_t* m, uint16_t length);
    bool dispatchRequest(uint8_t code, const uint8_t* m, uint16_t length, bool& handled);
    static uint8_t advance(uint8_t seq) { return seq == 255 ? 1 : uint8_t(seq + 1); }

    bool m_connected = false;
    uint8_t m_seq = 0;
    ITransport* m_transport = nullptr;
    ICommandHandler* m_handler = nullptr;
    IListener* m_listener = nullptr;
    Responder m_responder;
    uint32_t m_lastError = ERROR_NONE;
    uint8_t m_connectSeq = 0; // the connect request whose reply is awaited, 0 when none

    friend class Responder;
};
