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
#include "support/snmp_print.h"
#include "support/temp_home.h"
#include "test_paths.h"
#include "traffic/report.h"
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
const snmp::Oid FDB = snmp::parse_oid("1.3.6.1.2.1.17.4.3.1.2");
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

// The row number n of a generated table that `at` names; 0 at the table's own OID.
std::uint32_t row_of(const snmp::Oid& base, const snmp::Oid& at)
{
    const std::size_t b = base.size();
    if (at.size() <= b) return 0;
    if (base == Q_FDB) return at.size() >= b + 6 ? (at[b + 3] << 16) | (at[b + 4] << 8) | at[b + 5] : 0;
    if (base == FDB) return at.size() >= b + 5 ? (at[b + 2] << 16) | (at[b + 3] << 8) | at[b + 4] : 0;
    return at[b];
}

// How an agent misbehaves in one table once it has served `after` rows of it.
enum class Fault { GenErr, TooBig, Silent, Empty, Repeat };
ScriptedAgent::Answer faulty(ScriptedAgent::Answer inner, snmp::Oid table, std::uint32_t after, Fault f)
{
    return [=](std::uint8_t pdu, const snmp::Oid& at) {
        if (pdu != 0xA5 || !under(table, at) || row_of(table, at) < after) return inner(pdu, at);
        switch (f) {
        case Fault::GenErr:
            return ScriptedAgent::error(5);
        case Fault::TooBig:
            return ScriptedAgent::error(1);
        case Fault::Silent:
            return ScriptedAgent::silence();
        case Fault::Empty:
            return ScriptedAgent::Binds{};
        case Fault::Repeat:
            break;
        }
        return ScriptedAgent::Binds{{at, snmp::int_(1)}};
    };
}

struct Measured {
    int exit_code = -1;
    long peak_kb = 0; // the child's own peak resident size (wait4)
    std::string output;
};

