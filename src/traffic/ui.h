// The traffic tab: its view state, the values each frame builds from the
// monitor and the inventory, and the content areas drawn from them.
//
// GUI thread only. The statistics are copied out under their lock at the
// start of a frame (`Frame::stats`), so no lock is held while the tab paints;
// the router and topology records are likewise copied under their own locks,
// never while the statistics lock is held. The copy is the tab's own and is
// brought up to date part by part (`StatsMirror`); what the capture content
// derives from it is kept while the copy and the view's choices stay the
// same (`CaptureCache`), so an unchanged frame rebuilds nothing.
//
// [SECTION] Pure helpers (tested by tables)
// [SECTION] Content areas (GUI thread)
#pragma once

#include "base/i18n.h"
#include "base/id_index.h"
#include "inventory/daily.h"
#include "kit/bars.h"
#include "kit/sort_ui.h"
#include "traffic/graph.h"
#include "traffic/graph_ui.h"
#include "traffic/monitor.h"
#include "traffic/router.h"
#include "traffic/sankey.h"
#include "traffic/sankey_ui.h"
#include "traffic/stats.h"
#include "traffic/topology.h"
#include "traffic/ui_kpi.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct ImFont;

namespace watch {
class Inventory;
}

namespace traffic {

// The interfaces with an IPv4 address, as (name, "a.b.c.d, e.f.g.h"), in the
// system's order; the loopback interface left out.
std::vector<std::pair<std::string, std::string>> interfaces();

} // namespace traffic

namespace traffic::ui {

using Ip = daily::Ip;
// Per-frame maps hashed by the statistics' cheap address hash.
using IpMap = std::unordered_map<Ip, std::string, stats::IpFastHash>;

// The default gateway, looked up once per process.
struct GatewayCache {
    bool looked_up = false;
    std::optional<Ip> address; // none: nothing found
};

// Keychain store (service, account, secret): the error text, none on success.
using KeychainStore =
    std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>;

// A community on its way to the keychain. The store runs on a thread of its
// own: with a locked keyring the Secret Service waits until the user answers
// its password dialog, and the window goes on drawing meanwhile.
struct CommunityStore {
    std::mutex mutex;
    std::optional<i18n::Text> message; // guarded by mutex: set by the thread when the store ended
};

struct FrameCache;

// How often a running capture's copy follows the statistics while frames come
// faster (the mouse moves): four times a second, twice as often as the window
// redraws by itself during a run.
inline constexpr std::chrono::milliseconds COPY_EVERY{250};

class TrafficView {
public:
    std::optional<sankey_ui::Pick> sankey_pick;
    std::string community_input;
    std::optional<Ip> map_highlight;
    // The last store's outcome, read in the language of the frame.
    std::optional<i18n::Text> status_message;
    sort_ui::Sort flows_sort; // connections table: (column, ascending), none: by total bytes
    bool only_named = false;
    GatewayCache gateway_cache;
    // Where "Save" puts the community; empty: the Secret Service (tests put a fake here).
    KeychainStore keychain_store;
    // The store under way ("saving…"), none while idle, and its community,
    // which a Start before the store has ended uses.
    std::shared_ptr<CommunityStore> community_store;
    std::string community_storing;
    // A settings text field was edited and not yet saved (it still has the focus).
    bool unsaved_edit = false;
    // The settings and access panels' height (pixels) in the last frame; 0: not shown.
    float top_height = 0;
    // The monitor's count of ended setups as the last frame saw it.
    std::uint64_t setup_done_seen = 0;
    // How often a running capture's numbers follow the statistics (StatsMirror::due).
    std::chrono::steady_clock::duration copy_every = COPY_EVERY;
    // The frame values, the copy of the statistics and what the capture
    // content derived from them, kept from one frame to the next; made by
    // the first frame.
    std::unique_ptr<FrameCache> frame_cache;

    TrafficView();
    ~TrafficView();
    TrafficView(TrafficView&&) noexcept;
    TrafficView& operator=(TrafficView&&) noexcept;

