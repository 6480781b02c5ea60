/*
 * Packs dragged pipes, mappings, a comment row or an owner number into byte arrays and unpacks
 * them again. The writers stream through QDataStream, big-endian by default, while the readers
 * walk the same field order with the bounds-checked Reader, so a length or count is tested before
 * memory is set aside for it. Each read function builds its result in locals and assigns the
 * output arguments last, so a refusal leaves them as they were. A change to a writer's field order
 * or widths has to be matched in its reader.
 */
#include "document/PipeDragData.h"

#include <QDataStream>

using midilib::ParamMapping;
using midilib::pipe_t;

namespace pipedrag {
namespace {

// Big-endian readers over a byte range that never run past its end.
class Reader
{
public:
    // Keeps a pointer into the array's bytes, not a copy, so the array must outlive the reader and
    // stay unchanged meanwhile.
    explicit Reader(const QByteArray& data)
        : m_p(reinterpret_cast<const uint8_t*>(data.constData())), m_left(std::size_t(data.size()))
    {}
    std::size_t left() const { return m_left; }
    bool u8(uint8_t& v)
    {
        return take(1, [&](const uint8_t* p) { v = p[0]; });
    }
    bool u16(uint16_t& v)
    {
        return take(2, [&](const uint8_t* p) { v = uint16_t(p[0] << 8 | p[1]); });
    }
    bool u32(uint32_t& v)
    {
        return take(4, [&](const uint8_t* p) {
            // Each byte is widened before its shift, since a plain int shifted by 24 could run
            // into the sign bit.
            v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        });
    }
    bool u64(uint64_t& v)
    {
        uint32_t hi = 0, lo = 0;
        // All eight bytes are asked for up front, so a failed read consumes nothing, not even the
        // high half.
        if (m_left < 8 || !u32(hi) || !u32(lo))
            return false;
        v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool bytes(std::size_t n, const uint8_t*& p)
    {
        return take(n, [&](const uint8_t* q) { p = q; });
    }

private:
    template <typename F> bool take(std::size_t n, F f)
    {
        // Compares counts instead of forming m_p + n, which would be invalid for an n past the
        // end; on failure the position stays put.
        if (m_left < n)
            return false;
        f(m_p);
        m_p += n;
        m_left -= n;
        return true;
    }
    const uint8_t* m_p;
    std::size_t m_left;
};

bool validType(const pipe_t& pipe)
{
    const unsigned type = pipe.getType();
    return type != midilib::PIPE_EMPTY && type < midilib::PIPE_TYPE_COUNT;
}

// One record in the preset file's 11-byte form: each group of the record
// taken as a little-endian integer, written big-endian.
pipe_t readRecord(const uint8_t* p)
{
    pipe_t pipe{};
    pipe.data[midilib::PIPE_BYTE_FLAGS] = p[0];
    // Each 32-bit group arrives high byte first, so p[4] lands in data[0], p[1] in data[3] and
    // p[8] in data[4].
    for (int i = 0; i < 4; ++i) {
        pipe.data[i] = p[4 - i];
        pipe.data[4 + i] = p[8 - i];
    }
    pipe.data[8] = p[10];
    pipe.data[9] = p[9];
    return pipe;
}

uint32_t le32(const pipe_t& pipe, int at)
{
    return uint32_t(pipe.data[at]) | uint32_t(pipe.data[at + 1]) << 8
           | uint32_t(pipe.data[at + 2]) << 16 | uint32_t(pipe.data[at + 3]) << 24;
}

} // namespace

QByteArray writePipes(int32_t column, int32_t row, const std::vector<pipe_t>& records)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint32(column) << qint32(row);
    for (const pipe_t& pipe : records)
        out << qint8(pipe.data[midilib::PIPE_BYTE_FLAGS]) << qint32(le32(pipe, 0))
            << qint32(le32(pipe, 4)) << qint16(uint16_t(pipe.data[8] | pipe.data[9] << 8));
    return data;
}

bool peekPipes(const QByteArray& data, int32_t& column, int32_t& row, pipe_t& first)
{
    Reader in(data);
    uint32_t c = 0, r = 0;
    const uint8_t* p = nullptr;
    if (!in.u32(c) || !in.u32(r) || !in.bytes(RECORD_BYTES, p))
        return false;
    const pipe_t pipe = readRecord(p);
    if (!validType(pipe))
        return false;
    column = int32_t(c);
    row = int32_t(r);
    first = pipe;
    return true;
}

bool readPipes(const QByteArray& data, std::size_t maxRecords, Pipes& out)
{
    Reader in(data);
    uint32_t c = 0, r = 0;
    if (!in.u32(c) || !in.u32(r))
        return false;
    const std::size_t n = in.left() / RECORD_BYTES;
    // With 30 bytes, 22 follow the header and make two records; with 31 the remainder of one
    // refuses the whole drag.
    if (n == 0 || n > maxRecords || in.left() % RECORD_BYTES != 0)
        return false;
    Pipes result;
    result.column = int32_t(c);
    result.row = int32_t(r);
    result.records.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* p = nullptr;
        // Needs no test, as n was derived from the bytes left.
        in.bytes(RECORD_BYTES, p);
        const pipe_t pipe = readRecord(p);
        if (!validType(pipe))
            return false;
        result.records.push_back(pipe);
    }
    out = std::move(result);
    return true;
}