// Starts the program as a fresh process, its output into a file; -1 when it
// cannot be started. posix_spawn execs from this process's memory.
pid_t spawn_program(std::vector<std::string> args, const std::filesystem::path& out_file)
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
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for a started program, killed after two minutes, and reads its
// output and its peak resident size from wait4. That figure is at least this
// (small) process's own peak: an upper bound of the program's.
Measured wait_measured(pid_t pid, const std::filesystem::path& out_file)
{
    Measured m;
    if (pid < 0) return m;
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

Measured run_measured(std::vector<std::string> args, const std::filesystem::path& out_file)
{
    return wait_measured(spawn_program(std::move(args), out_file), out_file);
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

// The options of a cycle of scripted switches: no own addresses, the
// community "public" for every one.
Options scripted()
{
    Options o;
    o.own = std::vector<std::uint32_t>{};
    o.community = [](std::uint32_t) { return std::string("public"); };
    return o;
}

// One cycle of the single switch at 127.0.0.11.
Topology one_switch(const Options& o)
{
    Shared shared;
    Memory memory;
    cycle(ip("127.0.0.1"), {ip("127.0.0.11")}, 161, {}, shared, memory, o);
    return shared.topology;
}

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
        EXPECT_NE(status.find(" \u00B7 " + std::to_string(hostile) + " read in part"), std::string::npos)
            << status;
        for (int k = 0; k < hostile; ++k)
            EXPECT_NE(m.output.find("switch " + std::to_string(k) + ": " + switch_addr(k) + " sw"),
                      std::string::npos);
        // Every hostile switch line is marked with its reason; the small one's is not.
        std::istringstream lines(m.output);
        int marked = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(" read in part (") != std::string::npos && line.ends_with(")")) ++marked;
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
    Options o = scripted();
    o.workers = 1; // one after the other, in address order
    o.budget = std::size_t{1} << 20;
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

// 64 hostile switches listed before a small lawful one, all polled at once:
// each switch is sure of its share of the cycle's budget from the cycle's
// start, so the small one is read whole even while every hostile poll holds
// all it could draw; every switch read in part is marked, and the view's
// list names them all. A hostile switch has an endless port table, read
// until the budget refuses its walk; the poll holds those rows through the
// next two requests, which its agent holds up, within the client's two
// attempts, until the small switch has been read. The small agent first
// answers once they all hold (or after a while, should some never get there).
TEST(TopologyCycle, ASmallSwitchListedAfterHostileOnesIsReadWhole)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o = scripted();
    o.workers = 65;
    o.budget = std::size_t{32} << 20;
    struct Sync {
        std::atomic<int> holding{0};
        std::atomic<bool> small_done{false};
        std::atomic<bool> small_started{false};
        // Waits up to `most` for `ready`.
        static bool wait(const std::function<bool()>& ready, std::chrono::milliseconds most)
        {
            for (auto i = most / 10; i.count() > 0 && !ready(); --i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return ready();
        }
    };
    auto sync = std::make_shared<Sync>();

    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<std::uint32_t> extra;
    for (std::uint32_t k = 0; k < 64; ++k) {
        auto inner = switch_agent(k, Shape{30000, 0, 0, 9, 250});
        // The requests after the port table: how often each came.
        auto seen = std::make_shared<std::map<std::pair<std::uint8_t, snmp::Oid>, int>>();
        auto answer = [=](std::uint8_t pdu, const snmp::Oid& at) {
            const bool next = pdu != 0xA5 || at == IF_NAME;
            if (!next || sync->small_done) return inner(pdu, at);
            const int n = ++(*seen)[{pdu, at}];
            if (pdu != 0xA5 && n == 1) ++sync->holding;
            // Held up well inside each of the client's attempts: unanswered
            // the first time, answered on its resend.
            if (Sync::wait([&] { return sync->small_done.load(); }, std::chrono::milliseconds(1200)) || n > 1)
                return inner(pdu, at);
            return ScriptedAgent::silence();
        };
        agents.push_back(std::make_unique<ScriptedAgent>(switch_addr(static_cast<int>(k)).c_str(), answer));
        ASSERT_TRUE(agents.back()->ok());
        extra.push_back(ip(switch_addr(static_cast<int>(k)).c_str()));
    }
    auto small_inner = switch_agent(64, SMALL);
    agents.push_back(
        std::make_unique<ScriptedAgent>(switch_addr(64).c_str(), [=](std::uint8_t pdu, const snmp::Oid& at) {
            // Once, after the sweep and the whole port table, well inside
            // the client's two attempts: later requests are answered at
            // once, so a loaded machine does not pile up waits behind resends.
            if (!(pdu == 0xA5 && at == PORT_IFINDEX) && !sync->small_started.exchange(true))
                Sync::wait([&] { return sync->holding.load() == 64; }, std::chrono::milliseconds(2000));
            auto out = small_inner(pdu, at);
            if (under(LLDP_CHASSIS, at)) sync->small_done = true;
            return out;
        }));
    ASSERT_TRUE(agents.back()->ok());
    extra.push_back(ip(switch_addr(64).c_str()));

    LangGuard en(i18n::Lang::En);
    Shared shared;
    Memory memory;
    cycle(ip("127.0.0.1"), extra, 161, {}, shared, memory, o);
    const auto& topo = shared.topology;
    ASSERT_EQ(topo.switches.size(), 65u) << topo.status;
    // On a quiet machine every hostile poll holds while the small switch is
    // read. On a loaded one an agent's thread held up past both attempts of a
    // request ends that poll (no answer) early; the small switch is then read
    // beside fewer holding polls, and must be read whole all the same.
    RecordProperty("hostile_polls_holding", sync->holding.load());
    const auto& small = topo.switches.back();
    EXPECT_EQ(small.ip, ip(switch_addr(64).c_str()));
    // Never starved of memory. A machine so loaded that the small agent's
    // thread misses both of a request's attempts may leave it read in part,
    // then for that reason alone.
    if (small.cut) {
        EXPECT_EQ(small.why.end, snmp::End::Silent) << topo.status;
    } else {
        EXPECT_EQ(small.ports, 24u);
        EXPECT_EQ(small.devices, 300u);
    }
    for (std::size_t k = 0; k < 64; ++k) EXPECT_TRUE(topo.switches[k].cut) << k;
    EXPECT_NE(topo.status.find(small.cut ? " \u00B7 65 read in part" : " \u00B7 64 read in part"),
              std::string::npos)
        << topo.status;
    if (!small.cut) {
        // The list names every hostile switch, with its reason when theirs differ.
        const std::string list = cut_list_text(topo.switches);
        for (std::uint32_t k = 0; k < 64; ++k)
            EXPECT_NE(list.find(switch_addr(static_cast<int>(k))), std::string::npos) << list;
        EXPECT_TRUE(list.starts_with("Read in part: 127.0.0.11")) << list;
    }
}

// Every way a switch's walk can end early, in the port table, the interface
// names or the forwarding table: the switch is still listed with what was
// read so far, marked as read in part, and the status and the report name
// the true reason. A lawful agent that sends fewer rows an answer than asked
// for is read whole.
TEST(TopologyCycle, EveryEarlyEndOfAWalkIsNamedWithItsReason)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o = scripted();
    LangGuard en(i18n::Lang::En);
    // A lawful bridge: 48 ports, 10,000 forwarding-table rows.
    constexpr Shape LAWFUL{48, 10000, 2, 9, 25};
    using snmp::End;
    const struct {
        const char* what;
        ScriptedAgent::Answer answer;
        End end;
        std::size_t ports, devices;
        const char* reason;
    } cases[] = {
        {"genErr in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::GenErr),
         End::AgentError, 48, 5000, "switch answered SNMP error 5"},
        {"tooBig in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::TooBig),
         End::AgentError, 48, 5000, "switch answered SNMP error 1"},
        {"silent in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::Silent),
         End::Silent, 48, 5000, "switch stopped answering"},
        {"empty answer in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::Empty),
         End::Stalled, 48, 5000, "switch stopped advancing in a table"},
        {"repeated OID in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::Repeat),
         End::Stalled, 48, 5000, "switch stopped advancing in a table"},
        {"error in the port table", faulty(switch_agent(0, LAWFUL), PORT_IFINDEX, 25, Fault::GenErr),
         End::AgentError, 25, 10000, "switch answered SNMP error 5"},
        // A switch that stops answering is asked nothing more.
        {"interface names silent", faulty(switch_agent(0, LAWFUL), IF_NAME, 25, Fault::Silent), End::Silent,
         48, 0, "switch stopped answering"},
        {"a table that never ends", switch_agent(0, Shape{4, 30000, 2, 9, 25}), End::RowLimit, 4, 20025,
         "row limit of a table reached"},
        {"interface names of 60,000 bytes", switch_agent(0, Shape{100, 10, 2, 60000, 25}), End::ByteLimit,
         100, 10, "byte limit of a table reached"},
        {"10 rows an answer", switch_agent(0, Shape{48, 10000, 2, 9, 10}), End::Table, 48, 10000, ""},
        // Two early ends in one switch: the first one is the reason.
        {"names past the byte limit, then a stalled forwarding table",
         faulty(switch_agent(0, Shape{100, 10000, 2, 60000, 25}), Q_FDB, 5000, Fault::Repeat), End::ByteLimit,
         100, 5000, "byte limit of a table reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAgent agent("127.0.0.11", c.answer);
        ASSERT_TRUE(agent.ok());
        const Topology topo = one_switch(o);
        ASSERT_EQ(topo.switches.size(), 1u) << topo.status;
        const auto& sw = topo.switches[0];
        EXPECT_EQ(sw.ports, c.ports);
        EXPECT_EQ(sw.devices, c.devices) << "what was read is kept";
        EXPECT_EQ(sw.cut, c.end != End::Table);
        EXPECT_EQ(sw.why.end, c.end);
        EXPECT_TRUE(topo.status.starts_with("1 switch(es) \u00B7 ")) << topo.status;
        if (sw.cut) {
            EXPECT_TRUE(
                topo.status.ends_with(std::string(" \u00B7 1 read in part (") + c.reason + "): 127.0.0.11"))
                << topo.status;
            EXPECT_NE(
                traffic::topology_lines(topo, {}).find(std::string(" read in part (") + c.reason + ")\n"),
                std::string::npos);
        } else {
            EXPECT_EQ(topo.status.find("read in part"), std::string::npos) << topo.status;
        }
    }
}

// A device the sweep heard answer with bridge ports whose poll then gets no
// answer is still a switch: listed, marked, with the router's MAC for it.
// Without the sweep's word it is a candidate that did not answer.
TEST(TopologyPoll, ASwitchThatFailsAfterTheSweepIsListed)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    LangGuard en(i18n::Lang::En);
    const std::optional<std::string> mac = "02:00:00:00:00:11";
    auto r = poll_switch(ip("127.0.0.11"), 161, "public", mac, {nullptr, nullptr, true, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<std::optional<SwitchData>>(r));
    const auto& d = std::get<std::optional<SwitchData>>(r);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->cut);
    EXPECT_EQ(d->why.end, snmp::End::Silent);
    EXPECT_EQ(d->macs, std::vector<std::string>{*mac});
    EXPECT_TRUE(d->port_names.empty());
    auto plain = poll_switch(ip("127.0.0.11"), 161, "public", mac);
    ASSERT_TRUE(std::holds_alternative<std::string>(plain));
    EXPECT_EQ(std::get<std::string>(plain), "No answer (SNMP off, wrong community or firewall?)");
}

