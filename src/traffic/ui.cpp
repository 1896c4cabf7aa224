// The traffic tab's frame: per-frame values, the controls row, the error and
// hint lines, and the central panel that hosts the capture or router content.
//
// [SECTION] pure helpers
// [SECTION] the statistics copy
// [SECTION] frame values
// [SECTION] controls row
// [SECTION] the tab
#include "traffic/ui.h"

#include "base/i18n.h"
#include "base/keychain.h"
#include "base/text.h"
#include "inventory/watch.h"
#include "kit/dashboard_ui.h"
#include "kit/style_ui.h"
#include "kit/window.h"
#include "scanner/lladdr.h"
#include "traffic/bpf.h"
#include "traffic/report.h"

#include <arpa/inet.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>

namespace traffic {

std::vector<std::pair<std::string, std::string>> interfaces()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& i : lladdr::interfaces()) {
        if (i.ipv4.empty() || i.name == "lo") continue;
        std::string text;
        for (const auto a : i.ipv4) {
            if (!text.empty()) text += ", ";
            text += Ip::v4(a).text();
        }
        out.emplace_back(i.name, std::move(text));
    }
    return out;
}

} // namespace traffic

namespace traffic::ui {

namespace d = dashboard_ui;

// [SECTION] pure helpers

std::optional<Ip> parse_ip(std::string_view text)
{
    const std::string t(text::trim(text));
    in_addr a4{};
    if (inet_pton(AF_INET, t.c_str(), &a4) == 1) return Ip::v4(ntohl(a4.s_addr));
    in6_addr a6{};
    if (inet_pton(AF_INET6, t.c_str(), &a6) == 1) {
        std::array<std::uint8_t, 16> b{};
        std::copy(std::begin(a6.s6_addr), std::end(a6.s6_addr), b.begin());
        return Ip::from_v6(b);
    }
    return std::nullopt;
}

std::string packets_text(std::uint64_t packets)
{
    return cat(packets, " ", packets == 1 ? i18n::tr("Paket", "packet") : i18n::tr("Pakete", "packets"));
}

std::string lookups_text(std::uint64_t names)
{
    return cat(names, " ",
               names == 1 ? i18n::tr("Name abgefragt", "name looked up")
                          : i18n::tr("Namen abgefragt", "names looked up"));
}

std::string dropped_text(std::uint64_t frames)
{
    if (frames == 1)
        return i18n::tr(
            "Der Kernel hat 1 Frame verworfen: Der Mitschnitt kam nicht nach. Die Zahlen hier "
            "enthalten ihn nicht.",
            "The kernel dropped 1 frame: the capture could not keep up. The figures here leave it "
            "out.");
    return cat(
        i18n::tr("Der Kernel hat ", "The kernel dropped "), frames,
        i18n::tr(" Frames verworfen: Der Mitschnitt kam nicht nach. Die Zahlen hier enthalten sie nicht.",
                 " frames: the capture could not keep up. The figures here leave them out."));
}

float top_area_height(float content, float avail, float central_least)
{
    const float most = std::max({avail - central_least, avail / 2, 1.0f});
    return content > 0 ? std::min(content, most) : most;
}

bool start_allowed(Source source, std::string_view router_host, std::uint8_t access)
{
    if (source == Source::Router) return parse_ip(router_host).has_value();
    return access == 1;
}

IpMap device_names(const watch::Inventory& inventory)
{
    IpMap m;
    for (const auto& dev : inventory.devices) {
        if (dev.ips.empty()) continue;
        const std::string name = inventory.name(dev.key);
        for (const auto a : dev.ips) m[Ip::v4(a)] = name;
    }
    return m;
}

IpMap device_macs(const watch::Inventory& inventory,
                  const std::vector<std::pair<std::uint32_t, std::string>>& arp)
{
    IpMap m;
    for (const auto& dev : inventory.devices) {
        if (!dev.mac) continue;
        for (const auto a : dev.ips) m[Ip::v4(a)] = *dev.mac;
    }
    for (const auto& [a, mac] : arp) m.try_emplace(Ip::v4(a), mac);
    return m;
}

std::vector<Ip> router_addresses(const std::optional<Ip>& router, const IpMap& macs)
{
    std::vector<Ip> out;
    if (!router) return out;
    out.push_back(*router);
    if (const auto m = macs.find(*router); m != macs.end())
        for (const auto& [ip, mac] : macs)
            if (mac == m->second && ip != *router) out.push_back(ip);
    std::sort(out.begin() + 1, out.end(),
              [](const Ip& a, const Ip& b) { return graph::ip_key(a) < graph::ip_key(b); });
    return out;
}

stats::Stats frame_copy(const stats::Stats& s)
{
    stats::Stats c = s.lan ? stats::Stats::for_lan(*s.lan) : stats::Stats(s.local);
    c.history = s.history;
    c.macs = s.macs;
    // The copied flows keep their link pointers into the live table; the copy
    // is only read, never fed, so nothing follows them.
    c.flows = s.flows;
    c.names = s.names;
    c.pair_names = s.pair_names;
    c.lookups = s.lookups;
    c.programs = s.programs;
    c.bytes_in = s.bytes_in;
    c.bytes_out = s.bytes_out;
    c.packets = s.packets;
    c.first_ts = s.first_ts;
    c.last_ts = s.last_ts;
    c.dropped = s.dropped;
    return c;
}

// [SECTION] the statistics copy

// Holds the statistics lock (the caller's): only the parts whose counters
// moved are copied, each into the storage it had, so a frame of a busy run
// copies the flow table's values in place and the name tables only when a
// name was learned.
bool StatsMirror::sync(stats::Stats& copy, const stats::Stats& live)
{
    if (live.id() != id_) {
        copy = frame_copy(live);
        id_ = live.id();
        flows_ = live.flows.changes();
        names_ = live.names.changes();
        pair_names_ = live.pair_names.changes();
        lookups_ = live.lookups.changes();
        programs_ = live.programs_version;
        return true;
    }
    bool changed = false;
    auto table = [&changed](auto& to, const auto& from, std::uint64_t& seen) {
        if (from.changes() == seen) return;
        to.assign(from, seen); // the entries accessed for a change since the last frame
        seen = from.changes();
        changed = true;
    };
    table(copy.flows, live.flows, flows_);
    table(copy.names, live.names, names_);
    table(copy.pair_names, live.pair_names, pair_names_);
    table(copy.lookups, live.lookups, lookups_);
    if (live.programs_version != programs_) {
        copy.programs = live.programs;
        programs_ = live.programs_version;
        changed = true;
    }
    // The history changes at its ends only: its newest second grows, new
    // seconds come in at the back and old ones leave at the front.
    const auto& h = live.history;
    if (h.size() != copy.history.size() ||
        (!h.empty() && (h.back() != copy.history.back() || h.front() != copy.history.front()))) {
        copy.history = h;
        changed = true;
    }
    if (copy.bytes_in != live.bytes_in || copy.bytes_out != live.bytes_out || copy.packets != live.packets ||
        copy.first_ts != live.first_ts || copy.last_ts != live.last_ts || copy.dropped != live.dropped) {
        copy.bytes_in = live.bytes_in;
        copy.bytes_out = live.bytes_out;
        copy.packets = live.packets;
        copy.first_ts = live.first_ts;
        copy.last_ts = live.last_ts;
        copy.dropped = live.dropped;
        changed = true;
    }
    // A handful of addresses each, set when the run starts.
    if (copy.macs != live.macs) {
        copy.macs = live.macs;
        changed = true;
    }
    if (copy.local != live.local) {
        copy.local = live.local;
        changed = true;
    }
    return changed;
}

bool StatsMirror::due(bool running, std::chrono::steady_clock::time_point now,
                      std::chrono::steady_clock::duration every)
{
    const bool turned = running != running_;
    running_ = running;
    if (running && copied_ && !turned && now - last_ < every) return false;
    copied_ = true;
    last_ = now;
    return true;
}

// [SECTION] frame values

// Bounds of the kept texts: a full flow table has at most 10,000 addresses
// and 5,000 names; past these the texts are dropped and made again.
inline constexpr std::size_t MAX_KEPT_TEXTS = 16384;

const std::string& Frame::ip_text(const Ip& ip) const
{
    auto [it, fresh] = ip_texts_.try_emplace(ip);
    if (fresh) it->second = ip.text();
    return it->second;
}

const std::string& Frame::domain_of(std::string_view host) const
{
    if (auto it = domains_.find(host); it != domains_.end()) return it->second;
    return domains_.emplace(std::string(host), sankey::domain(host)).first->second;
}

void Frame::drop_kept_texts_past_bound() const
{
    if (ip_texts_.size() >= MAX_KEPT_TEXTS) ip_texts_.clear();
    if (domains_.size() >= MAX_KEPT_TEXTS) domains_.clear();
}

std::optional<std::string> Frame::peer_name(const Ip& local, const Ip& remote) const
{
    if (auto n = known_name(local, remote)) return std::string(*n);
    return std::nullopt;
}

std::optional<std::string_view> Frame::known_name(const Ip& local, const Ip& remote) const
{
    if (auto n = stats.name_for(local, remote)) return n;
    if (auto it = names.find(remote); it != names.end()) return std::string_view(it->second);
    return std::nullopt;
}

std::string Frame::address_label(const Ip& ip) const
{
    if (auto it = names.find(ip); it != names.end()) return it->second;
    return ip_text(ip);
}

std::string Frame::node_label(const Ip& ip) const
{
    if (source == Source::ThisMac && stats.local.count(ip))
        return i18n::tr("Dieser Computer", "This computer");
    return address_label(ip);
}

// A small turning arc while a run or the access setup goes.
void spinner()
{
    const float r = d::pt(7);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(2 * r + d::pt(2), ImGui::GetFrameHeight()));
    const ImVec2 c(p.x + r + d::pt(1), p.y + ImGui::GetFrameHeight() / 2);
    const float a0 = static_cast<float>(ImGui::GetTime() * 6.0);
    auto* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, a0, a0 + 4.5f, 20);
    dl->PathStroke(d::ACCENT_BLUE, 0, d::pt(2));
}

