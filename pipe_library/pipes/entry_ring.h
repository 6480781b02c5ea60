#pragma once
// A ring of N fixed-size entries inside a working memory: a 16-bit head and
// tail, then the entries; one slot stays free, so it holds N - 1. The timed
// and note pipes keep their pending notes in one. A zeroed ring is empty.
// Indices read from memory are taken modulo N, so a corrupt block still
// stays inside the array.

#include <cstdint>

namespace midilib {

template <typename Entry, unsigned N> struct EntryRing
{
    uint16_t head;
    uint16_t tail;
    Entry entries[N];

    static unsigned step(unsigned i) { return (i + 1) % N; }
    unsigned first() const { return head % N; }
    unsigned last() const { return tail % N; }
    unsigned size() const { return (last() + N - first()) % N; }
    bool empty() const { return first() == last(); }
    bool full() const { return size() == N - 1; }
    void clear() { tail = static_cast<uint16_t>(last()), head = tail; }
    // The k-th entry from the head (k below size()).
    Entry& at(unsigned k) { return entries[(first() + k) % N]; }
    // Appends at the tail; the caller makes room first.
    Entry& append(const Entry& e)
    {
        Entry& slot = entries[last()];
        slot = e;
        tail = static_cast<uint16_t>(step(last()));
        return slot;
    }
    void dropFirst()
    {
        if (!empty())
            head = static_cast<uint16_t>(step(first()));
    }
    // Removes the entries `remove` names, keeping the others in order; the
    // predicate may change an entry it keeps.
    template <typename Pred> void removeIf(Pred remove)
    {
        const unsigned n = size();
        unsigned kept = 0;
        for (unsigned k = 0; k < n; ++k) {
            Entry e = at(k);
            if (!remove(e))
                at(kept++) = e;
        }
        tail = static_cast<uint16_t>((first() + kept) % N);
    }
};

} // namespace midilib