// Each sweep answer about 60 KB: 25 bridge ports of 2,400-byte values.
ScriptedAgent::Binds burst(std::uint8_t, const snmp::Oid& at)
{
    ScriptedAgent::Binds out;
    for (std::uint32_t n = 1; n <= 25; ++n) {
        snmp::Oid o = PORT_IFINDEX;
        o.push_back(n);
        if (o > at) out.emplace_back(o, snmp::tlv(0x04, snmp::Bytes(2400, 'b')));
    }
    return out;
}

// An address that never answers, counting what it is asked.
struct Silent {
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<ScriptedAgent> agent;
    explicit Silent(const std::string& addr)
        : agent(std::make_unique<ScriptedAgent>(addr.c_str(), [n = asked](std::uint8_t, const snmp::Oid&) {
              ++*n;
              return ScriptedAgent::silence();
          }))
    {
    }
};

// Many switches answering the sweep at once with full datagrams overflow a
// receive buffer that holds one of them: those whose answers were lost are
// asked again, streamed so that they do not overflow it anew, and every
// switch is heard. The silent neighbours beside them are asked again once a
// round, not once a window.
TEST(TopologySweep, NoSwitchIsLostToTheOthersBursts)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<Silent> silent;
    std::vector<std::pair<std::uint32_t, std::string>> targets;
    for (int k = 0; k < 64; ++k) {
        agents.push_back(std::make_unique<ScriptedAgent>(switch_addr(k).c_str(), burst));
        ASSERT_TRUE(agents.back()->ok());
        targets.emplace_back(ip(switch_addr(k).c_str()), "public");
    }
    for (int k = 0; k < 40; ++k) {
        silent.emplace_back("127.0.1." + std::to_string(10 + k));
        ASSERT_TRUE(silent.back().agent->ok());
        targets.emplace_back(ip(("127.0.1." + std::to_string(10 + k)).c_str()), "public");
    }
    targets.emplace_back(ip("127.0.0.200"), "public"); // nobody there
    // A receive buffer far smaller than one answer: a second answer waiting
    // beside the first is always dropped.
    const auto heard = sweep(targets, 161, nullptr, 4096);
    ASSERT_EQ(heard.size(), 105u);
    for (std::size_t k = 0; k < 64; ++k)
        EXPECT_EQ(heard[k], Heard::Bridge) << switch_addr(static_cast<int>(k));
    for (std::size_t k = 64; k < 105; ++k) EXPECT_EQ(heard[k], Heard::Silent) << k;
    // Twice at first, then once in each round of asking again.
    int most = 0;
    for (const auto& s : silent) most = std::max(most, s.asked->load());
    EXPECT_GE(most, 3);
    EXPECT_LE(most, 8);
    RecordProperty("silent_asked_most", most);
}

