// The flow table of the statistics: a hash map from FlowKey to Flow with a
// fixed capacity, read like std::unordered_map (iteration over
// (key, flow) pairs, find, at, count, size). The learned-name tables, bounded
// the same way, use it too.
//
// Why not std::unordered_map: with the table full and a new key on most
// frames, every frame evicts one flow and inserts another. Here the entries
// live in one array that never moves (so the order links of Stats can point
// at them) and a small open-addressed index (linear probing, 8 bytes a slot,
// about 128 KiB for 5000 flows) finds them: a missing key is found missing
// without touching any entry, and an evicted entry's place is reused.
//
// Evicting (release()) leaves the entry's index position standing for a while
// and frees the positions of several evictions at once (purge()): each is a
// cache miss, and a batch waits for its misses together instead of one by one.
// Until then a look-up may meet such a stale position; it points at an entry
// that is free or holds another key, and the look-up walks on past it.
//
// Every access that may change an entry (insert, erase, a mutable look-up or
// iteration) counts in changes(), so a reader that keeps a copy (the traffic
// tab, once per frame) copies a table only when it may have changed, and
// assign() copies it into the same storage, reusing the entries' buffers.
#pragma once

#include "platform/memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace traffic::stats {

// Memory for the entries and the index of a FixedMap: huge pages
// (platform::alloc_huge) for a table touched at random on every record,
// otherwise the usual allocator.
template <class T, bool Huge> struct TableMemory {
    using value_type = T;
    using is_always_equal = std::true_type;
    TableMemory() = default;
    template <class U> TableMemory(const TableMemory<U, Huge>&) noexcept {}
    template <class U> struct rebind {
        using other = TableMemory<U, Huge>;
    };
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        if constexpr (!Huge) return std::allocator<T>().allocate(n);
        void* p = platform::alloc_huge(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if constexpr (!Huge)
            std::allocator<T>().deallocate(p, n);
        else
            platform::free_huge(p, n * sizeof(T));
    }
    friend bool operator==(const TableMemory&, const TableMemory&) { return true; }
};

