// The data of the three-column Sankey view: every byte flows from a source (a
// device or a program) through a service to a destination. The caller turns
// each flow into a row of three texts and a byte count; `build` totals the
// rows per column, keeps the largest nodes of each column, folds the rest into
// one group node and records the bytes of every three-node path. Pure
// functions: the traffic tab calls them on the GUI thread under the
// statistics lock, the painter (sankey_ui) reads the result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace traffic::sankey {

struct Node {
    std::string name;        // the row text; for the group node "other (5)"
    std::uint64_t bytes = 0; // bytes of the rows with this text in this column
    bool other = false;      // the group node
};

// One row: source, service, destination and bytes.
struct Row {
    std::string source;
    std::string service;
    std::string destination;
    std::uint64_t bytes = 0;
};

// A path through one node of each column: (column-0, column-1, column-2 index).
using Path = std::array<std::size_t, 3>;

struct PathHash {
    std::size_t operator()(const Path& p) const noexcept
    {
        std::size_t h = p[0];
        h = h * 0x9E3779B97F4A7C15ull + p[1];
        h = h * 0x9E3779B97F4A7C15ull + p[2];
        return h ^ (h >> 29);
    }
};

struct Sankey {
    std::array<std::vector<Node>, 3> columns; // kept nodes by bytes descending, then the group node
    std::unordered_map<Path, std::uint64_t, PathHash> links;
    std::uint64_t total = 0; // bytes of all rows

    // The bytes of the links between node i of column `stage` (0, or 1 for
    // any other value) and node j of the next column that pass `keep`
    // (a test over paths). A linear pass over the links.
    template <class Keep> std::uint64_t band(int stage, std::size_t i, std::size_t j, Keep&& keep) const
    {
        const std::size_t c = stage == 0 ? 0 : 1;
        std::uint64_t sum = 0;
        for (const auto& [path, bytes] : links)
            if (path[c] == i && path[c + 1] == j && keep(path)) sum = saturating_add(sum, bytes);
        return sum;
    }

    static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
    {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    }
};

// One column's totals as nodes: by bytes descending, ties by text (byte
// order); the first n kept, the rest folded into one group node named
// "<group> (k)". Gives the nodes and every text's node index.
std::pair<std::vector<Node>, std::unordered_map<std::string, std::size_t>>
top(const std::unordered_map<std::string, std::uint64_t>& totals, std::size_t n, std::string_view group);

// The Sankey of the rows with n nodes kept per column and `group` as the
// group nodes' label ("other" / "andere").
Sankey build(std::span<const Row> rows, std::size_t n, std::string_view group);

// The same for rows given as positions in three lists of column texts, for a
// caller that makes each text once and not once per row. A text may stand
// more than once in a list: rows are summed by text, as build() sums them.
struct IdRow {
    std::array<std::uint32_t, 3> ids{}; // into texts[0], texts[1], texts[2]
    std::uint64_t bytes = 0;
};
Sankey build_ids(const std::array<std::vector<std::string_view>, 3>& texts, std::span<const IdRow> rows,
                 std::size_t n, std::string_view group);

// A host name shortened to its registrable domain: "v.w.x.net" gives "x.net",
// "a.b.x.co.uk" gives "x.co.uk"; addresses and names without a dot unchanged.
std::string domain(std::string_view host);

} // namespace traffic::sankey