// When nothing was dropped, those still silent after the ask and its resend
// are not asked again: silence costs one shared wait.
TEST(TopologySweep, SilenceIsAskedTwiceWhenNothingWasDropped)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    ScriptedAgent sw("127.0.0.11", switch_agent(0, Shape{24, 10, 0, 9, 25}));
    ASSERT_TRUE(sw.ok());
    Silent quiet("127.0.0.12");
    ASSERT_TRUE(quiet.agent->ok());
    const auto heard = sweep(
        {{ip("127.0.0.11"), "public"}, {ip("127.0.0.12"), "public"}, {ip("127.0.0.13"), "public"}}, 161);
    EXPECT_EQ(heard, (std::vector<Heard>{Heard::Bridge, Heard::Silent, Heard::Silent}));
    EXPECT_EQ(quiet.asked->load(), 2);
}

// A finished poll gives back the part of its floor it did not use: 31 small
// switches polled one after the other leave the rest of the budget to a
// large one after them, which is read whole.
TEST(TopologyCycle, AFinishedPollLeavesItsUnusedFloorToTheOthers)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<std::uint32_t> extra;
    for (int k = 0; k < 32; ++k) {
        agents.push_back(std::make_unique<ScriptedAgent>(
            switch_addr(k).c_str(),
            switch_agent(static_cast<std::uint32_t>(k),
                         k < 31 ? Shape{4, 10, 0, 9, 25} : Shape{8, 5000, 0, 9, 25})));
        ASSERT_TRUE(agents.back()->ok());
        extra.push_back(ip(switch_addr(k).c_str()));
    }
    Options o = scripted();
    o.workers = 1;
    o.budget = std::size_t{8} << 20; // a floor of 256 KB each, far less than 5,000 entries take
    LangGuard en(i18n::Lang::En);
    Shared shared;
    Memory memory;
    cycle(ip("127.0.0.1"), extra, 161, {}, shared, memory, o);
    const auto& topo = shared.topology;
    ASSERT_EQ(topo.switches.size(), 32u) << topo.status;
    EXPECT_FALSE(topo.switches.back().cut) << topo.status;
    EXPECT_EQ(topo.switches.back().devices, 5000u);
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
    Options o = scripted();
    o.first_wait = std::chrono::milliseconds(0);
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

