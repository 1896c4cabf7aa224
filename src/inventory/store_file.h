// The file side of a process-wide statistics store (the hourly and the daily
// store): the shared record with its locks, snapshots taken under the store
// lock, and writes made outside it.
//
// Locks: `mutex` guards the store and the write bookkeeping; `file_mutex`
// serialises file writes and guards `written`. A writer takes `file_mutex`
// first and `mutex` only briefly inside it.
#pragma once

#include "base/data_dir.h"
#include "base/i18n.h"
#include "base/tsv.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace store_file {

template <class Store> struct Shared {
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
