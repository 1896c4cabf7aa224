// The file side of a process-wide statistics store (the hourly and the daily
// store): the shared record with its locks and clock, recording with timed
// saves, snapshots taken under the store lock, and writes made outside it.
//
// Locks: `mutex` guards the store and the write bookkeeping; `file_mutex`
// serialises file writes and guards `written`. A writer takes `file_mutex`
// first and `mutex` only briefly inside it.
#pragma once

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/tsv.h"
#include "base/unix_time.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace store_file {

// A replacement clock in Unix seconds for tests; nullptr is the system clock.
// It must be safe to call from any thread.
using Clock = std::uint64_t (*)();

template <class Store> struct Shared {
    std::atomic<Clock> clock{nullptr};

    std::mutex mutex;
    std::optional<Store> store; // guarded by mutex; empty until first use

    // Write bookkeeping, guarded by mutex.
    bool dirty = false;           // changed since the last snapshot written
    bool blocked = false;         // the file exists but could not be read: never overwrite it
    std::string error;            // reason of the last failed write
    std::uint64_t generation = 0; // of the newest snapshot taken

    std::mutex file_mutex;
    std::uint64_t written = 0; // guarded by file_mutex
};

// What sets one store apart: its file in the data folder, how often a
// recording store saves, what a save prunes, and how the contents of a file
// that could not be read at load are merged in.
template <class Store> struct Rules {
    const char* file_name;
    std::uint64_t save_every;                       // seconds
    void (*prune)(Store& store, std::uint64_t now); // before every save
    void (*merge)(Store& into, const Store& from);  // a late-read file into the store
};

template <class Store> std::uint64_t now(const Shared<Store>& st)
{
    if (Clock c = st.clock.load()) return c();
    return unix_time::now();
}

struct Snapshot {
    std::filesystem::path path;
    std::string text;
    std::uint64_t generation = 0;
};

// The loaded store, read from `path` on first use; the caller holds st.mutex.
template <class Store> Store& loaded(Shared<Store>& st, const std::optional<std::filesystem::path>& path)
{
    if (!st.store) {
        st.store.emplace();
        if (path) {
            auto r = data_dir::read(*path);
            st.blocked = r.error.has_value();
            if (r.text) st.store.emplace(Store::from_tsv(*r.text));
        }
    }
    return *st.store;
}

// The text to write; none without a path. The caller holds st.mutex.
template <class Store>
std::optional<Snapshot> snapshot_locked(Shared<Store>& st, const std::optional<std::filesystem::path>& path)
{
    if (!path) return std::nullopt;
    Snapshot s{*path, st.store->to_tsv(), ++st.generation};
    st.dirty = false;
    return s;
}

// Writes a snapshot outside the store lock, so a slow disk never stalls the
// threads that record or query. File writes are serialised and a snapshot older
// than the one already written is dropped. A file that could not be read at
// load is read again and merged (merge(into, from)) instead of replaced.
template <class Store, class Merge>
void write(Shared<Store>& st, Snapshot snap, std::string_view file_name, Merge&& merge)
{
    std::lock_guard file_lock(st.file_mutex);
    if (snap.generation <= st.written) return;
    bool blocked;
    {
        std::lock_guard lock(st.mutex);
        blocked = st.blocked;
    }
    if (blocked) {
        auto again = data_dir::read(snap.path);
        std::lock_guard lock(st.mutex);
        if (!st.store) return;
        if (again.error) {
            // Made in the language of the moment, as every text a background
            // thread leaves for the views.
            st.error = std::string(file_name) + ": " + *again.error + " \u2013 " +
                       i18n::tr("nicht gelesen, daher nicht überschrieben",
                                "could not be read, so it is not overwritten");
            st.dirty = true;
            return;
        }
        if (again.text) merge(*st.store, Store::from_tsv(*again.text));
        st.blocked = false;
        snap.text = st.store->to_tsv();
        snap.generation = ++st.generation;
        st.dirty = false;
    }
    const std::optional<std::string> failed = data_dir::write(snap.path, snap.text);
    st.written = snap.generation;
    std::lock_guard lock(st.mutex);
    if (failed) {
        st.error = std::string(file_name) + ": " + *failed;
        st.dirty = true;
    } else {
        st.error.clear();
    }
}

// The time a store's next timed save is due: `every` seconds after the last
// one, saturating instead of wrapping.
inline std::uint64_t due_after(std::uint64_t saved_at, std::uint64_t every)
{
    return saved_at > UINT64_MAX - every ? UINT64_MAX : saved_at + every;
}

// Caller holds st.mutex and the store is loaded: prunes and takes the text of
// a save made at `t`.
template <class Store>
std::optional<Snapshot> due_save_locked(Shared<Store>& st, const Rules<Store>& rules, std::uint64_t t)
{
    Store& s = *st.store;
    s.saved_at = t;
    rules.prune(s, t);
    return snapshot_locked(st, data_dir::file(rules.file_name));
}

template <class Store> void write(Shared<Store>& st, Snapshot snap, const Rules<Store>& rules)
{
    write(st, std::move(snap), rules.file_name, rules.merge);
}

// Runs add(store, now) under the store lock (true when it changed anything);
// saves when forced or `save_every` seconds after the last save, writing
// outside the lock. Any thread.
template <class Store, class Add>
void record(Shared<Store>& st, const Rules<Store>& rules, bool force, Add&& add)
{
    const std::uint64_t t = now(st);
    std::optional<Snapshot> snap;
    {
        std::lock_guard lock(st.mutex);
        Store& s = loaded(st, data_dir::file(rules.file_name));
        if (add(s, t)) st.dirty = true;
        if (force || t >= due_after(s.saved_at, rules.save_every)) snap = due_save_locked(st, rules, t);
    }
    if (snap) write(st, std::move(*snap), rules);
}

// Writes the file now when anything changed since the last write. Any thread.
template <class Store> void flush(Shared<Store>& st, const Rules<Store>& rules)
{
    std::optional<Snapshot> snap;
    {
        std::lock_guard lock(st.mutex);
        if (!st.store || !st.dirty) return;
        snap = due_save_locked(st, rules, now(st));
    }
    if (snap) write(st, std::move(*snap), rules);
}

// Runs a read-only query on the loaded store under its lock.
template <class Store, class Query>
auto with(Shared<Store>& st, const std::optional<std::filesystem::path>& path, Query&& query)
    -> std::invoke_result_t<Query, const Store&>
{
    std::lock_guard lock(st.mutex);
    const Store& store = loaded(st, path);
    return std::forward<Query>(query)(store);
}

// The reason of the last failed write, or "".
template <class Store> std::string error(Shared<Store>& st)
{
    std::lock_guard lock(st.mutex);
    return st.error;
}

// Forgets the loaded store and its write state (tests only).
template <class Store> void reset(Shared<Store>& st)
{
    std::scoped_lock lock(st.file_mutex, st.mutex);
    st.store.reset();
    st.dirty = false;
    st.blocked = false;
    st.error.clear();
}

} // namespace store_file