// An agent without the newer forwarding table answers it with an error or
// stops in it: that counts as no rows, and the older table is read, the
// switch unmarked unless that one too ends early. Rows kept from the newer
// table are entries, so the older one is then not asked.
TEST(TopologyPoll, WithoutTheNewerForwardingTableTheOlderOneIsRead)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o = scripted();
    LangGuard en(i18n::Lang::En);
    // dot1dTpFdbPort: 300 addresses over 24 ports, 25 an answer; with
    // `fail_after`, genErr from that row on.
    auto dot1d = [](std::uint32_t fail_after) {
        const Table t{FDB, 300, [](std::uint32_t n) { return mac_of(0, n); },
                      [](std::uint32_t n) { return snmp::int_((n - 1) % 24 + 1); }};
        return [t, fail_after](const snmp::Oid& at) {
            if (fail_after && row_of(FDB, at) >= fail_after) return ScriptedAgent::error(5);
            return serve(t, at, 25);
        };
    };
    // A bridge of 24 ports whose newer table's first answer is `first`.
    auto answering = [](ScriptedAgent::Binds first) {
        return [first](std::uint8_t pdu, const snmp::Oid& at) {
            return pdu == 0xA5 && at == Q_FDB ? first : switch_agent(0, Shape{24, 0, 2, 9, 25})(pdu, at);
        };
    };
    using snmp::End;
    const struct {
        const char* what;
        ScriptedAgent::Answer q; // the agent but for dot1dTpFdbPort
        std::uint32_t dot1d_fails_after;
        std::size_t devices;
        End end;
        bool dot1d_asked;
    } cases[] = {
        {"the newer table whole and empty", switch_agent(0, Shape{24, 0, 2, 9, 25}), 0, 300, End::Table,
         true},
        {"noSuchName", answering(ScriptedAgent::error(2)), 0, 300, End::Table, true},
        {"genErr", answering(ScriptedAgent::error(5)), 0, 300, End::Table, true},
        {"an answer without bindings", answering(ScriptedAgent::Binds{}), 0, 300, End::Table, true},
        {"a repeated OID", answering(ScriptedAgent::Binds{{Q_FDB, snmp::int_(1)}}), 0, 300, End::Table, true},
        {"100 rows, then genErr",
         faulty(switch_agent(0, Shape{24, 1000, 2, 9, 25}), Q_FDB, 100, Fault::GenErr), 0, 100,
         End::AgentError, false},
        {"genErr, then the older table fails after 100 rows", answering(ScriptedAgent::error(5)), 100, 100,
         End::AgentError, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto asked = std::make_shared<std::atomic<bool>>(false);
        ScriptedAgent agent("127.0.0.11", [q = c.q, d = dot1d(c.dot1d_fails_after),
                                           asked](std::uint8_t pdu, const snmp::Oid& at) {
            if (pdu != 0xA5 || !under(FDB, at)) return q(pdu, at);
            *asked = true;
            return d(at);
        });
        ASSERT_TRUE(agent.ok());
        const Topology topo = one_switch(o);
        ASSERT_EQ(topo.switches.size(), 1u) << topo.status;
        const auto& sw = topo.switches[0];
        EXPECT_EQ(sw.ports, 24u);
        EXPECT_EQ(sw.devices, c.devices) << topo.status;
        EXPECT_EQ(sw.cut, c.end != End::Table) << topo.status;
        EXPECT_EQ(sw.why.end, c.end);
        EXPECT_EQ(asked->load(), c.dot1d_asked);
        if (c.end == End::Table) {
            EXPECT_EQ(topo.status, "1 switch(es) \u00B7 " + std::to_string(c.devices) + " devices placed");
        }
    }
}

