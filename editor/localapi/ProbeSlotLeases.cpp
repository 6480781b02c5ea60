/*
 * Keeps an end time for each helper slot and frees the slots whose time has passed. A refresh
 * stores the new end and arms one shared timer for the earliest of them; when it fires, the expiry
 * frees what is due and arms the timer again for the rest. Arrays are indexed by slot number, so
 * entry 0 stays unused.
 */
#include "localapi/ProbeSlotLeases.h"

#include <chrono>

namespace {

// A failed expiry is tried again after this long: at once would spin the
// window's thread for as long as the hub refuses.
constexpr qint64 kExpiryRetryMs = 1000;

bool freeSlot(TolvaneSync& sync, uint8_t slot, pipe_id_t pipeId)
{
    return sync.setProbedPipeId(slot, pipeId);
}

} // namespace

ProbeSlotLeases::ProbeSlotLeases(TolvaneSync& sync, Stores& stores) : m_sync(sync), m_stores(stores)
{
    // One shot is enough, because each expiry ends by scheduling the next one.
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { expireTimedOut(0); });
}

qint64 ProbeSlotLeases::steadyNow()
{
    // Never 0 or less: callers read "0 or less" as "ask the clock".
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count()
           + 1;
}

qint64 ProbeSlotLeases::now() const { return m_clock ? m_clock() : steadyNow(); }

std::array<bool, 4> ProbeSlotLeases::collectExpired(const Leases& leases, qint64 now)
{
    std::array<bool, 4> expired{};
    for (int slot = 1; slot < 4; ++slot)
        expired[size_t(slot)] = leases[size_t(slot)] > 0 && now >= leases[size_t(slot)];
    return expired;
}

void ProbeSlotLeases::expireTimedOut(TolvaneSync& sync, Stores* stores, Leases* leases, qint64 now,
                                     const PipeSetter& setPipe)
{
    if (!stores || !leases || stores->size() < 4)
        return;
    // All slots are judged against the same `now`, before the first call to the hub.
    const std::array<bool, 4> expired = collectExpired(*leases, now);
    for (int slot = 1; slot < 4; ++slot) {
        if (!expired[size_t(slot)])
            continue;
        // The slot probes nothing any more, so only its lease is dropped; the hub is not called
        // and the store keeps its events.
        if (sync.getProbedPipeId(uint8_t(slot)) == 0) {
            (*leases)[size_t(slot)] = 0;
        } else if (setPipe(sync, uint8_t(slot), 0)) {
            (*stores)[size_t(slot)]->clear();
            (*leases)[size_t(slot)] = 0;
        }
    }
}

void ProbeSlotLeases::expireTimedOut(qint64 now)
{
    if (now <= 0)
        now = this->now();
    expireTimedOut(m_sync, &m_stores, &m_leases, now, freeSlot);
    scheduleTimer(now);
}

void ProbeSlotLeases::scheduleTimer(qint64 now)
{
    if (now <= 0)
        now = this->now();
    m_timer.stop();
    qint64 earliest = 0;
    for (int slot = 1; slot < 4; ++slot) {
        const qint64 lease = m_leases[size_t(slot)];
        if (lease > 0 && (earliest == 0 || lease < earliest))
            earliest = lease;
    }
    if (earliest == 0)
        return;
    // A lease already past was kept by a refused expiry: retry later, not
    // in a loop.
    const qint64 delay = earliest > now ? earliest - now : kExpiryRetryMs;
    // A lease ending in 5000 ms gives a delay of 5000, one already past gives 1000. The cap keeps
    // the value within an int.
    m_timer.start(int(qMin<qint64>(delay, LEASE_MS)));
}

void ProbeSlotLeases::refresh(int slot, qint64 now)
{
    if (slot < 1 || slot > 3)
        return;
    if (now <= 0)
        now = this->now();
    // Renewing replaces the old end instead of adding to it.
    m_leases[size_t(slot)] = m_sync.getProbedPipeId(uint8_t(slot)) != 0 ? now + LEASE_MS : 0;
    scheduleTimer(now);
}

void ProbeSlotLeases::clear()
{
    m_leases.fill(0);
    m_timer.stop();
}
