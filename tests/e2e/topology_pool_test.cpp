// labels: e2e threads
// Switch discovery across its pool of polls: what a cycle of many hostile
// switches makes `--topology` hold (measured on the program itself, a fresh
// process), that large lawful tables still complete, how a switch cut short
// reads, and that Stop ends a slow switch's poll. Agents are scripted, on
// loopback addresses of a private namespace.
#include "traffic/topology.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "support/netns.h"
#include "support/snmp_agent.h"
#include "support/temp_home.h"
#include "test_paths.h"
#include "traffic/snmp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

using namespace traffic::topology;
namespace snmp = traffic::snmp;
using testnet::ScriptedAgent;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory and quarantine make resident sizes meaningless,
// and its program may not finish a cycle this large within the report's wait
// on a busy machine. The cut-short test runs the same budget code in-process.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

std::uint32_t ip(const char* t)
{
    return *ip_text::parse(t);
}

const snmp::Oid PORT_IFINDEX = snmp::parse_oid("1.3.6.1.2.1.17.1.4.1.2");
const snmp::Oid IF_NAME = snmp::parse_oid("1.3.6.1.2.1.31.1.1.1.1");
const snmp::Oid Q_FDB = snmp::parse_oid("1.3.6.1.2.1.17.7.1.2.2.1.2");
const snmp::Oid LLDP_SUBTYPE = snmp::parse_oid("1.0.8802.1.1.2.1.4.1.1.4");
const snmp::Oid LLDP_CHASSIS = snmp::parse_oid("1.0.8802.1.1.2.1.4.1.1.5");

bool under(const snmp::Oid& base, const snmp::Oid& at)
{
    return at.size() >= base.size() && std::equal(base.begin(), base.end(), at.begin());
}

snmp::Bytes text(std::string_view s)
{
    return snmp::tlv(0x04, snmp::Bytes(s.begin(), s.end()));
}

// One table of a generated switch: row n (from 1) has the index index(n) and
// the value value(n); rows are served `per_answer` at a time after the asked
// OID, so an agent answers without holding its tables.
struct Table {
    snmp::Oid base;
    std::uint32_t rows;
    std::function<snmp::Oid(std::uint32_t)> index;
    std::function<snmp::Bytes(std::uint32_t)> value;
};

// Row numbers follow the index order, so the row after `at` is found by a
// binary search over the row numbers.
ScriptedAgent::Binds serve(const Table& t, const snmp::Oid& at, std::size_t per_answer)
{
    auto oid_of = [&](std::uint32_t n) {
        snmp::Oid o = t.base;
        auto idx = t.index(n);
        o.insert(o.end(), idx.begin(), idx.end());
        return o;
    };
    std::uint32_t lo = 1, hi = t.rows + 1; // first row whose OID is greater than at
    while (lo < hi) {
        std::uint32_t mid = lo + (hi - lo) / 2;
        if (oid_of(mid) > at)
            hi = mid;
        else
            lo = mid + 1;
    }
    // The first answer is an ordinary one (the discovery's sweep asks every
    // switch at once, on one socket); every answer fits in a datagram.
    if (at == t.base) per_answer = std::min<std::size_t>(per_answer, 25);
    ScriptedAgent::Binds out;
    std::size_t bytes = 0;
    std::uint32_t n = lo;
    for (; n <= t.rows && out.size() < per_answer; ++n) {
        auto value = t.value(n);
        if (!out.empty() && bytes + value.size() > 60000) break;
        bytes += value.size() + 4 * t.base.size();
        out.emplace_back(oid_of(n), std::move(value));
    }
    if (n > t.rows && out.size() < per_answer) out.push_back({at, snmp::tlv(0x82, snmp::Bytes{})});
    return out;
}

// Six bytes of a MAC that switch k learned as its n-th address.
std::vector<std::uint32_t> mac_of(std::uint32_t k, std::uint32_t n)
{
    return {2, k, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF, 1};
}

// The tables of switch k: `ports` bridge ports with interface names of
// `name_bytes` bytes, a forwarding table of `fdb` addresses of its own spread
// over the ports (no port sees a router or another switch, so every address
// is placed), and `lldp` LLDP neighbours.
struct Shape {
    std::uint32_t ports, fdb, lldp;
    std::size_t name_bytes;
    std::size_t per_answer;
};