template <class Key, class Value, class Hash, bool Huge = false> class FixedMap {
public:
    using value_type = std::pair<const Key, Value>;

private:
    struct Slot {
        std::optional<value_type> kv;
        std::size_t hash = 0;
    };
    // Index entry: the entry number + 1 (0: free) and the hash's high 32 bits,
    // which also give the entry's home position (tag & mask), so probing and
    // closing a gap read only the index, never the entries.
    struct Ref {
        std::uint32_t entry = 0;
        std::uint32_t tag = 0;
        friend bool operator==(const Ref&, const Ref&) = default;
    };
    // Evictions whose index positions are freed together.
    static constexpr std::size_t STALE = 16;
    // The entries' array, freed with their count.
    struct SlotsFree {
        std::size_t n = 0;
        void operator()(Slot* p) const noexcept
        {
            std::destroy_n(p, n);
            TableMemory<Slot, Huge>().deallocate(p, n);
        }
    };
    using Slots = std::unique_ptr<Slot[], SlotsFree>;
    static Slots make_slots(std::size_t n)
    {
        Slot* p = TableMemory<Slot, Huge>().allocate(n);
        std::uninitialized_default_construct_n(p, n);
        return Slots(p, SlotsFree{n});
    }

public:
    template <bool Const> class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FixedMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;

        Iter() = default;
        Iter(SlotPtr at, SlotPtr end) : at_(at), end_(end) { skip(); }
        template <bool C = Const, class = std::enable_if_t<C>>
        Iter(const Iter<false>& o) : at_(o.at_), end_(o.end_)
        {
        }

        reference operator*() const { return *at_->kv; }
        pointer operator->() const { return &*at_->kv; }
        Iter& operator++()
        {
            ++at_;
            skip();
            return *this;
        }
        Iter operator++(int)
        {
            Iter t = *this;
            ++*this;
            return t;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }

    private:
        friend class FixedMap;
        template <bool> friend class Iter;
        void skip()
        {
            while (at_ != end_ && !at_->kv) ++at_;
        }
        SlotPtr at_ = nullptr;
        SlotPtr end_ = nullptr;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    explicit FixedMap(std::size_t capacity) : capacity_(capacity)
    {
        std::size_t n = 16;
        // Load at most 1/3: with the table full and a new key on most frames,
        // every look-up that misses and every eviction walks a run of the
        // index, which stays short this way. Stale positions come on top.
        while (n < capacity * 3 + 1 || n < capacity + STALE + 1) n *= 2;
        mask_ = n - 1;
    }
    FixedMap(const FixedMap& o)
        : capacity_(o.capacity_), mask_(o.mask_), size_(o.size_), used_(o.used_), changes_(o.changes_),
          all_(o.all_), index_(o.index_), free_(o.free_), stamps_(o.stamps_), stale_(o.stale_),
          stale_n_(o.stale_n_)
    {
        if (o.slots_) {
            slots_ = make_slots(capacity_);
            for (std::size_t i = 0; i < used_; ++i) {
                if (o.slots_[i].kv) slots_[i].kv.emplace(*o.slots_[i].kv);
                slots_[i].hash = o.slots_[i].hash;
            }
        }
    }
    FixedMap& operator=(const FixedMap& o)
    {
        if (this != &o) {
            FixedMap c(o);
            *this = std::move(c);
        }
        return *this;
    }
    // Moving keeps every entry where it is.
    FixedMap(FixedMap&& o) noexcept
        : capacity_(o.capacity_), mask_(o.mask_), size_(o.size_), used_(o.used_), changes_(o.changes_ + 1),
          all_(changes_), slots_(std::move(o.slots_)), index_(std::move(o.index_)), free_(std::move(o.free_)),
          stamps_(std::move(o.stamps_)), stale_(o.stale_), stale_n_(o.stale_n_)
    {
        o.clear();
    }
    FixedMap& operator=(FixedMap&& o) noexcept
    {
        if (this != &o) {
            capacity_ = o.capacity_;
            mask_ = o.mask_;
            size_ = o.size_;
            used_ = o.used_;
            slots_ = std::move(o.slots_);
            index_ = std::move(o.index_);
            free_ = std::move(o.free_);
            stamps_ = std::move(o.stamps_);
            stale_ = o.stale_;
            stale_n_ = o.stale_n_;
            changes_ = std::max(changes_, o.changes_) + 1;
            index_changes_ = std::max(index_changes_, o.index_changes_) + 1;
            all_ = changes_;
            o.clear();
        }
        return *this;
    }

    // Makes this table a copy of `o` in place: an entry whose key is the
    // same in both keeps its storage and takes the value by assignment (a
    // name's buffer is reused), so copying a table that changed a little
    // allocates little. Tables of another capacity are copied whole. With
    // `since`, this table is a copy of `o` as it was when o.changes() read
    // `since`, and only the entries accessed for a change after that are
    // copied (each access stamps its entry with the count).
    void assign(const FixedMap& o, std::optional<std::uint64_t> since = std::nullopt)
    {
        if (this == &o) return;
        if (capacity_ != o.capacity_ || mask_ != o.mask_ || !o.slots_) {
            *this = o;
            return;
        }
        if (!slots_) slots_ = make_slots(capacity_);
        const bool whole = !since || o.all_ > *since;
        for (std::size_t i = 0; i < o.used_; ++i) {
            if (!whole && o.stamps_[i] <= *since) continue;
            Slot& to = slots_[i];
            const Slot& from = o.slots_[i];
            if (!from.kv) {
                to.kv.reset();
            } else if (to.kv && to.hash == from.hash && to.kv->first == from.kv->first) {
                to.kv->second = from.kv->second;
            } else {
                to.kv.reset();
                to.kv.emplace(*from.kv);
            }
            to.hash = from.hash;
        }
        for (std::size_t i = o.used_; i < used_; ++i) slots_[i].kv.reset();
        size_ = o.size_;
        used_ = o.used_;
        index_ = o.index_;
        index_changes_ = std::max(index_changes_, o.index_changes_) + 1;
        free_ = o.free_;
        stamps_ = o.stamps_;
        stale_ = o.stale_;
        stale_n_ = o.stale_n_;
        changes_ = o.changes_;
        all_ = o.all_;
    }

    // Counts the accesses that may have changed an entry (see the top).
    std::uint64_t changes() const { return changes_; }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }
    void reserve(std::size_t) {}

    iterator begin()
    {
        all_ = ++changes_; // any entry may change through the iteration
        return {slots_.get(), slots_.get() + used_};
    }
    iterator end() { return {slots_.get() + used_, slots_.get() + used_}; }
    const_iterator begin() const { return {slots_.get(), slots_.get() + used_}; }
    const_iterator end() const { return {slots_.get() + used_, slots_.get() + used_}; }

    iterator find(const Key& k) { return find_hashed(k, Hash()(k)); }
    // With the key's hash already at hand (it is computed once per frame).
    iterator find_hashed(const Key& k, std::size_t h) { return find_place(k, h).first; }
    // Where a missing key goes in the index, for emplace_at(): valid while
    // the index stays as it was (releasing entries leaves it so).
    struct Place {
        std::size_t pos = 0;
        std::uint64_t index_changes = ~std::uint64_t{0};
    };
    // find_hashed(), and for a missing key its place, so that inserting it
    // right after does not walk the index a second time (for a key found,
    // a place emplace_at() does not trust).
    std::pair<iterator, Place> find_place(const Key& k, std::size_t h)
    {
        ++changes_;
        const auto [entry, pos] = locate(k, h);
        if (entry) stamps_[entry - 1] = changes_;
        return {at_slot(entry), slots_ && !entry ? Place{pos, index_changes_} : Place{}};
    }
    const_iterator find(const Key& k) const
    {
        auto i = const_cast<FixedMap*>(this)->locate(k, Hash()(k)).first;
        return i ? const_iterator(&slots_[i - 1], slots_.get() + used_) : end();
    }
    std::size_t count(const Key& k) const { return find(k) != end() ? 1 : 0; }
    bool contains(const Key& k) const { return count(k) != 0; }
    Value& at(const Key& k)
    {
        auto it = find(k);
        if (it == end()) throw std::out_of_range("flow not found");
        return it->second;
    }
    const Value& at(const Key& k) const
    {
        auto it = find(k);
        if (it == end()) throw std::out_of_range("flow not found");
        return it->second;
    }

    // The value of a key, inserted with a default value when missing (as
    // std::unordered_map does); a full table has no room: std::length_error.
    Value& operator[](const Key& k)
    {
        auto [it, added] = emplace(k, Value{});
        if (it == end()) throw std::length_error("flow table full");
        return it->second;
    }

    // Inserts unless the key is present or the table is full (then the
    // result is end() and false).
    std::pair<iterator, bool> emplace(const Key& k, Value v)
    {
        return emplace_hashed(k, Hash()(k), std::move(v));
    }
    std::pair<iterator, bool> emplace_hashed(const Key& k, std::size_t h, Value v)
    {
        return emplace_with(k, h, nullptr, std::move(v));
    }
    // With a default value made in place (no temporary to copy from).
    std::pair<iterator, bool> emplace_hashed(const Key& k, std::size_t h)
    {
        return emplace_with(k, h, nullptr);
    }
    // emplace_hashed() of a key find_place() found missing: where the index
    // changed since, the key is looked up again.
    std::pair<iterator, bool> emplace_at(const Key& k, std::size_t h, Place place)
    {
        return emplace_with(k, h, &place);
    }

    // Asks the cache for the index position a key of hash `h` starts its
    // look-up at, ahead of the look-up. Reads nothing.
    void prefetch_index(std::size_t h) const { prefetch_home(tag(h)); }