    // Draws the whole traffic tab for one frame. GUI thread.
    void ui(Monitor& monitor, const watch::Inventory& inventory);
    // When the window closes: a settings field still being edited is saved,
    // as leaving the field would have done. GUI thread.
    void on_close(Monitor& monitor);
    // `keychain_store`, else the Secret Service.
    KeychainStore store_function() const;
};

// Small ids for keys of one kind (0, 1, 2... in first-seen order), the
// keys in a list by id and found through an id index. Emptied for each use
// with its storage kept, so the per-frame passes over the flows find what
// they saw before by index instead of through a node-based map.
template <class Key, class Hash> struct KeyIds {
    id_index::Index index;
    std::vector<Key> keys; // by id

    // Empty, with room for `expected` keys: storage made once, then kept.
    void clear(std::size_t expected)
    {
        if (keys.capacity() < expected) {
            index = id_index::Index(expected);
            keys.reserve(expected);
        } else {
            index.clear();
        }
        keys.clear();
    }
    // The key's id, a new one (the number of keys so far) when new.
    std::pair<std::uint32_t, bool> id(const Key& k)
    {
        const std::uint64_t h = Hash()(k);
        const std::uint32_t at = index.find(h, [&](std::uint32_t i) { return keys[i] == k; });
        if (at != id_index::Index::NONE) return {at, false};
        const auto fresh = static_cast<std::uint32_t>(keys.size());
        keys.push_back(k);
        index.add(h, fresh);
        return {fresh, true};
    }
    // The key's id when it has one.
    std::optional<std::uint32_t> find(const Key& k) const
    {
        const std::uint32_t at = index.find(Hash()(k), [&](std::uint32_t i) { return keys[i] == k; });
        if (at == id_index::Index::NONE) return std::nullopt;
        return at;
    }
};

// The values one frame builds before it paints; dropped at its end.
struct Frame {
    Source source = Source::ThisMac;
    bool running = false;
    bool network = false;   // the source is not ThisMac
    bool can_start = false; // the Start condition
    IpMap names;            // device-name map
    IpMap macs;             // address-to-MAC table
    std::optional<Ip> router_address;
    // The router's own addresses: the router address and the addresses that
    // the address-to-MAC table gives its MAC (router_addresses).
    std::vector<Ip> router_ips;
    topology::Topology topo; // empty for the capture sources
    std::string router_name; // the router state's name (Router source)
    stats::Stats stats;      // the run's statistics, copied under their lock
    // The wall clock (Unix seconds) of this frame: what "now" means for the
    // rates and the rate chart, so silence after the last packet reads 0.
    double now = 0;
    // Raised whenever `stats` changed since the last frame; 0: a frame made
    // by hand, from which nothing is kept.
    std::uint64_t generation = 0;