QByteArray writeMappings(const std::map<int, std::vector<Mapping>>& mappings)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint32(mappings.size());
    for (auto it = mappings.rbegin(); it != mappings.rend(); ++it) {
        out << qint32(it->first) << qint32(it->second.size());
        for (const Mapping& m : it->second)
            out << qint8(m.first) << qint64(m.second.toU64());
    }
    return data;
}

bool readMappings(const QByteArray& data, std::size_t maxPipes, std::size_t maxEntries,
                  Mappings& out)
{
    Reader in(data);
    uint32_t keys = 0;
    // A key costs at least eight bytes (key and count), so a key count the data cannot hold is
    // refused before the loop.
    if (!in.u32(keys) || keys > maxPipes || std::size_t(keys) * 8 > in.left())
        return false;
    Mappings result;
    std::size_t total = 0;
    for (uint32_t k = 0; k < keys; ++k) {
        uint32_t key = 0, count = 0;
        if (!in.u32(key) || !in.u32(count) || int32_t(key) < 0)
            return false;
        total += count;
        // An element takes nine bytes, number and entry. The count is also compared by itself, so
        // a sum that wrapped could not hide a huge one.
        if (count > maxEntries || total > maxEntries || std::size_t(count) * 9 > in.left())
            return false;
        for (uint32_t e = 0; e < count; ++e) {
            uint8_t number = 0;
            uint64_t entry = 0;
            if (!in.u8(number) || !in.u64(entry))
                return false;
            // A key that occurs twice is no error: its elements join the earlier ones, in order of
            // arrival.
            result.emplace(int(key), Mapping(number, ParamMapping::fromU64(entry)));
        }
    }
    out = std::move(result);
    return true;
}

QByteArray writeComment(int32_t row, const QString& text)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint32(row) << text;
    return data;
}

bool readComment(const QByteArray& data, int32_t& row, QString& text)
{
    Reader in(data);
    uint32_t r = 0, length = 0;
    if (!in.u32(r) || !in.u32(length))
        return false;
    QString result;
    // QDataStream writes this length for a null string, with no characters after it; the result
    // then stays null.
    if (length != 0xFFFFFFFFu) {
        const uint8_t* p = nullptr;
        // The length counts bytes, two per UTF-16 unit: "Hi" has length 4 and the bytes 00 48 00
        // 69. Fetching the bytes before the resize bounds the allocation.
        if (length % 2 != 0 || !in.bytes(length, p))
            return false;
        result.resize(int(length / 2));
        for (uint32_t i = 0; i < length / 2; ++i)
            result[int(i)] = QChar(ushort(p[2 * i] << 8 | p[2 * i + 1]));
    }
    row = int32_t(r);
    text = result;
    return true;
}

QByteArray writeOwner(int64_t owner)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint64(owner);
    return data;
}

bool readOwner(const QByteArray& data, int64_t& owner)
{
    Reader in(data);
    uint64_t v = 0;
    if (!in.u64(v))
        return false;
    owner = int64_t(v);
    return true;
}

} // namespace pipedrag