// A switch that leaves a request unanswered is asked nothing more: its poll
// ends there with what it read, marked "switch stopped answering".
TEST(TopologyPoll, ASwitchThatStopsAnsweringIsAskedNothingMore)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o = scripted();
    LangGuard en(i18n::Lang::En);
    constexpr Shape LAWFUL{48, 10000, 2, 9, 10};
    const struct {
        const char* what;
        ScriptedAgent::Answer answer;
        std::size_t ports, devices;
    } cases[] = {
        {"after its first port-table answer",
         faulty(switch_agent(0, LAWFUL), PORT_IFINDEX, 10, Fault::Silent), 10, 0},
        {"at the system information request",
         [inner = switch_agent(0, LAWFUL)](std::uint8_t pdu, const snmp::Oid& at) {
             return pdu == 0xA5 ? inner(pdu, at) : ScriptedAgent::silence();
         },
         48, 0},
        {"in the interface names", faulty(switch_agent(0, LAWFUL), IF_NAME, 20, Fault::Silent), 48, 0},
        {"in the forwarding table", faulty(switch_agent(0, LAWFUL), Q_FDB, 5000, Fault::Silent), 48, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests left unanswered, and requests that came after the first of them.
        auto silent = std::make_shared<std::atomic<int>>(0);
        auto after = std::make_shared<std::atomic<int>>(0);
        ScriptedAgent agent("127.0.0.11", [=, inner = c.answer](std::uint8_t pdu, const snmp::Oid& at) {
            auto out = inner(pdu, at);
            const bool quiet = out.size() == 1 && out[0].first.empty() && out[0].second.empty();
            if (quiet)
                ++*silent;
            else if (silent->load() > 0)
                ++*after;
            return out;
        });
        ASSERT_TRUE(agent.ok());
        const Topology topo = one_switch(o);
        ASSERT_EQ(topo.switches.size(), 1u) << topo.status;
        const auto& sw = topo.switches[0];
        EXPECT_EQ(sw.ports, c.ports);
        EXPECT_EQ(sw.devices, c.devices);
        EXPECT_TRUE(sw.cut);
        EXPECT_EQ(sw.why.end, snmp::End::Silent);
        EXPECT_TRUE(topo.status.ends_with(" \u00B7 1 read in part (switch stopped answering): 127.0.0.11"))
            << topo.status;
        // The unanswered request and its resend; nothing after them.
        EXPECT_EQ(silent->load(), 2);
        EXPECT_EQ(after->load(), 0);
    }
}

// An agent that sends one row an answer, each just inside the client's wait,
// would hold its poll (and the cycle, which waits for every poll) for hours
// a table: the poll ends at its time limit with what it read, the switch
// marked with that reason, and the cycle publishes.
TEST(TopologyCycle, ASwitchPollEndsAtItsTimeLimit)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    Options o = scripted();
    o.poll_time = std::chrono::seconds(2);
    auto inner = switch_agent(0, Shape{30000, 10, 2, 9, 1});
    ScriptedAgent slow("127.0.0.11", [inner](std::uint8_t pdu, const snmp::Oid& at) {
        // The sweep's ask is answered at once, every row of the walk slowly.
        if (!(pdu == 0xA5 && at == PORT_IFINDEX)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return inner(pdu, at);
    });
    ASSERT_TRUE(slow.ok());
    for (auto lang : {i18n::Lang::En, i18n::Lang::De}) {
        LangGuard l(lang);
        const Topology topo = one_switch(o);
        ASSERT_EQ(topo.switches.size(), 1u) << topo.status;
        EXPECT_TRUE(topo.switches[0].cut);
        EXPECT_EQ(topo.switches[0].why.end, snmp::End::TimeLimit);
        EXPECT_NE(topo.updated, 0u);
        EXPECT_TRUE(topo.status.ends_with(lang == i18n::Lang::En
                                              ? "(time limit for one switch reached): 127.0.0.11"
                                              : "(Zeitgrenze f\u00FCr einen Switch erreicht): 127.0.0.11"))
            << topo.status;
    }
}