    // The known peer name of a (local, remote) pair, else none.
    std::optional<std::string> peer_name(const Ip& local, const Ip& remote) const;
    // The same without a copy: a view into the statistics or the name map.
    std::optional<std::string_view> known_name(const Ip& local, const Ip& remote) const;
    // The device-name map's entry, else the address as text.
    std::string address_label(const Ip& ip) const;
    // "This computer" for an own address with ThisMac, else the address label.
    std::string node_label(const Ip& ip) const;
    // Inside the local network (or the own addresses' network).
    bool inside(const Ip& ip) const;
    // One of the router's own addresses; without a router address, one the
    // local network excludes.
    bool is_router(const Ip& ip) const;
    // A flow's local side that is the router's own traffic: one of its
    // addresses or, with a local network, an address outside it (only the
    // router's own flows have one there); such a flow joins the map's hub.
    bool router_local(const Ip& ip) const;
    // An address as text, and a host name shortened to its domain
    // (sankey::domain), each made once and kept: both are pure, so what is
    // kept is never stale. The kept texts are dropped when they grow past a
    // bound.
    const std::string& ip_text(const Ip& ip) const;
    const std::string& domain_of(std::string_view host) const;
    // Drops the kept texts when they passed their bound. Called where no
    // reference to them is held (before the capture content is derived).
    void drop_kept_texts_past_bound() const;

private:
    mutable std::unordered_map<Ip, std::string, stats::IpFastHash> ip_texts_;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    mutable std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> domains_;
};

// Which parts of the run's statistics the tab's copy was taken from, so the
// next frame copies only the parts that changed (the tables by their
// changes(), the program table by its version), into the copy's storage.
class StatsMirror {
public:
    // Brings `copy` up to `live` (the caller holds live's lock). True when
    // anything was copied.
    bool sync(stats::Stats& copy, const stats::Stats& live);
    // Whether the frame at `now` brings its copy up to date (and if so, the
    // time it does): always while no run goes on (nothing moves then, and the
    // last counts of a stopped run show at once) and in the first frame after
    // a run started or ended; during a run once `every` has passed since the
    // last copy, so the lock is taken and the content derived anew a few
    // times a second however fast frames come.
    bool due(bool running, std::chrono::steady_clock::time_point now,
             std::chrono::steady_clock::duration every);

private:
    std::uint64_t id_ = 0; // of the live value copied; 0: none yet
    std::uint64_t flows_ = 0, names_ = 0, pair_names_ = 0, lookups_ = 0, programs_ = 0;
    bool copied_ = false, running_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// [SECTION] Pure helpers (tested by tables)

// The texts of the pieces, numbers in decimal, joined without a separator.
namespace detail {
inline void put(std::string& out, std::string_view s)
{
    out += s;
}
inline void put(std::string& out, const char* s)
{
    out += s;
}
inline void put(std::string& out, const std::string& s)
{
    out += s;
}
template <class N>
requires std::is_arithmetic_v<N>
void put(std::string& out, N n)
{
    out += std::to_string(n);
}
} // namespace detail
template <class... A> std::string cat(const A&... a)
{
    std::string out;
    (detail::put(out, a), ...);
    return out;
}

// A trimmed IPv4 or IPv6 address text; none for anything else (host names too).
std::optional<Ip> parse_ip(std::string_view text);

// The least height (points) the central panel keeps below the settings and
// access panels.
inline constexpr float CENTRAL_LEAST = 100;
// The height (pixels) of the area that holds the settings and access panels:
// their `content` height (0: not known yet), at most what leaves the central
// panel `central_least` of `avail` (but half of `avail` in any case); the
// area scrolls when it is lower than its content.
float top_area_height(float content, float avail, float central_least);

// The Start condition.
bool start_allowed(Source source, std::string_view router_host, std::uint8_t access);

// "1 packet", "2 packets" ("1 Paket", "2 Pakete"): the top bar's count.
std::string packets_text(std::uint64_t packets);
// "1 name looked up", "2 names looked up" ("1 Name abgefragt", "2 Namen
// abgefragt"): the peers tile's sub-line.
std::string lookups_text(std::uint64_t names);
// What the capture view says when the kernel dropped frames of the run
// ("The kernel dropped 3 frames: …").
std::string dropped_text(std::uint64_t frames);

// Device-name map and address-to-MAC table from the inventory: later devices
// win. The router's ARP entries fill only addresses the inventory left free.
IpMap device_names(const watch::Inventory& inventory);
IpMap device_macs(const watch::Inventory& inventory,
                  const std::vector<std::pair<std::uint32_t, std::string>>& arp);

// The router's own addresses: `router` and every address whose MAC in
// `macs` is the router's; in address order, none without a router.
std::vector<Ip> router_addresses(const std::optional<Ip>& router, const IpMap& macs);

// The copy of the statistics that a frame paints from: every field the views
// read, without the pending queries and the per-address totals.
stats::Stats frame_copy(const stats::Stats& s);

// The service text of a flow: its remote port's service, else its local
// port's, else "UDP 53" / "TCP 0"; a protocol without ports by its name
// alone ("ICMP", "ICMPv6", "IP 47").
std::string svc_label(const stats::FlowKey& key);

// The rate chart's series: the per-second history, then a 0 for every
// second after its last one up to the last whole second before `now` (the
// clock), at most the history's bound of seconds in all, so the chart ends
// at the clock; a clock behind the history adds nothing.
std::vector<Sample> series_until(const std::deque<stats::Second>& history, double now);

// Whether a remote address is multicast or broadcast (left out of the Sankey).
bool multicast_or_broadcast(const Ip& ip);

// A bar row of the top lists: (text, bytes, detail).
using Row = bars::BarRow;

// The three top lists of the capture content, first 10 each.
struct TopLists {
    std::vector<Row> peers, devices, services;
};
TopLists top_lists(const Frame& f, bool only_named);

// The names card's rows: by count descending, then name; first 20.
std::vector<Row> lookup_rows(const stats::Stats& s);

using Sort = sort_ui::Sort;

// One flow with what several parts of a frame ask of it (top lists, map,
// Sankey rows, connections), looked up once per frame. Ids only, so the
// passes over the notes read little memory.
struct FlowNote {
    static constexpr std::uint32_t NONE = UINT32_MAX;
    const stats::FlowKey* key = nullptr;
    const stats::Flow* flow = nullptr;
    std::uint32_t local_id = 0, remote_id = 0; // into FlowNotes::addresses
    // Name ids (FlowNotes::names) of Stats::name_for(local, remote) and of
    // the known peer name (the learned name, else the remote's device name).
    std::uint32_t learned_id = NONE, known_id = NONE;
    std::uint32_t service_id = 0; // into FlowNotes::services
    std::uint32_t program_id = 0; // FlowNotes::program (this computer's flows)
    bool inside = false;          // the remote address passes the inside test

