#pragma once

// A lookup table of the catalog's 32-bit keys (see CatalogKeys.h), filled in
// one go and then only read: one sorted array instead of a hash node per key.

#include <QtGlobal>

#include <algorithm>
#include <utility>
#include <vector>

template <typename T> class CatalogKeyTable
{
public:
    // Adds a key; a key added more than once ends with a default (null)
    // value, the catalog's rule for keys its bindings share.
    void add(quint32 key, T value) { entries.push_back(Entry{key, std::move(value)}); }
    // Sorts the keys added since the last call; finds need it first.
    void finish()
    {
        std::sort(entries.begin(), entries.end(), keyLess);
        collapse();
    }
    // Makes this table the one that adding the keys of all the tables here
    // and finishing would give; each of them must be finished, and is left
    // empty.
    void joinFinished(std::vector<CatalogKeyTable>& tables)
    {
        entries.clear();
        size_t size = 0;
        for (const CatalogKeyTable& table : tables)
            size += table.entries.size();
        entries.reserve(size);
        for (CatalogKeyTable& table : tables) {
            const std::ptrdiff_t middle = entries.end() - entries.begin();
            entries.insert(entries.end(), std::make_move_iterator(table.entries.begin()),
                           std::make_move_iterator(table.entries.end()));
            table.entries.clear();
            std::inplace_merge(entries.begin(), entries.begin() + middle, entries.end(), keyLess);
        }
        collapse();
    }
    // The value of a key, or null when it was never added.
    const T* find(quint32 key) const
    {
        const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& e, quint32 k) { return e.key < k; });
        return it != entries.end() && it->key == key ? &it->value : nullptr;
    }
    void clear() { entries.clear(); }
    bool empty() const { return entries.empty(); }

    // Each key of other not in this table is added with its value; both
    // must be finished.
    void addMissing(const CatalogKeyTable& other)
    {
        const std::ptrdiff_t own = entries.end() - entries.begin();
        for (const Entry& e : other.entries)
            if (!std::binary_search(
                    entries.begin(), entries.begin() + own, e.key,
                    [](const auto& a, const auto& b) { return keyOf(a) < keyOf(b); }))
                entries.push_back(e);
        // The keys added are other's, in order, and none of this table's.
        std::inplace_merge(entries.begin(), entries.begin() + own, entries.end(), keyLess);
    }

private:
    struct Entry
    {
        quint32 key;
        T value;
    };
    static quint32 keyOf(const Entry& e) { return e.key; }
    static quint32 keyOf(quint32 key) { return key; }
    static bool keyLess(const Entry& a, const Entry& b) { return a.key < b.key; }

    // Keeps one entry of each key of the sorted entries; a key held more
    // than once keeps a default value.
    void collapse()
    {
        auto kept = entries.begin();
        for (auto it = entries.begin(); it != entries.end();) {
            auto end = it + 1;
            while (end != entries.end() && end->key == it->key)
                ++end;
            *kept = std::move(*it);
            if (end - it > 1)
                kept->value = T();
            ++kept;
            it = end;
        }
        entries.erase(kept, entries.end());
    }

    std::vector<Entry> entries;
};