ScriptedAgent::Answer switch_agent(std::uint32_t k, Shape s)
{
    std::vector<Table> tables = {
        {PORT_IFINDEX, s.ports, [](std::uint32_t n) { return snmp::Oid{n}; },
         [](std::uint32_t n) { return snmp::int_(n); }},
        // Every name differs in its first bytes and is otherwise the letter N.
        {IF_NAME, s.ports, [](std::uint32_t n) { return snmp::Oid{n}; },
         [b = s.name_bytes](std::uint32_t n) {
             std::string name = "p" + std::to_string(n) + " ";
             if (name.size() < b) name.append(b - name.size(), 'N');
             return text(name);
         }},
        {Q_FDB, s.fdb,
         [k](std::uint32_t n) {
             auto m = mac_of(k, n);
             m.insert(m.begin(), 1);
             return m;
         },
         [ports = s.ports](std::uint32_t n) { return snmp::int_((n - 1) % ports + 1); }},
        {LLDP_SUBTYPE, s.lldp,
         [](std::uint32_t n) {
             return snmp::Oid{0, n, 1};
         },
         [](std::uint32_t) { return snmp::int_(4); }},
        {LLDP_CHASSIS, s.lldp,
         [](std::uint32_t n) {
             return snmp::Oid{0, n, 1};
         },
         [k](std::uint32_t n) {
             snmp::Bytes b;
             for (auto c : mac_of(k + 128, n)) b.push_back(static_cast<std::uint8_t>(c));
             return snmp::tlv(0x04, b);
         }},
    };
    return [tables, k, s](std::uint8_t pdu, const snmp::Oid& at) {
        if (pdu != 0xA5)
            return ScriptedAgent::Binds{
                {snmp::parse_oid("1.3.6.1.2.1.1.5.0"), text("sw" + std::to_string(k))},
                {snmp::parse_oid("1.3.6.1.2.1.1.1.0"), text("generated")}};
        for (const auto& t : tables)
            if (under(t.base, at)) return serve(t, at, s.per_answer);
        return ScriptedAgent::Binds{{at, snmp::tlv(0x82, snmp::Bytes{})}};
    };
}

struct Measured {
    int exit_code = -1;
    long peak_kb = 0; // the child's own peak resident size (wait4)
    std::string output;
};

// Runs the program as a fresh process, its output into a file, and reads its
// peak resident size from wait4; killed after two minutes. posix_spawn execs
// from this process's memory, so the figure is at least this (small)
// process's own peak: an upper bound of the program's.
Measured run_measured(std::vector<std::string> args, const std::filesystem::path& out_file)
{
    args.insert(args.begin(), OMBRIX_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    Measured m;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return m;
    int status = 0;
    rusage ru{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        pid_t r = ::wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &ru);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peak_kb = ru.ru_maxrss;
    std::ifstream in(out_file);
    std::stringstream ss;
    ss << in.rdbuf();
    m.output = ss.str();
    return m;
}

std::string first_line(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

std::string switch_addr(int k)
{
    return "127.0.0." + std::to_string(11 + k);
}

// A switch that answers with tables past the walk's row limit and interface
// names of 60,000 bytes.
constexpr Shape HOSTILE{30000, 30000, 30000, 60000, 1000};
// A small lawful switch: 24 ports, 300 forwarding-table rows.
constexpr Shape SMALL{24, 300, 2, 9, 25};

struct LangGuard {
    i18n::Lang old = i18n::LANG.load();
    explicit LangGuard(i18n::Lang l) { i18n::LANG = l; }
    ~LangGuard() { i18n::LANG = old; }
};

} // namespace

// 32 listed hostile switches, and 64 with a small lawful switch listed after
// them: the whole discovery stays within its budget, the switches are still
// listed, the status says that they were cut short and the report marks
// every one of them; the small switch is read whole. Unbounded, the report
// of 32 peaked at over 600 MB.
TEST(TopologyReport, HostileSwitchesStayWithinTheMemoryBudget)
{
    if (SANITIZED) GTEST_SKIP() << "resident sizes of a sanitizer build say nothing";
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    for (auto [hostile, small] : {std::pair{32, false}, std::pair{64, true}}) {
        SCOPED_TRACE(hostile);
        std::vector<std::unique_ptr<ScriptedAgent>> agents;
        std::vector<std::string> args = {"--lang", "en", "--topology", "127.0.0.10"};
        for (int k = 0; k < hostile + (small ? 1 : 0); ++k) {
            agents.push_back(std::make_unique<ScriptedAgent>(
                switch_addr(k).c_str(),
                switch_agent(static_cast<std::uint32_t>(k), k < hostile ? HOSTILE : SMALL)));
            ASSERT_TRUE(agents.back()->ok());
            args.push_back(switch_addr(k));
        }
        auto m = run_measured(args, home.dir() / "out.txt");
        EXPECT_EQ(m.exit_code, 0);
        const std::string status = first_line(m.output);
        const std::string n = std::to_string(agents.size());
        EXPECT_EQ(status.rfind("status: " + n + " switch(es)", 0), 0u) << status;
        EXPECT_NE(status.find(" \u00B7 " + std::to_string(hostile) + " read in part (memory"),
                  std::string::npos)
            << status;
        for (int k = 0; k < hostile; ++k)
            EXPECT_NE(m.output.find("switch " + std::to_string(k) + ": " + switch_addr(k) + " sw"),
                      std::string::npos);
        // Every hostile switch line is marked; the small one's is not.
        std::istringstream lines(m.output);
        int marked = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.ends_with(" read in part")) ++marked;
        EXPECT_EQ(marked, hostile) << m.output.substr(0, 4000);
        if (small) {
            const std::string line = "switch " + std::to_string(hostile) + ": " + switch_addr(hostile) +
                                     " sw" + std::to_string(hostile) +
                                     " (generated) parent None uplink None ports 24 devices 300\n";
            EXPECT_NE(m.output.find(line), std::string::npos) << m.output.substr(0, 4000);
        }
        EXPECT_LT(m.peak_kb, 200L * 1024) << "KB peak";
        RecordProperty("peak_kb_" + std::to_string(hostile), std::to_string(m.peak_kb));
    }
}