private:
    template <class... V>
    std::pair<iterator, bool> emplace_with(const Key& k, std::size_t h, const Place* place, V&&... v)
    {
        ++changes_;
        std::size_t pos;
        if (place && place->index_changes == index_changes_) {
            pos = place->pos;
        } else {
            std::uint32_t entry;
            std::tie(entry, pos) = locate(k, h);
            if (entry) {
                stamps_[entry - 1] = changes_;
                return {at_slot(entry), false};
            }
        }
        if (size_ >= capacity_) return {end(), false};
        if (!slots_) {
            slots_ = make_slots(capacity_);
            index_.assign(mask_ + 2, Ref{}); // and a spare position: see unindex()
            stamps_.assign(capacity_, 0);
        }
        std::uint32_t e;
        if (!free_.empty()) {
            e = free_.back();
            free_.pop_back();
        } else {
            e = static_cast<std::uint32_t>(used_++);
        }
        slots_[e].kv.emplace(std::piecewise_construct, std::forward_as_tuple(k),
                             std::forward_as_tuple(std::forward<V>(v)...));
        slots_[e].hash = h;
        stamps_[e] = changes_;
        index_[pos] = Ref{e + 1, tag(h)};
        ++index_changes_;
        ++size_;
        return {at_slot(e + 1), true};
    }

