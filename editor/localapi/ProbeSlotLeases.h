#pragma once

#include "device/session/Synchronization.h"
#include "monitor/EventGroupStore.h"

#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The leases of the helper probe slots 1 to 3: every set renews its slot's
// lease, and a lease that runs out frees the slot on the hub and clears its
// store. Slot 0 follows the window's selection and has none.
class ProbeSlotLeases
{
public:
    using Leases = std::array<qint64, 4>; // expiry in lease-clock ms, 0 = none
    using Stores = std::vector<std::unique_ptr<EventGroupStore>>;
    using PipeSetter = std::function<bool(TolvaneSync&, uint8_t, pipe_id_t)>;
    static constexpr qint64 LEASE_MS = 180000;

    // `stores` holds one store per slot.
    ProbeSlotLeases(TolvaneSync& sync, Stores& stores);

    // Lease times come from a monotonic clock, so a wall-clock jump neither
    // ends nor stretches a lease; tests set their own.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    qint64 now() const;

    TolvaneSync& sync() { return m_sync; }
    Stores& stores() { return m_stores; }
    const Leases& leases() const { return m_leases; }
    Leases& leases() { return m_leases; }
    // Runs at the earliest lease's end; its expiry is `expireTimedOut(0)`.
    const QTimer& timer() const { return m_timer; }

    // In every `now` argument, 0 or less asks the clock.
    void expireTimedOut(qint64 now);
    void scheduleTimer(qint64 now);
    // The slot's lease from `now` while it probes a pipe, none otherwise.
    void refresh(int slot, qint64 now);
    void clear();

    // The helper slots whose lease has ended at `now`.
    static std::array<bool, 4> collectExpired(const Leases& leases, qint64 now);
    // Frees the expired helper slots through `setPipe` and clears their
    // stores; a slot the hub refuses to free keeps its lease. Nothing
    // without stores or leases.
    static void expireTimedOut(TolvaneSync& sync, Stores* stores, Leases* leases, qint64 now,
                               const PipeSetter& setPipe);
    // The monotonic clock in ms, never 0 or less.
    static qint64 steadyNow();

private:
    TolvaneSync& m_sync;
    Stores& m_stores;
    Leases m_leases{};
    std::function<qint64()> m_clock;
    QTimer m_timer;
};
