#include "traffic/sankey.h"

#include "base/text.h"
#include "platform/udp.h"

#include <algorithm>

namespace traffic::sankey {

namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return Sankey::saturating_add(a, b);
}

// The column's (text, bytes) pairs ordered and cut as `top` describes; the
// texts stay views into the caller's keys.
template <class Map>
std::pair<std::vector<Node>, std::unordered_map<std::string_view, std::size_t>>
top_of(const Map& totals, std::size_t n, std::string_view group)
{
    std::vector<std::pair<std::string_view, std::uint64_t>> pairs;
    pairs.reserve(totals.size());
    for (const auto& [name, bytes] : totals) pairs.emplace_back(name, bytes);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    std::pair<std::vector<Node>, std::unordered_map<std::string_view, std::size_t>> out;
    auto& [nodes, index] = out;
    const std::size_t kept = std::min(n, pairs.size());
    nodes.reserve(kept + 1);
    index.reserve(pairs.size());
    for (std::size_t i = 0; i < kept; ++i) {
        nodes.push_back({std::string(pairs[i].first), pairs[i].second, false});
        index.emplace(pairs[i].first, i);
    }
    if (pairs.size() > kept) {
        Node g;
        g.other = true;
        for (std::size_t i = kept; i < pairs.size(); ++i) {
            g.bytes = add(g.bytes, pairs[i].second);
            index.emplace(pairs[i].first, kept);
        }
        g.name = std::string(group) + " (" + std::to_string(pairs.size() - kept) + ")";
        nodes.push_back(std::move(g));
    }
    return out;
}

} // namespace

std::pair<std::vector<Node>, std::unordered_map<std::string, std::size_t>>
top(const std::unordered_map<std::string, std::uint64_t>& totals, std::size_t n, std::string_view group)
{
    auto [nodes, views] = top_of(totals, n, group);
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(views.size());
    for (const auto& [name, i] : views) index.emplace(std::string(name), i);
    return {std::move(nodes), std::move(index)};
}

Sankey build(std::span<const Row> rows, std::size_t n, std::string_view group)
{
    // The maps key on views into the rows, which outlive this call.
    std::array<std::unordered_map<std::string_view, std::uint64_t>, 3> totals;
    for (auto& t : totals) t.reserve(std::min<std::size_t>(rows.size(), 4096));
    for (const Row& r : rows) {
        auto& a = totals[0][r.source];
        a = add(a, r.bytes);
        auto& b = totals[1][r.service];
        b = add(b, r.bytes);
        auto& c = totals[2][r.destination];
        c = add(c, r.bytes);
    }
    Sankey s;
    std::array<std::unordered_map<std::string_view, std::size_t>, 3> index;
    for (std::size_t c = 0; c < 3; ++c) {
        auto [nodes, idx] = top_of(totals[c], n, group);
        s.columns[c] = std::move(nodes);
        index[c] = std::move(idx);
    }
    for (const Row& r : rows) {
        const Path p{index[0].at(r.source), index[1].at(r.service), index[2].at(r.destination)};
        auto& v = s.links[p];
        v = add(v, r.bytes);
        s.total = add(s.total, r.bytes);
    }
    return s;
}

std::string domain(std::string_view host)
{
    std::string_view t = text::trim(host);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    std::string h = text::lower(t);
    if (h.find('.') == std::string::npos || platform::IpAddr::parse(h)) return h;

    std::vector<std::string_view> labels;
    std::string_view rest = h;
    while (true) {
        const auto dot = rest.find('.');
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    std::size_t keep = 2;
    if (labels.size() > 2 && labels.back().size() == 2) {
        static constexpr std::string_view SECOND[] = {"com", "net", "org", "gov", "edu",
                                                      "co",  "ac",  "or",  "ne",  "go"};
        const auto second = labels[labels.size() - 2];
        if (std::find(std::begin(SECOND), std::end(SECOND), second) != std::end(SECOND)) keep = 3;
    }
    std::string out;
    for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
        if (!out.empty() || i > labels.size() - keep) out += '.';
        out += labels[i];
    }
    return out;
}

} // namespace traffic::sankey