    bool named() const { return known_id != NONE; }
};
// The flows' addresses, each once, with what is asked of an address.
struct NoteAddress {
    Ip ip;
    std::uint32_t name_id = FlowNote::NONE; // the device-name map's entry (FlowNotes::names)
    std::int8_t inside = -1;                // the inside test; -1: not asked yet
    mutable std::string text;               // the address as text, once asked for
};
struct FlowNotes {
    std::vector<FlowNote> flows; // in the table's order
    std::vector<NoteAddress> addresses;
    // The service text (svc_label) by service id; equal texts share an id.
    std::vector<std::string> services;

    // The address label (device name, else the text) and the text of an address.
    std::string_view label(std::uint32_t id) const;
    const std::string& text(std::uint32_t id) const;
    // A flow's learned and known peer names (see FlowNote).
    std::optional<std::string_view> learned(const FlowNote& n) const { return name(n.learned_id); }
    std::optional<std::string_view> known(const FlowNote& n) const { return name(n.known_id); }
    std::optional<std::string_view> name(std::uint32_t id) const
    {
        if (id == FlowNote::NONE) return std::nullopt;
        return name_ids.keys[id];
    }
    // This computer's flows: the program of (protocol, local port), else the
    // text for an unknown one, by program id; equal texts share an id.
    std::string_view program(std::uint32_t id) const { return program_ids.keys[id]; }
    // Every distinct name text, learned or the device's, by name id.
    const std::vector<std::string_view>& names() const { return name_ids.keys; }
    std::size_t program_count() const { return program_ids.keys.size(); }