namespace {

bool source_choice(const char* label, bool selected, const char* tip)
{
    const bool clicked = ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label));
    if (tip && ImGui::IsItemHovered()) d::tooltip(tip);
    return clicked;
}

// [SECTION] controls row

void controls(Frame& f, Monitor& monitor, TrafficView& view)
{
    // The labels of the row stand on the same baseline as the combo and buttons.
    ImGui::AlignTextToFramePadding();
    ImGui::BeginDisabled(f.running);
    if (source_choice(i18n::tr("Dieser Computer", "This computer"), f.source == Source::ThisMac, nullptr))
        monitor.source = Source::ThisMac;
    ImGui::SameLine();
    if (source_choice(i18n::tr("Mirror-Port", "Mirror port"), f.source == Source::Mirror,
                      i18n::tr("Ganzes Netz über einen gespiegelten Switch-Port",
                               "Whole network via a mirrored switch port")))
        monitor.source = Source::Mirror;
    ImGui::SameLine();
    if (source_choice(
            "Router", f.source == Source::Router,
            i18n::tr("Den Router fragen (SNMP, sonst UPnP): Datenrate je Anschluss und Geräte; mit "
                     "Flow-Export auch Verbindungen je Gerät",
                     "Ask the router (SNMP, else UPnP): data rate per interface and devices; with flow "
                     "export also connections per device")))
        monitor.source = Source::Router;
    ImGui::EndDisabled();
    d::vseparator(6);

    if (f.source == Source::ThisMac) {
        const std::string lbl = i18n::tr("Schnittstelle:", "Interface:");
        d::wrap_next(ImGui::CalcTextSize(lbl.c_str()).x);
        ImGui::TextUnformatted(lbl.c_str());
        d::wrap_next(d::pt(200));
        ImGui::BeginDisabled(f.running);
        ImGui::SetNextItemWidth(d::pt(200));
        if (ImGui::BeginCombo("##traffic_iface", monitor.iface.c_str())) {
            for (const auto& [name, addrs] : interfaces()) {
                const std::string item = cat(name, "  (", addrs, ")");
                if (ImGui::Selectable(item.c_str(), name == monitor.iface)) monitor.iface = name;
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
    }

    if (f.running) {
        const std::string stop = i18n::tr("■ Stopp", "■ Stop");
        d::wrap_next(ImGui::CalcTextSize(stop.c_str()).x + d::pt(40));
        if (ImGui::Button(stop.c_str())) {
            monitor.daily_tick(true);
            monitor.running->store(false);
        }
        ImGui::SameLine();
        spinner();
    } else {
        const std::string start = i18n::tr("▶ Mitschnitt starten", "▶ Start capture");
        d::wrap_next(ImGui::CalcTextSize(start.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
        ImGui::BeginDisabled(!f.can_start);
        ImGui::PushStyleColor(ImGuiCol_Button, d::ACCENT_BLUE);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, d::ACCENT_BLUE);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, d::ACCENT_BLUE);
        ImGui::PushStyleColor(ImGuiCol_Text, d::WHITE);
        if (ImGui::Button(start.c_str())) {
            if (f.source == Source::Router)
                monitor.start_community =
                    community_for_start(view, monitor.opts.router_host, view.store_function());
            monitor.start();
        }
        ImGui::PopStyleColor(4);
        ImGui::EndDisabled();
    }

    if (f.source != Source::Router || monitor.opts.router_flows) {
        const std::string lbl = i18n::tr("Nur Gegenstellen mit Namen", "Only peers with a name");
        d::wrap_next(ImGui::CalcTextSize(lbl.c_str()).x + ImGui::GetFrameHeight() + d::pt(8));
        ImGui::Checkbox(lbl.c_str(), &view.only_named);
    }

    if (f.source != Source::Router && monitor.access == 1 && !f.running) {
        const std::string lbl = i18n::tr("Zugriff entfernen…", "Remove access…");
        d::wrap_next(ImGui::CalcTextSize(lbl.c_str()).x + ImGui::GetStyle().FramePadding.x * 2);
        ImGui::BeginDisabled(monitor.setup_busy->load());
        if (ImGui::SmallButton(lbl.c_str())) monitor.run_setup(true);
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            d::tooltip(i18n::tr("Nimmt die einmalige Einrichtung zurück (das Mitschnitt-Recht "
                                "des Programms). Fragt nach dem Administrator-Passwort.",
                                "Undoes the one-time setup (the program's capture right). Asks "
                                "for the administrator password."));
        // On lines of its own, wrapped at the window's edge.
        if (auto msg = monitor.setup_msg->get()) {
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(msg->text().c_str());
            ImGui::PopTextWrapPos();
        }
    }

    if (f.source == Source::Router) {
        std::string st;
        {
            std::lock_guard lock(monitor.router->mutex);
            st = monitor.router->state.status;
        }
        const std::string flows_line =
            monitor.opts.router_flows ? monitor.flow_status->text() : std::string();
        for (const std::string* line : {static_cast<const std::string*>(&st), &flows_line}) {
            if (line->empty()) continue;
            d::wrap_next(ImGui::CalcTextSize(line->c_str()).x);
            ImGui::TextUnformatted(line->c_str());
        }
    }

    if (f.stats.packets > 0) {
        const auto secs = static_cast<long long>(std::llround(f.stats.last_ts - f.stats.first_ts));
        const std::string line = cat(packets_text(f.stats.packets), "  ·  ", secs, " s");
        d::vseparator(6);
        d::wrap_next(ImGui::CalcTextSize(line.c_str()).x);
        ImGui::TextUnformatted(line.c_str());
    }
}

// A top panel as tall as its content: a group with an inner margin of 10
// points over a fill that spans the window, drawn behind it afterwards
// (draw-list channels), then a separator. A child window would need its
// height before its content is laid out, and one of height 0 takes the whole
// rest of the tab.
template <class F> void top_panel(ImU32 fill, F&& body)
{
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    ImDrawList* dl = w->DrawList;
    ImDrawListSplitter split;
    split.Split(dl, 2);
    split.SetCurrentChannel(dl, 1);
    const float m = d::pt(10);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float saved_work = w->WorkRect.Max.x, saved_content = w->ContentRegionRect.Max.x;
    ImGui::SetCursorScreenPos(ImVec2(origin.x + m, origin.y + m));
    ImGui::BeginGroup();
    w->WorkRect.Max.x = w->ContentRegionRect.Max.x = saved_content - m;
    body();
    ImGui::EndGroup();
    w->WorkRect.Max.x = saved_work;
    w->ContentRegionRect.Max.x = saved_content;
    const float bottom = ImGui::GetItemRectMax().y + m;
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    ImGui::Dummy(ImVec2(0, 0));
    split.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(ImVec2(w->Pos.x, origin.y), ImVec2(w->Pos.x + w->Size.x, bottom), fill);
    split.Merge(dl);
    ImGui::Separator();
}

const char* hint(Source source, std::uint8_t access, bool running)
{
    if (running)
        return i18n::tr("Der Mitschnitt läuft – warte auf das erste Paket …",
                        "The capture is running – waiting for the first packet…");
    if (source == Source::Mirror)
        return i18n::tr("Mirror-Schnittstelle und lokales Netz wählen, dann „Mitschnitt starten“.",
                        "Pick the mirror interface and the local network, then \"Start capture\".");
    if (access == 1)
        return i18n::tr(
            "Auf „Mitschnitt starten“ klicken. Gezeigt wird, mit wem dieser Computer spricht, welche "
            "Programme und Dienste das sind und welche Namen abgefragt werden.",
            "Click \"Start capture\". You will see who this computer talks to, which programs and "
            "services are involved and which names are looked up.");
    return i18n::tr("Erst die einmalige Einrichtung oben ausführen.", "Run the one-time setup above first.");
}

} // namespace

// [SECTION] the tab

TrafficView::TrafficView() = default;
TrafficView::~TrafficView() = default;
TrafficView::TrafficView(TrafficView&&) noexcept = default;
TrafficView& TrafficView::operator=(TrafficView&&) noexcept = default;

void TrafficView::ui(Monitor& monitor, const watch::Inventory& inventory)
{
    if (monitor.access == 2) monitor.access = bpf::have_access() ? 1 : 0;
    if (!frame_cache) frame_cache = std::make_unique<FrameCache>();
    // The frame values are set anew below; the statistics copy and the kept
    // texts carry over from the last frame.
    Frame& f = frame_cache->frame;
    f.running = monitor.running->load();
    {
        std::lock_guard lock(monitor.setup_access->mutex);
        if (auto v = std::exchange(monitor.setup_access->value, std::nullopt)) monitor.access = *v ? 1 : 0;
    }
    f.source = monitor.source;
    f.network = f.source != Source::ThisMac;
    f.can_start = start_allowed(f.source, monitor.opts.router_host, monitor.access);

    // Everything painted below reads these copies: the statistics lock is
    // held only while the parts that changed are copied, so the capture
    // thread never waits on a frame; during a run only a few frames a second
    // copy, so a moving mouse does not derive the content anew at 60 per second.
    if (frame_cache->mirror.due(f.running, std::chrono::steady_clock::now(), copy_every)) {
        const auto rec = monitor.stats;
        const ReaderLock lock(*rec);
        if (frame_cache->mirror.sync(f.stats, rec->stats) || f.generation == 0) ++f.generation;
    }
    f.now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    f.names = device_names(inventory);
    if (!gateway_cache.looked_up) {
        gateway_cache.looked_up = true;
        if (auto g = default_gateway()) gateway_cache.address = parse_ip(*g);
    }
    f.router_address =
        f.source == Source::Router ? parse_ip(monitor.opts.router_host) : gateway_cache.address;
    std::vector<std::pair<std::uint32_t, std::string>> arp;
    f.topo = {};
    f.router_name.clear();
    if (f.source == Source::Router) {
        {
            std::lock_guard lock(monitor.topology->mutex);
            f.topo = monitor.topology->topology;
        }
        std::lock_guard lock(monitor.router->mutex);
        arp = monitor.router->state.arp;
        f.router_name = monitor.router->state.name;
    }
    f.macs = device_macs(inventory, arp);
    f.router_ips = router_addresses(f.router_address, f.macs);

    // Top bar.
    d::space(4);
    controls(f, monitor, *this);
    if (auto err = monitor.error->get()) {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(200, 60, 60, 255));
        ImGui::TextWrapped("%s", cat(i18n::tr("Fehler:", "Error:"), " ", *err).c_str());
        ImGui::PopStyleColor();
    }
    // A settings change that could not be written shows here, whichever
    // control made it, until a later save succeeds.
    if (auto err = opts_save_error().get()) {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(200, 60, 60, 255));
        ImGui::TextWrapped("%s", cat(i18n::tr("Nicht gespeichert: ", "Not saved: "), *err).c_str());
        ImGui::PopStyleColor();
    }
    d::space(4);
    ImGui::Separator();

    const bool settings = f.source != Source::ThisMac && !f.running;
    const bool setup = f.source != Source::Router && monitor.access == 0;
    if (settings || setup) {
        // The two panels in an area of their own, as tall as they are (as
        // they were in the last frame) while that leaves the central panel
        // its least room; taller ones (large text, a low window) scroll.
        const float h = top_area_height(top_height, ImGui::GetContentRegionAvail().y, d::pt(CENTRAL_LEAST));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::BeginChild("##traffic_top", ImVec2(0, h));
        ImGui::PopStyleVar();
        if (settings)
            top_panel(IM_COL32(250, 250, 252, 255),
                      [&] { settings_panel(*this, monitor, f.source, store_function()); });
        if (setup) top_panel(IM_COL32(255, 244, 214, 255), [&] { access_panel(monitor); });
        ImGuiWindow* w = ImGui::GetCurrentWindow();
        const float content = w->DC.CursorMaxPos.y - (w->Pos.y - w->Scroll.y);
        ImGui::EndChild();
        // A new height shows in the next frame, without input.
        if (content != top_height) {
            top_height = content;
            window::request_frame_after(std::chrono::milliseconds(0));
        }
    } else {
        top_height = 0;
    }

    ImGui::PushStyleColor(ImGuiCol_ChildBg, d::PANEL_FILL);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(d::pt(16), d::pt(16)));
    ImGui::BeginChild("##traffic_central", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (f.stats.packets > 0 || f.source == Source::Router) {
        if (f.source == Source::Router)
            router_content(f, *this, monitor, inventory);
        else
            capture_content(f, *this);
    } else {
        const char* h = hint(f.source, monitor.access, f.running);
        const ImVec2 sz = ImGui::CalcTextSize(h);
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - sz.x) / 2),
                                   ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - sz.y) / 2)));
        style_ui::paragraph(h); // wraps in a narrow window rather than running off it
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    if (f.running) window::request_frame_after(std::chrono::milliseconds(500));
    // The access setup's spinner turns while it runs, and its result (a
    // password dialog's or one at once) shows without input: one more frame
    // after it has ended.
    if (monitor.setup_busy->load()) window::request_frame_after(std::chrono::milliseconds(100));
    if (const auto done = monitor.setup_done->load(); done != setup_done_seen) {
        setup_done_seen = done;
        window::request_frame_after(std::chrono::milliseconds(0));
    }
}

KeychainStore TrafficView::store_function() const
{
    return keychain_store ? keychain_store : KeychainStore(keychain::store);
}

void TrafficView::on_close(Monitor& monitor)
{
    if (!unsaved_edit) return;
    unsaved_edit = false;
    (void)monitor.opts.save();
}

} // namespace traffic::ui