// Eight switches with 20,000 forwarding-table rows of ordinary size each
// (and 52 ports, 20 LLDP neighbours): every table is read whole and every
// device placed; nothing is cut short.
TEST(TopologyReport, LargeLawfulTablesStillComplete)
{
    if (SANITIZED) GTEST_SKIP() << "a sanitizer build is too slow for tables this large";
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<std::string> args = {"--lang", "en", "--topology", "127.0.0.10"};
    for (int k = 0; k < 8; ++k) {
        agents.push_back(std::make_unique<ScriptedAgent>(
            switch_addr(k).c_str(),
            switch_agent(static_cast<std::uint32_t>(k), Shape{52, 20000, 20, 9, 25})));
        ASSERT_TRUE(agents.back()->ok());
        args.push_back(switch_addr(k));
    }
    auto m = run_measured(args, home.dir() / "out.txt");
    EXPECT_EQ(m.exit_code, 0);
    EXPECT_EQ(first_line(m.output), "status: 8 switch(es) \u00B7 160000 devices placed");
    RecordProperty("peak_kb", std::to_string(m.peak_kb));
}

// A cycle whose budget runs out while it polls: the switch polled first
// is read whole, the next one only in part, and the status names it, in
// both languages.
TEST(TopologyCycle, ASwitchCutShortIsNamedInTheStatus)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    ScriptedAgent small("127.0.0.11", switch_agent(0, Shape{4, 10, 2, 9, 25}));
    ScriptedAgent large("127.0.0.12", switch_agent(1, Shape{52, 20000, 20, 9, 25}));
    ASSERT_TRUE(small.ok() && large.ok());
    Options o;
    o.workers = 1; // one after the other, in address order
    o.budget = std::size_t{1} << 20;
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    const std::vector<std::uint32_t> extra = {ip("127.0.0.11"), ip("127.0.0.12")};
    for (auto [lang, head, tail] : {
             std::tuple{i18n::Lang::En, "2 switch(es) \u00B7 ",
                        " \u00B7 1 read in part (memory limit for switch data reached): 127.0.0.12"},
             std::tuple{i18n::Lang::De, "2 Switch(es) \u00B7 ",
                        " \u00B7 1 nur teilweise gelesen (Speichergrenze f\u00FCr Switch-Daten erreicht): "
                        "127.0.0.12"},
         }) {
        const auto old = i18n::LANG.load();
        i18n::LANG = lang;
        Shared shared;
        Memory memory;
        cycle(ip("127.0.0.1"), extra, 161, {}, shared, memory, o);
        i18n::LANG = old;
        const auto& topo = shared.topology;
        EXPECT_EQ(topo.status.rfind(head, 0), 0u) << topo.status;
        EXPECT_TRUE(topo.status.ends_with(tail)) << topo.status;
        ASSERT_EQ(topo.switches.size(), 2u);
        EXPECT_EQ(topo.switches[0].ports, 4u);
        EXPECT_EQ(topo.switches[0].devices, 10u);
        EXPECT_LT(topo.switches[1].devices, 20000u);
    }
}