    // Tables behind the ids, emptied by each flow_notes and kept for their
    // storage while the notes are kept.
    struct TextHash {
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    struct CodeHash {
        std::size_t operator()(std::uint32_t c) const noexcept { return (c * 0x9E3779B1u) >> 7; }
    };
    KeyIds<Ip, stats::IpFastHash> address_ids;     // address -> address id
    KeyIds<std::string_view, TextHash> name_ids;   // name text -> name id
    KeyIds<std::uint32_t, CodeHash> service_codes; // what svc_label reads -> index into code_service
    std::vector<std::uint32_t> code_service;       // service id by that index
    std::vector<std::pair<std::string_view, std::uint32_t>> named_services; // (service name, service id)
    KeyIds<stats::PortKey, stats::PortKeyHash>
        program_ports;                              // (protocol, local port) -> index into port_program
    std::vector<std::uint32_t> port_program;        // program id by that index
    KeyIds<std::string_view, TextHash> program_ids; // program text -> program id
    std::vector<std::uint32_t> entry_names; // name id + 1 by the learned-name table's entry; 0: not yet
};
// The notes of the frame's flows, made anew in `into` (its storage reused).
void flow_notes(const Frame& f, FlowNotes& into);
FlowNotes flow_notes(const Frame& f);
TopLists top_lists(const Frame& f, const FlowNotes& notes, bool only_named);

// One row of the connections table with its sort keys, computed once per frame.
struct FlowRow {
    const stats::FlowKey* key = nullptr;
    const stats::Flow* flow = nullptr;
    std::string label;               // program (empty when unknown) or device label
    std::string peer;                // TLS name, else the known peer name, else empty
    std::string label_key, peer_key; // lower-cased
    std::string service;             // service name, else the protocol's ("UDP", "TCP", "ICMP")
};
// The rows shown: filtered, by total bytes, then by the sort choice; first 60.
std::vector<FlowRow> flow_rows(const Frame& f, bool only_named, const sort_ui::Sort& sort);
std::vector<FlowRow> flow_rows(const Frame& f, const FlowNotes& notes, bool only_named,
                               const sort_ui::Sort& sort);

// What the capture content derives from a frame, kept while the frame's
// statistics copy (its generation), the source, the router address, the
// device names, the language and the name filter stay the same; the
// connections table's rows are kept while also the sort choice stays.
struct CaptureCache {
    // The key.
    std::uint64_t generation = 0; // 0: nothing kept
    Source source = Source::ThisMac;
    std::optional<Ip> router_address;
    std::vector<Ip> router_ips;
    bool only_named = false;
    i18n::Lang lang = i18n::Lang::De;
    IpMap names;
    // Derived.
    std::size_t peers = 0; // distinct remote addresses
    graph::Graph graph;
    sankey::Sankey sankey;
    TopLists top;
    std::vector<Row> lookups;
    FlowNotes notes;
    bool rows_kept = false;
    Sort rows_sort;
    std::vector<FlowRow> rows;
};

// The frame values and caches a TrafficView keeps between frames.
struct FrameCache {
    Frame frame;
    StatsMirror mirror;
    CaptureCache capture;
};
// The connections table's columns in points: their initial widths and their
// least widths. The device (or program) and peer columns, 0 and 1, share what
// the others leave, half each, and never get less than FLOW_SHARED_MIN.
inline constexpr std::array<float, 7> FLOW_INITIAL{140, 140, 170, 70, 64, 64, 48};
inline constexpr float FLOW_MIN = 36, FLOW_SHARED_MIN = 60;
// The width of a row of table columns of these widths, each with its
// `padding` (cell padding on both sides and the border), in the unit given.
float columns_width(std::span<const float> widths, float padding);
// The width (points) the columns are laid out in: the card's `outer`, or
// more when the fixed columns at their `widths` and the shared ones at
// `shared_least` (their headers whole, at least FLOW_SHARED_MIN), each with
// its `padding`, need more (the table then scrolls sideways).
float flows_inner_width(float outer, const std::array<float, 7>& widths, float shared_least, float padding);
// The table's height in pixels: the header row and `rows` rows, and the
// sideways scroll bar when there is one. A table that scrolls sideways is
// no taller than `limit` pixels (but shows its header and four rows), so its
// scroll bar stands on screen and not below all its rows; it then scrolls
// up and down itself.
float flows_table_height(std::size_t rows, float zoom, bool scrollbar, float scrollbar_size, float limit);
// The width (points) of the names card beside the connections table in a
// row W points wide with `gap` between them: the card's usual share, at
// least `names_need`; 0 when the card goes on a row of its own below,
// because it would take more than half the row or leave the table too
// narrow for its columns at their first widths (the shared ones at
// `shared_least`, each with `padding`).
float names_card_width(float W, float gap, float names_need, float shared_least, float padding);
// "1.2.3.4:443" or "[2001:db8::1]:443".
std::string endpoint(const Ip& ip, std::uint16_t port);
// A flow's remote side as the connections table shows it: with its port,
// or the address alone for a protocol without ports.
std::string endpoint(const stats::FlowKey& key);

// Router rows: interfaces by state, then traffic, then the chosen column; first 24.
std::vector<const router::Iface*> iface_rows(const std::vector<router::Iface>& ifaces, const Sort& sort);
// One row of the router's ARP table: the vendor and the inventory's name of
// its MAC, with the lower-cased sort keys; `router` when the MAC is the one
// the router's own address has in the table ("Router itself").
struct ArpRow {
    std::uint32_t ip = 0;
    std::string mac, vendor, vendor_key;
    std::optional<std::string> name, name_key;
    bool router = false;
};
// Router ARP rows: by address, then the chosen column; a later inventory
// device wins a shared MAC's name.
std::vector<ArpRow> arp_rows(const std::vector<std::pair<std::uint32_t, std::string>>& arp,
                             const watch::Inventory& inv, const std::string& router_host, const Sort& sort);
// A rate point as whole bytes per second (NaN and negatives 0).
std::vector<Sample> series_of(const std::deque<router::Point>& points);
// Whether an interface name is a loopback ("lo", "loopback", "lo0…", "…/lo").
bool loopback_name(std::string_view name);

// The router's two tables: each column's width in points as the painter
// measured it from the texts the column must hold (its header, with the
// sort arrow while sorted, the widest value of the column's form and every
// value shown); the stretched column (interface name, vendor) at its least.
struct TableColumns {
    std::vector<float> widths;
    std::size_t stretch = 0;
};
// Whether the two tables go side by side, each in a card of (W - gap) / 2
// points, in a row W points wide: only when both tables' columns, each with
// its `padding`, fit their card's content (30 points narrower than the
// card); else each card takes the whole row, one below the other.
bool router_tables_beside(float W, float gap, const TableColumns& ifaces, const TableColumns& arp,
                          float padding);

// The header of a small chart tile T points wide (8 points of padding on
// each side): the room the interface name gets, where the rates start (in
// points from the row's left) and whether they stand on a line of their own
// below the name. Beside the name when the row, less the widest the rates
// text gets (`rates_most`, any digits and unit) and `gap`, leaves the name
// `name_need` (see tile_name_need): the rates then keep their width `rates_w`
// at the right and the name yields to them, `gap` apart. Else the rates go
// below, at the left, and the name has the whole row. Decided by the widest
// rates, not this poll's, so a tile does not change its layout as its rates
// change, and by the need of every name shown, so all tiles share it.
struct TileHeader {
    float name_room = 0;
    float rates_x = 0;
    bool below = false;
};
TileHeader tile_header(float T, float rates_w, float rates_most, float name_need, float gap);
// The characters of an interface name a tile shows at least beside the rates.
inline constexpr std::size_t TILE_NAME_CHARS = 10;
// The width a name needs to read beside the rates, measured by `width`: the
// whole name, or its first TILE_NAME_CHARS characters and "…" when that is
// narrower.
float tile_name_need(std::string_view name, const std::function<float(std::string_view)>& width);

// [SECTION] Content areas (GUI thread)

// The capture content: tiles, chart, map, Sankey, top lists, connections and names.
void capture_content(const Frame& f, TrafficView& view);
// The connections table card of outer width `width` points.
void flows_table(const Frame& f, TrafficView& view, float width, const std::vector<FlowRow>& rows);
// The least width (points) of the connections table's shared columns: their
// headers whole (with the arrow while sorted), at least FLOW_SHARED_MIN.
float flows_shared_least(Source source, const Sort& sort);
// A table cell's text: cut with "…" to what is left of the cell, measured
// in `font`; and the cut text drawn, with the whole text in a tooltip while
// the pointer is on a cut one (on any, with `tip_always`).
std::string fit_cell(std::string_view s, ImFont* font);
void text_cell(const std::string& text, bool tip_always = false);
// The router's cards (Router source), then the capture content once flows arrived.
void router_content(const Frame& f, TrafficView& view, Monitor& monitor, const watch::Inventory& inventory);
// The map tooltip lines of a device: MAC and vendor, switch and port.
graph_ui::DeviceLines device_lines(const Frame& f);
// The settings panel (Mirror and Router sources while idle) and the access
// setup panel (capture sources without capture rights).
void settings_panel(TrafficView& view, Monitor& monitor, Source source, const KeychainStore& store);
void access_panel(Monitor& monitor);
// A small turning arc at the cursor, one frame high (a run or the setup goes).
void spinner();
// Stores the community for the router's identity and empties the entry; gives
// the message to show (a keychain error with the Secret Service's own words).
i18n::Text save_community(const std::string& router_host, std::string& input, const KeychainStore& store);
// "Save": hands the entry's community to `store` on a thread of its own and
// empties the entry; nothing while the entry is empty or a store is under way.
void begin_community_save(TrafficView& view, const std::string& router_host, const KeychainStore& store);
// Once per frame: the message of a store that has ended goes to
// `status_message`. True while a store is still under way.
bool poll_community_save(TrafficView& view);
// The community a Start of the router source uses: one still in the entry
// (handed to the keychain first) or one being stored; none: the stored one.
std::optional<std::string> community_for_start(TrafficView& view, const std::string& router_host,
                                               const KeychainStore& store);
// This computer's address for the exporters' target line; "unknown" / "unbekannt" offline.
std::string target_address();
// Whether an interface may be offered as the mirror port (no loopback, no virtual links).
bool mirror_candidate(std::string_view name);

} // namespace traffic::ui