public:
    std::size_t erase(const Key& k)
    {
        auto it = find(k);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }
    iterator erase(iterator it)
    {
        remove(it);
        ++it;
        return it;
    }
    // erase() without finding the entry after it (which reads entries that
    // may be far away in memory).
    void remove(iterator it)
    {
        const Ref ref = drop(it);
        unindex(ref);
    }
    // remove() for making room: the entry is free at once, its index
    // position is freed with those of the next evictions (see the top).
    // Reads nothing of the index.
    void release(iterator it)
    {
        const Ref ref = drop(it);
        prefetch_home(ref.tag);
        stale_[stale_n_++] = ref;
        if (stale_n_ == STALE) purge();
    }
    // Frees the index positions release() left standing.
    void purge()
    {
        for (std::size_t i = 0; i < stale_n_; ++i) unindex(stale_[i]);
        stale_n_ = 0;
    }

    // A stable number of an entry (1 and up; 0 is end()), and the entry of a
    // number: the order links of Stats hold these.
    std::uint32_t entry_of(const_iterator it) const
    {
        return it.at_ == it.end_ ? 0 : static_cast<std::uint32_t>(it.at_ - slots_.get()) + 1;
    }
    iterator entry(std::uint32_t e)
    {
        ++changes_;
        if (e) stamps_[e - 1] = changes_;
        return at_slot(e);
    }

    // Asks the cache for the bytes of the entry holding `v` (a value in this
    // table) ahead of their use: the statistics fetch the next flow to be
    // evicted while the current frame is still being counted. Reads nothing.
    void prefetch(const Value* v) const
    {
        const auto* base = reinterpret_cast<const char*>(slots_.get());
        const auto at = static_cast<std::size_t>(reinterpret_cast<const char*>(v) - base) / sizeof(Slot);
        const char* p = base + at * sizeof(Slot);
        for (std::size_t off = 0; off < sizeof(Slot); off += 64) __builtin_prefetch(p + off);
    }

    // Empties the table and keeps its storage for the next entries. Only the
    // entries ever used and their index positions are touched: a table that
    // held a few keys is cleared in a few steps, not by writing its whole
    // capacity again (hundreds of kilobytes for the flows).
    void clear()
    {
        all_ = ++changes_;
        ++index_changes_;
        if (slots_) {
            purge();
            for (std::size_t i = 0; i < used_; ++i) {
                if (!slots_[i].kv) continue;
                // Walks on past positions already freed: every live entry has
                // exactly one index position, found from its home onwards.
                index_[position({static_cast<std::uint32_t>(i + 1), tag(slots_[i].hash)})] = Ref{};
                slots_[i].kv.reset();
            }
        } else {
            index_.clear(); // a moved-from table: made anew by its first insert
            stamps_.clear();
            stale_n_ = 0;
        }
        free_.clear();
        size_ = used_ = 0;
    }

