/*
 * Stands in for the serial port layer, with in-memory ports whose far ends are peer objects. What
 * the host sends is framed and handed to the peer at once; what a peer pushes waits in a pending
 * queue until its due time, then moves to the receive buffer, from which whole frames are taken.
 * Plugging and unplugging are queued and reach the listener at the next refresh. One recursive
 * mutex guards the state, but peers and the listener are called with it released by these methods,
 * so they can call back in.
 */
#include "tests/support/device/fake_comm_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
// Handles are numbers dressed as pointers: they are only looked up in the port map and must not be
// dereferenced.
_Handle* toHandle(uintptr_t n) { return reinterpret_cast<_Handle*>(n); }
uintptr_t fromHandle(_Handle* h) { return reinterpret_cast<uintptr_t>(h); }

std::string stripBootloaderPrefix(const std::string& s)
{
    // The prefix matches in either case and only when something follows: "FW_12" becomes "12",
    // while "fw_" alone stays as it is.
    if (s.size() > 3 && std::tolower((unsigned char)s[0]) == 'f'
        && std::tolower((unsigned char)s[1]) == 'w' && s[2] == '_')
        return s.substr(3);
    return s;
}
} // namespace

namespace {
// The last stretch before a reply is due is waited for by yielding: a timed
// wait wakes up to tens of microseconds late.
constexpr uint64_t YIELD_BEFORE_DUE_US = 200;
} // namespace

FakeCommAPI::FakeCommAPI(IDeviceClock& clock) : m_clock(clock) {}

// Microseconds from one of two time sources. Due times and deadlines must both come from here to
// be comparable. With FakeClock a reading itself moves time on, so two calls in a row differ.
uint64_t FakeCommAPI::nowUs()
{
    using namespace std::chrono;
    if (onSystemClock())
        return uint64_t(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    return m_clock.nowMs() * 1000;
}
FakeCommAPI::~FakeCommAPI() = default;

FakeCommAPI::Port* FakeCommAPI::find(_Handle* h)
{
    // Call with the mutex held. Unplugging keeps the map entry, so finding a port does not mean
    // that it is available.
    auto it = m_ports.find(fromHandle(h));
    return it == m_ports.end() ? nullptr : &it->second;
}

const FakeCommAPI::Port* FakeCommAPI::find(_Handle* h) const
{
    auto it = m_ports.find(fromHandle(h));
    return it == m_ports.end() ? nullptr : &it->second;
}

_Handle* FakeCommAPI::plug(const std::string& usbSerial, IPeer* peer, int direction)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string name = stripBootloaderPrefix(usbSerial);
    uintptr_t id;
    auto known = m_serials.find(name);
    // A serial seen before gets its old handle back, with or without the bootloader prefix, so a
    // device keeps its identity across a mode change.
    if (known != m_serials.end()) {
        id = known->second;
    } else {
        id = ++m_counter;
        m_serials[name] = id;
        m_ports[id].name = name;
    }
    Port& p = m_ports[id];
    p.usbSerial = usbSerial;
    p.peer = peer;
    p.direction = direction;
    p.available = true;
    // A replugged port starts closed with empty buffers, but its open and resync counts, sent
    // packets and failOpen setting carry over.
    p.open = false;
    p.pending.clear();
    p.rx.clear();
    m_added.emplace_back(this, toHandle(id));
    return toHandle(id);
}

void FakeCommAPI::unplug(_Handle* h)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p || !p->available)
            return;
        p->available = false;
        p->open = false;
        p->peer = nullptr;
        p->pending.clear();
        p->rx.clear();
        m_removed.emplace_back(this, h);
    }
    // Wakes a waitForRead() on this port, which then finds it unavailable and returns false.
    m_cv.notify_all();
}

_Handle* FakeCommAPI::handleOf(const std::string& serial) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_serials.find(stripBootloaderPrefix(serial));
    return it == m_serials.end() ? nullptr : toHandle(it->second);
}

void FakeCommAPI::pushToHost(_Handle* h, const fakewire::Bytes& bytes, unsigned delayMs)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p || !p->available)
            return;
        // The port need not be open. At 5000 us a delay of 3 ms makes the chunk due at 8000 us.
        p->pending.push_back({nowUs() + uint64_t(delayMs) * 1000, bytes});
    }
    // A waiter may be sleeping towards a later time, so it has to look at the queue again.
    m_cv.notify_all();
}

