// Dense ids for keys a caller keeps in its own list (0, 1, 2 … in order of
// first appearance): an open-addressing table of (hash, id + 1) slots with
// linear probing, at most half full, so a look-up reads one small array and
// no node is allocated per key. The caller hashes its key and says whether
// the key of an id equals it. Not thread-safe; one owner at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace id_index {

class Index {
public:
    static constexpr std::uint32_t NONE = UINT32_MAX;

    // Room for `expected` keys before the table first grows.
    explicit Index(std::size_t expected = 0)
    {
        std::size_t cap = 16;
        while (cap < 2 * expected) cap *= 2;
        slots_.assign(cap, Slot{});
    }

    // The id whose key has this hash and for which same(id) holds; NONE.
    template <class Same> std::uint32_t find(std::uint64_t hash, Same&& same) const
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask; slots_[i].id != 0; i = (i + 1) & mask)
            if (slots_[i].hash == hash && same(slots_[i].id - 1)) return slots_[i].id - 1;
        return NONE;
    }

    // Files an id under the hash of its key; the caller has found no equal
    // key (find gave NONE).
    void add(std::uint64_t hash, std::uint32_t id)
    {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2, Slot{});
            old.swap(slots_);
            for (const Slot& s : old)
                if (s.id != 0) place(s);
        }
        place({hash, id + 1});
        ++used_;
    }

    std::size_t size() const { return used_; }

    // Forgets every id and keeps the slots, so a table filled anew each
    // frame allocates nothing once it has grown to its size.
    void clear()
    {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = 0;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t id = 0; // id + 1; 0: free
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;

    void place(Slot s)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = s.hash & mask;
        while (slots_[i].id != 0) i = (i + 1) & mask;
        slots_[i] = s;
    }
};

} // namespace id_index
