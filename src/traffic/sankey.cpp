#include "traffic/sankey.h"

#include "base/id_index.h"
#include "base/text.h"
#include "platform/udp.h"

#include <algorithm>

namespace traffic::sankey {

namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return Sankey::saturating_add(a, b);
}

// One column's distinct texts and their bytes, ranked: by bytes descending,
// ties by text; the first n become nodes, the rest one group node. Gives the
// nodes and, per text position, its node index.
std::pair<std::vector<Node>, std::vector<std::uint32_t>> rank(const std::vector<std::string_view>& texts,
                                                              const std::vector<std::uint64_t>& bytes,
                                                              std::size_t n, std::string_view group)
{
    std::vector<std::uint32_t> order(texts.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the kept nodes need their order; the rest all go to the group.
    const std::size_t kept = std::min(n, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          if (bytes[a] != bytes[b]) return bytes[a] > bytes[b];
                          return texts[a] < texts[b];
                      });
    std::pair<std::vector<Node>, std::vector<std::uint32_t>> out;
    auto& [nodes, node_of] = out;
    node_of.resize(texts.size());
    nodes.reserve(kept + 1);
    for (std::size_t i = 0; i < kept; ++i) {
        nodes.push_back({std::string(texts[order[i]]), bytes[order[i]], false});
        node_of[order[i]] = static_cast<std::uint32_t>(i);
    }
    if (order.size() > kept) {
        Node g;
        g.other = true;
        for (std::size_t i = kept; i < order.size(); ++i) {
            g.bytes = add(g.bytes, bytes[order[i]]);
            node_of[order[i]] = static_cast<std::uint32_t>(kept);
        }
        g.name = std::string(group) + " (" + std::to_string(order.size() - kept) + ")";
        nodes.push_back(std::move(g));
    }
    return out;
}

// The distinct texts of one column in order of first appearance, with their
// bytes; the views point into the caller's rows or lists.
struct Column {
    std::vector<std::string_view> texts;
    std::vector<std::uint64_t> bytes;
    id_index::Index index;

    explicit Column(std::size_t expected) : index(expected)
    {
        texts.reserve(expected);
        bytes.reserve(expected);
    }

    // The id of the text, its bytes increased by b.
    std::uint32_t add_row(std::string_view text, std::uint64_t b)
    {
        const std::uint64_t h = std::hash<std::string_view>()(text);
        auto id = index.find(h, [&](std::uint32_t i) { return texts[i] == text; });
        if (id != id_index::Index::NONE) {
            bytes[id] = add(bytes[id], b);
            return id;
        }
        id = static_cast<std::uint32_t>(texts.size());
        texts.push_back(text);
        bytes.push_back(b);
        index.add(h, id);
        return id;
    }
};

// The Sankey of rows given by the ids of distinct texts per column, with the
// columns' totals already summed.
Sankey assemble(std::array<Column, 3>& cols, std::span<const IdRow> rows, std::size_t n,
                std::string_view group)
{
    Sankey s;
    std::array<std::vector<std::uint32_t>, 3> node_of;
    for (std::size_t c = 0; c < 3; ++c) {
        auto [nodes, idx] = rank(cols[c].texts, cols[c].bytes, n, group);
        s.columns[c] = std::move(nodes);
        node_of[c] = std::move(idx);
    }
    // The paths are summed in a dense cube of the few node triples (one
    // slot per triple, a flag for the ones any row reached, since a path of
    // 0 bytes still has its link), then moved into the map.
    const std::array<std::size_t, 3> dim{s.columns[0].size(), s.columns[1].size(), s.columns[2].size()};
    const std::size_t cells = dim[0] * dim[1] * dim[2];
    constexpr std::size_t MAX_CELLS = 1u << 16;
    if (cells > MAX_CELLS) {
        for (const IdRow& r : rows) {
            auto& v = s.links[{node_of[0][r.ids[0]], node_of[1][r.ids[1]], node_of[2][r.ids[2]]}];
            v = add(v, r.bytes);
            s.total = add(s.total, r.bytes);
        }
        return s;
    }
    std::vector<std::uint64_t> sum(cells, 0);
    std::vector<std::uint8_t> used(cells, 0);
    std::size_t distinct = 0;
    for (const IdRow& r : rows) {
        const std::size_t cell =
            (std::size_t{node_of[0][r.ids[0]]} * dim[1] + node_of[1][r.ids[1]]) * dim[2] +
            node_of[2][r.ids[2]];
        sum[cell] = add(sum[cell], r.bytes);
        distinct += used[cell] == 0;
        used[cell] = 1;
        s.total = add(s.total, r.bytes);
    }
    s.links.reserve(distinct);
    for (std::size_t cell = 0; cell < cells; ++cell)
        if (used[cell])
            s.links.emplace(Path{cell / (dim[1] * dim[2]), cell / dim[2] % dim[1], cell % dim[2]}, sum[cell]);
    return s;
}

} // namespace

std::pair<std::vector<Node>, std::unordered_map<std::string, std::size_t>>
top(const std::unordered_map<std::string, std::uint64_t>& totals, std::size_t n, std::string_view group)
{
    std::vector<std::string_view> texts;
    std::vector<std::uint64_t> bytes;
    texts.reserve(totals.size());
    bytes.reserve(totals.size());
    for (const auto& [text, b] : totals) {
        texts.push_back(text);
        bytes.push_back(b);
    }
    auto [nodes, node_of] = rank(texts, bytes, n, group);
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) index.emplace(std::string(texts[i]), node_of[i]);
    return {std::move(nodes), std::move(index)};
}

Sankey build(std::span<const Row> rows, std::size_t n, std::string_view group)
{
    // One look-up per row and column gives each text a column-local id and
    // sums its bytes.
    const std::size_t expected = std::min<std::size_t>(rows.size(), 4096);
    std::array<Column, 3> cols{Column(expected), Column(expected), Column(expected)};
    std::vector<IdRow> ids;
    ids.reserve(rows.size());
    for (const Row& r : rows)
        ids.push_back({{cols[0].add_row(r.source, r.bytes), cols[1].add_row(r.service, r.bytes),
                        cols[2].add_row(r.destination, r.bytes)},
                       r.bytes});
    return assemble(cols, ids, n, group);
}

Sankey build_ids(const std::array<std::vector<std::string_view>, 3>& texts, std::span<const IdRow> rows,
                 std::size_t n, std::string_view group)
{
    // Each column's texts once, as rows first use them (a repeated text
    // takes the id of its first use; a text no row uses gives no node), with
    // their totals; the rows are then carried over to those ids.
    constexpr std::uint32_t UNSET = UINT32_MAX;
    std::array<Column, 3> cols{Column(texts[0].size()), Column(texts[1].size()), Column(texts[2].size())};
    std::array<std::vector<std::uint32_t>, 3> text_of;
    for (std::size_t c = 0; c < 3; ++c) text_of[c].assign(texts[c].size(), UNSET);
    std::vector<IdRow> ids;
    ids.reserve(rows.size());
    for (const IdRow& r : rows) {
        IdRow& out = ids.emplace_back();
        out.bytes = r.bytes;
        for (std::size_t c = 0; c < 3; ++c) {
            auto& t = text_of[c][r.ids[c]];
            if (t == UNSET) {
                t = cols[c].add_row(texts[c][r.ids[c]], r.bytes);
            } else {
                auto& b = cols[c].bytes[t];
                b = add(b, r.bytes);
            }
            out.ids[c] = t;
        }
    }
    return assemble(cols, ids, n, group);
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