int FakeCommAPI::openCount(_Handle* h) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p ? p->opens : 0;
}

int FakeCommAPI::resyncCount(_Handle* h) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p ? p->resyncs : 0;
}

std::vector<fakewire::Bytes> FakeCommAPI::sentPackets(_Handle* h) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p ? p->sent : std::vector<fakewire::Bytes>();
}

void FakeCommAPI::setFailOpen(_Handle* h, bool fail)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (Port* p = find(h))
        p->failOpen = fail;
}

ICommAPI::IListener* FakeCommAPI::getListener()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_listener;
}

void FakeCommAPI::setListener(IListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listener = listener;
}

void FakeCommAPI::setHearsRefresh(IPeer* peer, bool hears)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Removing first keeps the peer from being listed twice when this is called again with true.
    m_offListPeers.erase(std::remove(m_offListPeers.begin(), m_offListPeers.end(), peer),
                         m_offListPeers.end());
    if (hears)
        m_offListPeers.push_back(peer);
}

void FakeCommAPI::refresh()
{
    // Each peer is collected once, even when it serves several ports, and is called after the lock
    // is released.
    std::vector<IPeer*> peers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const auto& kv : m_ports)
            if (kv.second.peer
                && std::find(peers.begin(), peers.end(), kv.second.peer) == peers.end())
                peers.push_back(kv.second.peer);
        for (IPeer* peer : m_offListPeers)
            if (std::find(peers.begin(), peers.end(), peer) == peers.end())
                peers.push_back(peer);
    }
    for (IPeer* peer : peers)
        peer->onRefresh(*this);

    // Changes are taken only after the peers have run, so a port plugged in onRefresh() is
    // reported in this same refresh. The swap empties the queues even without a listener, and
    // those changes are then not reported later.
    std::vector<CommHandle> added, removed;
    IListener* listener;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        added.swap(m_added);
        removed.swap(m_removed);
        listener = m_listener;
    }
    if (listener && (!added.empty() || !removed.empty()))
        listener->onDevicesChanged(added, removed);
}

std::vector<CommHandle> FakeCommAPI::getDevices()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<CommHandle> out;
    // Unplugged ports are listed too; isAvailable() tells them apart.
    for (const auto& kv : m_ports)
        out.emplace_back(this, toHandle(kv.first));
    return out;
}

bool FakeCommAPI::open(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Port* p = find(h);
    if (!p || !p->available)
        return false;
    if (p->open)
        return true;
    // Counts attempts, including those that failOpen rejects, but not calls on a port already
    // open.
    ++p->opens;
    if (p->failOpen) {
        p->error = "Port busy";
        return false;
    }
    p->open = true;
    p->error.clear();
    return true;
}

void FakeCommAPI::close(_Handle* h)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p || !p->open)
            return;
        p->open = false;
        // Only bytes that have arrived are dropped. Pending chunks stay and can still be received
        // after a reopen.
        p->rx.clear();
        p->error.clear();
    }
    m_cv.notify_all();
}

int FakeCommAPI::getDirection(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p ? p->direction : 0;
}

bool FakeCommAPI::isOpen(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p && p->open;
}

bool FakeCommAPI::isAvailable(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p && p->available;
}

const char* FakeCommAPI::getName(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    return p ? p->name.c_str() : nullptr;
}

const char* FakeCommAPI::getError(_Handle* h)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Port* p = find(h);
    // The pointer leads into the port's own string, which a later open, close or resync may
    // change.
    return p ? p->error.c_str() : nullptr;
}

void FakeCommAPI::writeToPeer(_Handle* h, const fakewire::Bytes& bytes)
{
    IPeer* peer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p)
            return;
        // The peer is copied under the lock and called outside it, so its handler can push an
        // answer or wait for another thread.
        peer = p->peer;
    }
    if (peer)
        peer->onHostBytes(*this, h, bytes.data(), bytes.size());
}

int FakeCommAPI::send(_Handle* h, const void* data, size_t length)
{
    if (!data || length > 1023)
        return -1;
    fakewire::Bytes payload(static_cast<const uint8_t*>(data),
                            static_cast<const uint8_t*>(data) + length);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p || !p->available || !p->open || !(p->direction & DIR_OUT))
            return -1;
        // The log holds the bare payload, without the framing added below, and is written before
        // the peer can react.
        p->sent.push_back(payload);
    }
    writeToPeer(h, fakewire::frame(payload));
    return int(length);
}