// 64 hostile switches listed before a small lawful one: each switch is sure
// of its share of the cycle's budget from the cycle's start, so the small one
// is read whole whatever the others drew, on any schedule; every switch read
// in part is marked, and the view's list names them all. The hostile ones
// here have only an endless forwarding table, which keeps the test quick in
// a sanitizer build.
TEST(TopologyCycle, ASmallSwitchListedAfterHostileOnesIsReadWhole)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<std::uint32_t> extra;
    std::string all = "Read in part: ";
    for (int k = 0; k <= 64; ++k) {
        auto answer =
            switch_agent(static_cast<std::uint32_t>(k), k < 64 ? Shape{4, 30000, 0, 9, 1000} : SMALL);
        if (k < 64) // paced, so a hostile walk holds what it drew while the others are polled
            answer = [inner = std::move(answer)](std::uint8_t pdu, const snmp::Oid& at) {
                if (under(Q_FDB, at)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return inner(pdu, at);
            };
        agents.push_back(std::make_unique<ScriptedAgent>(switch_addr(k).c_str(), std::move(answer)));
        ASSERT_TRUE(agents.back()->ok());
        extra.push_back(ip(switch_addr(k).c_str()));
        if (k < 64) all += (k ? ", " : "") + switch_addr(k);
    }
    Options o;
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    LangGuard en(i18n::Lang::En);
    Shared shared;
    Memory memory;
    cycle(ip("127.0.0.1"), extra, 161, {}, shared, memory, o);
    const auto& topo = shared.topology;
    ASSERT_EQ(topo.switches.size(), 65u) << topo.status;
    const auto& small = topo.switches.back();
    EXPECT_EQ(small.ip, ip(switch_addr(64).c_str()));
    EXPECT_FALSE(small.cut);
    EXPECT_EQ(small.ports, 24u);
    EXPECT_EQ(small.devices, 300u);
    for (std::size_t k = 0; k < 64; ++k) EXPECT_TRUE(topo.switches[k].cut) << k;
    EXPECT_NE(topo.status.find(" \u00B7 64 read in part"), std::string::npos) << topo.status;
    EXPECT_EQ(cut_list_text(topo.switches), all);
}

// A switch whose walk ends at one of its limits rather than at the table's
// end is read in part, named like a switch cut short by the budget: a
// forwarding table that never ends (row limit), one that comes a row at a
// time (request limit), interface names of 60,000 bytes (byte limit).
TEST(TopologyCycle, AWalkEndedByItsLimitsIsACut)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o;
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    LangGuard en(i18n::Lang::En);
    for (auto [what, shape] : {
             std::pair{"rows", Shape{4, 30000, 2, 9, 25}},
             std::pair{"requests", Shape{4, 30000, 2, 9, 1}},
             std::pair{"bytes", Shape{100, 10, 2, 60000, 25}},
         }) {
        SCOPED_TRACE(what);
        ScriptedAgent agent("127.0.0.11", switch_agent(0, shape));
        ASSERT_TRUE(agent.ok());
        Shared shared;
        Memory memory;
        cycle(ip("127.0.0.1"), {ip("127.0.0.11")}, 161, {}, shared, memory, o);
        const auto& topo = shared.topology;
        ASSERT_EQ(topo.switches.size(), 1u) << topo.status;
        EXPECT_TRUE(topo.switches[0].cut);
        EXPECT_TRUE(topo.status.starts_with("1 switch(es) \u00B7 ")) << topo.status;
        EXPECT_TRUE(topo.status.ends_with(
            " \u00B7 1 read in part (memory limit for switch data reached): 127.0.0.11"))
            << topo.status;
    }
}

// Stop during the poll of a switch that answers one row every 0.9 s: the
// poll ends at once instead of walking the table to its end (about twelve
// minutes), and the cut-short cycle publishes nothing.
TEST(TopologyThread, StopEndsASlowSwitchPoll)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    std::atomic<int> served{0};
    ScriptedAgent slow("127.0.0.11", [&](std::uint8_t pdu, const snmp::Oid& at) {
        if (pdu != 0xA5 || !under(PORT_IFINDEX, at)) return ScriptedAgent::Binds{{at, snmp::tlv(0x82, {})}};
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        snmp::Oid next = PORT_IFINDEX;
        next.push_back(at.size() > PORT_IFINDEX.size() ? at[PORT_IFINDEX.size()] + 1 : 1);
        ++served;
        return ScriptedAgent::Binds{{next, snmp::int_(next.back())}};
    });
    ASSERT_TRUE(slow.ok());

    auto shared = std::make_shared<Shared>();
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Options o;
    o.first_wait = std::chrono::milliseconds(0);
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    std::thread t([=] {
        run_with(ip("127.0.0.10"), {ip("127.0.0.11")}, 161, ArpSource{}, shared, running, o);
        done->store(true);
    });
    // The sweep's answer and two rows of the walk.
    for (int i = 0; i < 1200 && served.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(served.load(), 3);
    const int at_stop = served.load();
    running->store(false);
    for (int i = 0; i < 1200 && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done->load()) {
        t.detach(); // it holds its records by shared pointer
        FAIL() << "the topology thread still polls; rows served since Stop: " << served.load() - at_stop;
    }
    t.join();
    // At most the answer that was on its way when Stop came.
    EXPECT_LE(served.load() - at_stop, 1);
    std::lock_guard l(shared->mutex);
    EXPECT_EQ(shared->topology.updated, 0u);
    EXPECT_TRUE(shared->topology.status.empty()) << shared->topology.status;
}