private:
    void prefetch_home(std::uint32_t t) const
    {
        if (!index_.empty()) __builtin_prefetch(&index_[home(t)]);
    }

    // Takes an entry out of the table but not out of the index: the index
    // position that finds it, to be freed by unindex().
    Ref drop(iterator it)
    {
        ++changes_;
        Slot* s = it.at_;
        const auto e = static_cast<std::uint32_t>(s - slots_.get());
        s->kv.reset();
        stamps_[e] = changes_;
        free_.push_back(e);
        --size_;
        return Ref{e + 1, tag(s->hash)};
    }

    // The index position holding `ref`, on the run from its home. A stale
    // position and a live one may be equal (an entry reused by a key of the
    // same tag): both lie on the run from the same home, so either is taken.
    std::size_t position(Ref ref) const
    {
        std::size_t pos = home(ref.tag);
        while (index_[pos] != ref) pos = (pos + 1) & mask_;
        return pos;
    }

    // Frees the index position holding `ref` and closes the gap behind it
    // (backward-shift deletion keeps every probe chain unbroken).
    void unindex(Ref ref)
    {
        ++index_changes_;
        std::size_t hole = position(ref);
        Ref* const index = index_.data();
        const std::size_t spare = mask_ + 1;
        for (std::size_t next = (hole + 1) & mask_; index[next].entry; next = (next + 1) & mask_) {
            const Ref r = index[next];
            // Move `next` into the hole unless its home lies after the hole
            // (cyclically, within (hole, next]). Without a branch (whether an
            // entry moves is a coin toss no predictor learns): an entry that
            // stays is written to the spare position past the end instead.
            const std::size_t stays =
                std::size_t{((home(r.tag) - hole - 1) & mask_) < ((next - hole) & mask_)} * ~std::size_t{0};
            index[hole + ((spare - hole) & stays)] = r;
            hole = next - ((next - hole) & stays);
        }
        index[hole] = Ref{};
    }

    static std::uint32_t tag(std::size_t h)
    {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) >> 32);
    }

    std::size_t home(std::uint32_t t) const { return static_cast<std::size_t>(t) & mask_; }

    iterator at_slot(std::uint32_t entry)
    {
        if (!entry) return end();
        return iterator(&slots_[entry - 1], slots_.get() + used_);
    }

    // (entry + 1 of the key, or 0; the index position where it is or would go).
    std::pair<std::uint32_t, std::size_t> locate(const Key& k, std::size_t h)
    {
        const std::uint32_t t = tag(h);
        if (!slots_) return {0, home(t)};
        for (std::size_t pos = home(t);; pos = (pos + 1) & mask_) {
            const Ref r = index_[pos];
            if (!r.entry) return {0, pos};
            if (r.tag == t) {
                // A stale position's entry is free or holds another key.
                const Slot& s = slots_[r.entry - 1];
                if (s.hash == h && s.kv && s.kv->first == k) return {r.entry, pos};
            }
        }
    }

    std::size_t capacity_;
    std::size_t mask_ = 15;
    std::size_t size_ = 0;
    std::size_t used_ = 0; // slots ever used: iteration runs over [0, used_)
    std::uint64_t changes_ = 0;
    std::uint64_t all_ = 0; // changes_ when every entry last may have changed (iteration, clear, move)
    Slots slots_;
    std::vector<Ref, TableMemory<Ref, Huge>> index_;
    std::vector<std::uint32_t> free_;
    std::vector<std::uint64_t> stamps_; // per entry: changes_ at its last access for a change
    std::array<Ref, STALE> stale_{};    // index positions release() left standing
    std::size_t stale_n_ = 0;
    std::uint64_t index_changes_ = 0; // counts the index's changes: see Place
};

} // namespace traffic::stats