// Call with the mutex held. Chunks due by now are appended in the order they were pushed, not by
// due time: pushed with delays of 5 and 1 ms and first looked at after 6 ms, the 5 ms chunk comes
// first.
void FakeCommAPI::moveDue(Port& p)
{
    const uint64_t now = nowUs();
    auto it = std::stable_partition(p.pending.begin(), p.pending.end(),
                                    [now](const Chunk& c) { return c.dueUs <= now; });
    for (auto c = p.pending.begin(); c != it; ++c)
        p.rx.insert(p.rx.end(), c->bytes.begin(), c->bytes.end());
    p.pending.erase(p.pending.begin(), it);
}

// Takes one frame and returns its payload length, 0 when no whole frame has arrived, or -1 for an
// unusable port, a bad frame or one larger than the buffer.
int FakeCommAPI::recv(_Handle* h, void* buffer, size_t capacity)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Port* p = find(h);
    if (!p || !p->available || !p->open || !buffer)
        return -1;
    if (capacity == 0)
        return 0;
    moveDue(*p);
    if (p->rx.size() < 2)
        return 0;
    // The length is big-endian, and a frame has four bytes beyond its payload: 00 03 announces 3
    // bytes, so 7 must be there.
    const size_t n = size_t(p->rx[0]) << 8 | p->rx[1];
    if (p->rx.size() < n + 4)
        return 0;
    if (n > capacity) {
        // An oversized frame takes everything behind it in the buffer along.
        p->rx.clear();
        return -1;
    }
    fakewire::Deframer one;
    one.feed(p->rx.data(), n + 4);
    // The frame is removed before it is judged, so a bad one does not block the next call.
    p->rx.erase(p->rx.begin(), p->rx.begin() + long(n + 4));
    fakewire::Bytes payload;
    bool good = false;
    one.next(payload, good);
    if (!good)
        return -1;
    if (n)
        std::memcpy(buffer, payload.data(), n);
    return int(n);
}

// False means the port is closed or gone. True comes with a whole frame but also at the time-out,
// so the caller still has to check what recv() returns.
bool FakeCommAPI::waitForRead(_Handle* h, unsigned milliseconds)
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    const uint64_t deadline = nowUs() + uint64_t(milliseconds) * 1000;
    for (;;) {
        // The port is looked up and tested anew on each pass, because the lock is released while
        // waiting and the port may have been closed or unplugged.
        Port* p = find(h);
        if (!p || !p->available || !p->open)
            return false;
        moveDue(*p);
        // Like the serial port: a frame whose rest has not arrived is no reason to wake.
        if (p->rx.size() >= 2 && p->rx.size() >= (size_t(p->rx[0]) << 8 | p->rx[1]) + 4)
            return true;
        const uint64_t now = nowUs();
        if (now >= deadline)
            return true;
        // Sleeps until the deadline or the earliest pending chunk. Raising a due time to now keeps
        // the unsigned subtraction below from wrapping when a chunk came due since moveDue().
        uint64_t until = deadline;
        for (const Chunk& c : p->pending)
            until = std::min(until, std::max(c.dueUs, now));
        const uint64_t wait = until - now;
        if (onSystemClock() && wait > YIELD_BEFORE_DUE_US) {
            // With 1000 us left this sleeps 800 and leaves the rest to the yielding branch; a
            // notify ends it sooner.
            m_cv.wait_for(lock, std::chrono::microseconds(wait - YIELD_BEFORE_DUE_US));
        } else if (onSystemClock()) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } else {
            lock.unlock();
            // Rounds up to whole milliseconds, at least one: 1500 us sleeps 2 ms. Rounding down
            // could sleep 0 ms and make no progress.
            m_clock.sleepMs(unsigned(std::max<uint64_t>(1, (wait + 999) / 1000)));
            lock.lock();
        }
    }
}

bool FakeCommAPI::resync(_Handle* h)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Port* p = find(h);
        if (!p || !p->available)
            return false;
        ++p->resyncs;
        moveDue(*p); // what has arrived is flushed; later answers still come
        p->rx.clear();
        p->error.clear();
    }
    // The zeros go to the peer raw, neither framed nor recorded among the sent packets, and the
    // port need not be open.
    writeToPeer(h, fakewire::Bytes(1024, 0));
    return true;
}