namespace {

// Whether every thread of a process is stopped (state T or t).
bool all_stopped(pid_t pid)
{
    std::error_code ec;
    bool any = false;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
        const char state = stat[paren + 2];
        if (state != 'T' && state != 't') return false;
        any = true;
    }
    return any && !ec;
}

// Polls `ready` every 20 ms for at most `limit`.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

// Answers that reached the sweep's socket before its last wait ended are
// heard, however many wait there together. The program is held still from
// before the switches answer the sweep's resend until that wait has ended,
// so every answer lies in its socket unread when the sweep looks at the time.
TEST(TopologyReport, AnswersWaitingWhenTheSweepEndsAreHeard)
{
    ASSERT_TRUE(testnet::enter_private_netns());
    testsupport::TempHome home;
    struct Gate {
        std::atomic<int> resends{0};
        std::atomic<bool> go{false};
    };
    auto gate = std::make_shared<Gate>();
    constexpr int N = 64;
    std::vector<std::unique_ptr<ScriptedAgent>> agents;
    std::vector<std::string> args = {"--lang", "en", "--topology", "127.0.0.10"};
    for (int k = 0; k < N; ++k) {
        auto inner = switch_agent(static_cast<std::uint32_t>(k), Shape{24, 10, 0, 9, 25});
        auto asks = std::make_shared<std::atomic<int>>(0);
        agents.push_back(std::make_unique<ScriptedAgent>(
            switch_addr(k).c_str(), [=](std::uint8_t pdu, const snmp::Oid& at) {
                if (pdu == 0xA5 && at == PORT_IFINDEX) {
                    const int n = ++*asks;
                    if (n == 1) return ScriptedAgent::silence(); // the sweep's first ask
                    if (n == 2) {                                // its resend: held until the program is
                        ++gate->resends;
                        wait_for([&] { return gate->go.load(); }, std::chrono::seconds(180));
                    }
                }
                return inner(pdu, at);
            }));
        ASSERT_TRUE(agents.back()->ok());
        args.push_back(switch_addr(k));
    }
    const auto out = home.dir() / "out.txt";
    const pid_t pid = spawn_program(args, out);
    ASSERT_GT(pid, 0);
    auto give_up = [&](const char* why) {
        gate->go = true;
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        wait_measured(pid, out);
        FAIL() << why;
    };
    if (!wait_for([&] { return gate->resends.load() == N; }, std::chrono::seconds(120)))
        return give_up("the sweep's resend did not reach every switch");
    const auto resent = std::chrono::steady_clock::now();
    ::kill(pid, SIGSTOP);
    if (!wait_for([&] { return all_stopped(pid); }, std::chrono::seconds(60)))
        return give_up("the program did not stop");
    gate->go = true;
    if (!wait_for(
            [&] {
                return std::all_of(agents.begin(), agents.end(),
                                   [](const auto& a) { return a->sent() >= 1; });
            },
            std::chrono::seconds(60)))
        return give_up("not every switch answered");
    // Past the end of the sweep's last wait, which began before the last
    // resend was seen here.
    wait_for(
        [&] {
            return std::chrono::steady_clock::now() >
                   resent + std::chrono::milliseconds(snmp::ATTEMPT_MS + 500);
        },
        std::chrono::seconds(10));
    ::kill(pid, SIGCONT);
    auto m = wait_measured(pid, out);
    EXPECT_EQ(m.exit_code, 0);
    EXPECT_EQ(first_line(m.output).rfind("status: 64 switch(es)", 0), 0u) << first_line(m.output);
}
