// labels: unit threads
// The tool runner with real child processes: the header, the error of a
// missing program, both streams, input, the rewriter, and Stop during a job
// that prints forever (the child killed and reaped, no late lines in the
// next job's output); programs run with rights come from the system's
// folders, whatever a folder of the user's first in PATH holds, and one
// refused there (another owner, writable by others) is named with its reason
// and never run, not even by the capture's filter check; as root that holds
// for every tool's program, also for those that ask for no rights, and the
// tab offers nmap by the same look-up.
#include "base/i18n.h"
#include "support/proc.h"
#include "support/temp_home.h"
#include "tools/tools.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct English {
    English() { i18n::LANG = i18n::Lang::En; }
};

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Our child processes (any state), from /proc.
std::vector<std::pair<int, char>> children()
{
    return proc::children(getpid());
}

TEST(ToolRunner, MissingProgramShowsTheSystemsTextAndNoEndMarker)
{
    English en;
    tools::Tools t;
    t.run_input("no-such-program-q7", {"-x"});
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ no-such-program-q7 -x\nError: No such file or directory\n");
}

TEST(ToolRunner, BothStreamsInputAndRewriter)
{
    English en;
    tools::Tools t;
    t.run_input("sh", {"-c", "echo out1; echo err1 >&2; sleep 0.1; echo out2; printf tail"}, std::nullopt,
                [](const std::string& l) { return "<" + l + ">"; });
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    const std::string text = t.output->text();
    EXPECT_TRUE(text.starts_with("$ sh -c echo out1;")) << text;
    EXPECT_NE(text.find("<out1>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nerr1\n"), std::string::npos) << text; // standard error is not rewritten
    EXPECT_NE(text.find("<out2>\n<tail>\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n— done —\n")) << text;

    // Input goes to the child's standard input, which is then closed.
    t.run_input("cat", {}, std::string("hello\nworld"));
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ cat \nhello\nworld\n\n— done —\n");
    // A second start while a job runs does nothing.
    t.run_input("sleep", {"5"});
    t.run_input("echo", {"second"});
    EXPECT_TRUE(t.output->text().starts_with("$ sleep 5\n"));
    t.stop();
    ASSERT_TRUE(wait_for([&] { return children().empty(); }));
}

TEST(ToolRunner, StopKillsAnEndlessChildAndItsLateLinesNeverReachTheNextJob)
{
    English en;
    for (int round = 0; round < 5; ++round) {
        tools::Tools t;
        t.run_input("yes", {"spam"});
        ASSERT_TRUE(wait_for([&] { return t.output->text().find("spam\nspam\n") != std::string::npos; }));
        t.stop();
        EXPECT_FALSE(t.running->load());
        // A new job at once, while the stopped one may still be finishing.
        t.run_input("echo", {"second"});
        ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
        EXPECT_EQ(t.output->text(), "$ echo second\nsecond\n\n— done —\n") << round;
        // Every child is reaped: none left, no zombie.
        ASSERT_TRUE(wait_for([&] { return children().empty(); }, 60s)) << children().size();
        EXPECT_EQ(t.output->text(), "$ echo second\nsecond\n\n— done —\n");
    }
}

TEST(ToolRunner, StopWithoutANewJobEndsWithTheMarker)
{
    English en;
    tools::Tools t;
    // A child that ignores SIGTERM and keeps its process group busy.
    t.run_input("sh",
                {"-c", "trap '' TERM; (while :; do echo sub; sleep 0.01; done) & while :; do echo x; done"});
    ASSERT_TRUE(wait_for([&] { return t.output->text().find("x\n") != std::string::npos; }));
    // The shell's process group, which the background loop shares.
    const auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    const auto shell = proc::stat(kids[0].first);
    ASSERT_TRUE(shell);
    const int group = shell->pgrp;
    ASSERT_NE(group, getpgrp());
    ASSERT_TRUE(wait_for([&] { return t.output->text().find("sub\n") != std::string::npos; }));
    t.stop();
    ASSERT_TRUE(wait_for([&] { return t.output->text().ends_with("\n— done —\n"); }, 60s));
    EXPECT_FALSE(t.running->load());
    ASSERT_TRUE(wait_for([&] { return children().empty(); }, 60s));
    // The background loop of the same group died too, though it was no child
    // of ours: nothing is left to append after the marker.
    EXPECT_TRUE(wait_for([&] { return !proc::group_alive(group); }, 60s));
    EXPECT_TRUE(t.output->text().ends_with("\n— done —\n"));
}

TEST(ToolRunner, ClosingTheTabStopsItsJob)
{
    {
        tools::Tools t;
        t.run_input("sleep", {"1000"});
        ASSERT_TRUE(wait_for([&] { return children().size() == 1; }));
    }
    EXPECT_TRUE(wait_for([&] { return children().empty(); }, 60s));
}

TEST(ToolRunner, HasFindsProgramsThroughWhich)
{
    EXPECT_TRUE(tools::has("sh"));
    EXPECT_FALSE(tools::has("no-such-program-q7"));
}

TEST(ToolRunner, CommandsRunInTurnAndAfterAddsItsLines)
{
    English en;
    tools::Tools t;
    t.run_commands({{"echo", {"one"}, false}, {"echo", {"two"}, false}},
                   [](const std::function<void(const std::string&)>& say) { say("after"); });
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(), "$ echo one\none\n\n$ echo two\ntwo\nafter\n\n— done —\n");
}

// PATH with a folder of the user's first (as Debian's ~/.profile puts
// ~/.local/bin and ~/bin), holding programs named as the tools' ones.
class FakePath {
public:
    FakePath()
    {
        std::filesystem::create_directories(dir);
        for (const char* name :
             {"tcpdump", "nmap", "nft", "iptables", "pkexec", "netstat", "traceroute", "nslookup", "nc"}) {
            std::ofstream(dir / name) << "#!/bin/sh\necho FAKE\n";
            std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_exec);
        }
        if (const char* p = std::getenv("PATH")) old_ = p;
        setenv("PATH", (dir.string() + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~FakePath()
    {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
        std::filesystem::remove_all(dir);
    }
    const std::filesystem::path dir = testsupport::make_temp_folder("ombrix-fake-bin");

private:
    std::optional<std::string> old_;
};

bool in_system_folder(const std::string& path)
{
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (path.starts_with(dir) && path.find('/', std::string(dir).size()) == std::string::npos)
            return true;
    return false;
}

TEST(ToolRunner, ProgramsWithRightsComeFromTheSystemNotFromPath)
{
    English en;
    namespace pt = platform::tools;
    FakePath fake;
    // Run as the user, PATH still decides.
    EXPECT_EQ(pt::find_program("tcpdump"), (fake.dir / "tcpdump").string());
    // With rights: the system's program, also when asked for by a path.
    for (const char* name : {"tcpdump", "nmap", "nft"}) {
        const auto found = pt::find_admin_program(name);
        ASSERT_TRUE(found.found()) << name;
        EXPECT_TRUE(in_system_folder(found.path)) << found.path;
    }
    // A file of the user's named by its path is refused, as outside the system's folders.
    for (const std::string& path :
         {(fake.dir / "tcpdump").string(), "/usr/bin/../.." + (fake.dir / "tcpdump").string()})
        EXPECT_EQ(pt::find_admin_program(path), (pt::AdminProgram{pt::AdminProgram::Status::Refused, path,
                                                                  pt::Refusal::OutsideSystemFolders}));
    EXPECT_EQ(pt::find_admin_program("no-such-program-q7"), pt::AdminProgram{});
    const std::string tcpdump = pt::find_admin_program("tcpdump").path;
    const pt::Command live = pt::tcpdump_lines("u", "lo", 1, "");
    const std::vector<std::string> args{"-Z", "u", "-n", "-l", "-i", "lo", "-c", "1"};
    std::vector<std::string> user{"/usr/bin/pkexec", tcpdump};
    user.insert(user.end(), args.begin(), args.end());
    EXPECT_EQ(pt::argv_of(live, false), user);
    user.erase(user.begin());
    EXPECT_EQ(pt::argv_of(live, true), user);
    // The capture's filter check runs that same tcpdump, as the user (no pkexec).
    EXPECT_EQ(pt::argv_of(*pt::tcpdump_check("lo", "udp"), false),
              (std::vector<std::string>{tcpdump, "-d", "-y", "EN10MB", "--", "udp"}));
    EXPECT_EQ(pt::argv_of(pt::nmap_os("h"), false)->at(1), pt::find_admin_program("nmap").path);
    EXPECT_EQ(pt::argv_of(pt::firewall().front(), false)->at(1), pt::find_admin_program("nft").path);
    // The tools that ask for no rights: as the user PATH decides, as root
    // (where they run with rights all the same) the system's program.
    for (const pt::Command& c : {pt::nmap_fast("h"), pt::nmap_services("80", "h"), pt::connections(2),
                                 pt::traceroute("h"), pt::nslookup("A", "h", ""), pt::nc_listen("7")}) {
        const auto system = pt::find_admin_program(c.name);
        ASSERT_TRUE(system.found()) << c.name;
        EXPECT_EQ(pt::argv_of(c, false)->front(), (fake.dir / c.name).string());
        EXPECT_EQ(pt::argv_of(c, true)->front(), system.path);
    }
    // The header names what runs, by its full path.
    EXPECT_EQ(tools::header_of(live, false), "$ pkexec " + tcpdump + " -Z u -n -l -i lo -c 1\n");
    EXPECT_EQ(tools::header_of(live, true), "$ " + tcpdump + " -Z u -n -l -i lo -c 1\n");
    // A whole run with rights (the tests run as root): the system's tcpdump answers.
    tools::Tools t;
    t.run_commands({{"tcpdump", {"--version"}, true}});
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    const std::string out = t.output->text();
    EXPECT_TRUE(
        out.starts_with("$ " + (pt::is_root() ? std::string() : "pkexec ") + tcpdump + " --version\n"))
        << out;
    EXPECT_EQ(out.find("FAKE"), std::string::npos) << out;
}

// What the tab offers follows what a run takes: as root, the system's
// folders decide, not a folder first in PATH; as the user, PATH.
TEST(ToolRunner, HasAsRootLooksWhereTheRunLooks)
{
    English en;
    namespace pt = platform::tools;
    FakePath fake;
    const std::string only_in_path = "q7-only-in-path";
    std::ofstream(fake.dir / only_in_path) << "#!/bin/sh\necho FAKE\n";
    std::filesystem::permissions(fake.dir / only_in_path, std::filesystem::perms::owner_all |
                                                              std::filesystem::perms::group_exec |
                                                              std::filesystem::perms::others_exec);
    EXPECT_TRUE(tools::has(only_in_path, false));
    EXPECT_FALSE(tools::has(only_in_path, true));
    // The run as root does not find it either.
    pt::Blocked blocked;
    EXPECT_EQ(pt::argv_of(pt::Command{only_in_path, {}}, true, &blocked), std::nullopt);
    EXPECT_EQ(blocked.program.status, pt::AdminProgram::Status::Missing);
    // nmap is in the system's folders (and a fake one first in PATH): offered
    // either way, and as root the system's file runs.
    EXPECT_TRUE(tools::has("nmap", false));
    EXPECT_TRUE(tools::has("nmap", true));
    EXPECT_TRUE(in_system_folder(pt::argv_of(pt::nmap_fast("h"), true)->front()));
    // has() without the flag answers as this process runs its programs.
    EXPECT_EQ(tools::has(only_in_path), !pt::is_root());
    tools::Tools t;
    t.run_commands({{only_in_path, {"-x"}, false}});
    ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
    EXPECT_EQ(t.output->text(),
              "$ " + only_in_path + " -x\n" +
                  (pt::is_root() ? "Error: No such file or directory\n" : "FAKE\n\n— done —\n"));
}

// Programs with rights as the system's folders hold them: each row puts its
// files into folders of its own (a private mount namespace, tmpfs over the
// system's folders, so the machine's own programs play no part) and presses
// a tool's button, as root and as a user through pkexec. A program file runs
// only when root owns it and no one else may write it; otherwise the output
// names the file and why, in both languages, and the header keeps its path.
// As root the same holds for the tools that ask for no rights (their header
// keeps the name as given); as a user those run by PATH, whoever owns them.
// The files are copies of echo (pkexec: of env, which runs its arguments),
// so a program that does run shows its arguments; a capture with a filter
// first compiles it with the same file, as the user, and runs it only where
// the capture may.
struct AdminFile {
    const char* path;
    uid_t owner;
    mode_t mode;
    const char* copy_of = nullptr; // another program to copy than echo or env
};

struct AdminRow {
    const char* what;
    std::vector<AdminFile> files;
    std::uint8_t tool; // a tool of the tab (0 nmap, 1 connections, 2 traceroute, 4 capture, 6 firewall)
    // The program and its arguments as the header shows them ("%u": the user).
    const char* program;
    const char* args;
    // The error line in each language; empty when the program runs.
    const char* en = "";
    const char* de = "";
    bool user_only = false;  // rows about pkexec, which root does not use
    const char* filter = ""; // the capture's filter
    std::size_t mode = 3;    // the nmap or connections mode
    bool plain = false;      // a tool that asks for no rights: no pkexec as a user
    bool wireshark = false;  // the Open Wireshark button (root only) instead of the tool's action
    // A program of this name only in a folder of the test's own, first in PATH.
    const char* path_only = nullptr;
};

constexpr uid_t ROOT = 0, NOBODY = 65534;

const std::vector<AdminRow>& admin_rows()
{
    static const std::vector<AdminRow> rows{
        {"tcpdump of another user",
         {{"/usr/bin/tcpdump", NOBODY, 0755}},
         4,
         "/usr/bin/tcpdump",
         " -Z %u -n -l -i lo -c 1",
         "Error: Not run with administrator rights: /usr/bin/tcpdump is not owned by root.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/tcpdump gehört nicht root.\n"},
        {"nmap writable by its group",
         {{"/usr/bin/nmap", ROOT, 0775}},
         0,
         "/usr/bin/nmap",
         " -O -- 10.0.0.1",
         "Error: Not run with administrator rights: /usr/bin/nmap is writable by its group.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/nmap ist für seine Gruppe "
         "beschreibbar.\n"},
        // A refused nft is reported, not passed over for iptables.
        {"nft writable by all, iptables good",
         {{"/usr/sbin/nft", ROOT, 0757}, {"/usr/sbin/iptables", ROOT, 0755}},
         6,
         "/usr/sbin/nft",
         " list ruleset",
         "Error: Not run with administrator rights: /usr/sbin/nft is writable by all users.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/sbin/nft ist für alle Benutzer "
         "beschreibbar.\n"},
        // The first file of the name decides, as for a root shell; a good
        // one in a later folder is not taken in its place.
        {"tcpdump of another user first, a good one later",
         {{"/usr/sbin/tcpdump", NOBODY, 0755}, {"/usr/bin/tcpdump", ROOT, 0755}},
         4,
         "/usr/sbin/tcpdump",
         " -Z %u -n -l -i lo -c 1",
         "Error: Not run with administrator rights: /usr/sbin/tcpdump is not owned by root.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/sbin/tcpdump gehört nicht root.\n"},
        {"tcpdump good",
         {{"/usr/bin/tcpdump", ROOT, 0755}},
         4,
         "/usr/bin/tcpdump",
         " -Z %u -n -l -i lo -c 1"},
        // The filter check never runs a refused file either (a copy of false,
        // which would fail the check and show that instead).
        {"tcpdump of another user, with a filter",
         {{"/usr/bin/tcpdump", NOBODY, 0755, "/usr/bin/false"}},
         4,
         "/usr/bin/tcpdump",
         " -Z %u -n -l -i lo -c 1 -- port 443",
         "Error: Not run with administrator rights: /usr/bin/tcpdump is not owned by root.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/tcpdump gehört nicht root.\n",
         false,
         "port 443"},
        {"tcpdump good, with a filter",
         {{"/usr/bin/tcpdump", ROOT, 0755}},
         4,
         "/usr/bin/tcpdump",
         " -Z %u -n -l -i lo -c 1 -- port 443",
         "",
         "",
         false,
         "port 443"},
        {"no nft, iptables good", {{"/usr/sbin/iptables", ROOT, 0755}}, 6, "/usr/sbin/iptables", " -S"},
        {.what = "nmap -F writable by its group",
         .files = {{"/usr/bin/nmap", ROOT, 0775}},
         .tool = 0,
         .program = "nmap",
         .args = " -F -- 10.0.0.1",
         .en = "Error: Not run with administrator rights: /usr/bin/nmap is writable by its group.\n",
         .de = "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/nmap ist für seine Gruppe "
               "beschreibbar.\n",
         .mode = 1,
         .plain = true},
        // As root the tab does not offer it (the run would not find it); as
        // a user PATH decides.
        {.what = "nmap only in a folder first in PATH",
         .files = {},
         .tool = 0,
         .program = "nmap",
         .args = " -F -- 10.0.0.1",
         .en = "Error: No such file or directory\n",
         .de = "Fehler: No such file or directory\n",
         .mode = 1,
         .plain = true,
         .path_only = "nmap"},
        {.what = "nmap -sV good",
         .files = {{"/usr/bin/nmap", ROOT, 0755}},
         .tool = 0,
         .program = "nmap",
         .args = " -sV -p 1-1024 -- 10.0.0.1",
         .mode = 2,
         .plain = true},
        // Started apart from the other commands, for the rewriter of its lines.
        {.what = "netstat -in of another user",
         .files = {{"/usr/bin/netstat", NOBODY, 0755}},
         .tool = 1,
         .program = "netstat",
         .args = " -in",
         .en = "Error: Not run with administrator rights: /usr/bin/netstat is not owned by root.\n",
         .de = "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/netstat gehört nicht root.\n",
         .mode = 3,
         .plain = true},
        // Named by its path, which as root must hold a file of the system's.
        {.what = "lsof writable by all",
         .files = {{"/usr/bin/lsof", ROOT, 0757}},
         .tool = 1,
         .program = "/usr/bin/lsof",
         .args = " -nP -iTCP -sTCP:^LISTEN -b -w",
         .en = "Error: Not run with administrator rights: /usr/bin/lsof is writable by all users.\n",
         .de = "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/lsof ist für alle Benutzer "
               "beschreibbar.\n",
         .mode = 0,
         .plain = true},
        {.what = "traceroute of another user first, a good one later",
         .files = {{"/usr/sbin/traceroute", NOBODY, 0755}, {"/usr/bin/traceroute", ROOT, 0755}},
         .tool = 2,
         .program = "traceroute",
         .args = " -w 2 -q 1 -m 30 -- 10.0.0.1",
         .en = "Error: Not run with administrator rights: /usr/sbin/traceroute is not owned by root.\n",
         .de = "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/sbin/traceroute gehört nicht root.\n",
         .plain = true},
        {.what = "wireshark of another user",
         .files = {{"/usr/bin/wireshark", NOBODY, 0755}},
         .tool = 4,
         .program = "wireshark",
         .args = " ",
         .en = "Error: Not run with administrator rights: /usr/bin/wireshark is not owned by root.\n",
         .de = "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/wireshark gehört nicht root.\n",
         .plain = true,
         .wireshark = true},
        {"pkexec writable by its group",
         {{"/usr/bin/pkexec", ROOT, 0775}, {"/usr/bin/tcpdump", ROOT, 0755}},
         4,
         "/usr/bin/tcpdump",
         " -Z %u -n -l -i lo -c 1",
         "Error: Not run with administrator rights: /usr/bin/pkexec is writable by its group.\n",
         "Fehler: Nicht mit Administratorrechten ausgeführt: /usr/bin/pkexec ist für seine Gruppe "
         "beschreibbar.\n",
         true},
    };
    return rows;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The child half, in a fresh process of its own (the mount namespace and the
// dropped user stay there): one row, as root or as a user.
TEST(ToolRunnerChild, OneRowInPrivateSystemFolders)
{
    const char* row_env = std::getenv("OMBRIX_ADMIN_ROW");
    const char* as_env = std::getenv("OMBRIX_ADMIN_AS");
    if (!row_env || !as_env) GTEST_SKIP() << "run by ToolRunner.RefusedProgramWithRightsIsNamedWithItsReason";
    const AdminRow& row = admin_rows().at(std::stoul(row_env));
    const bool as_user = std::string(as_env) == "user";
    const std::string echo = read_file("/usr/bin/echo"), env = read_file("/usr/bin/env");
    ASSERT_FALSE(echo.empty() || env.empty());
    std::vector<std::string> copies; // read before the system's folders are covered
    for (const AdminFile& f : row.files) {
        copies.push_back(f.copy_of ? read_file(f.copy_of) : "");
        ASSERT_FALSE(f.copy_of && copies.back().empty()) << f.copy_of;
    }

    // Removed again when the row ends (as a user, by the user: it is theirs).
    struct Folder {
        std::filesystem::path dir;
        ~Folder()
        {
            std::error_code ec;
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        }
    } path_folder;
    if (row.path_only) {
        path_folder.dir = testsupport::make_temp_folder("ombrix-path-only");
        const std::string file = (path_folder.dir / row.path_only).string();
        std::ofstream(file, std::ios::binary) << echo;
        ASSERT_EQ(chmod(file.c_str(), 0755), 0) << file;
        if (as_user) {
            ASSERT_EQ(chown(path_folder.dir.c_str(), NOBODY, NOBODY), 0);
            ASSERT_EQ(chown(file.c_str(), NOBODY, NOBODY), 0);
        }
        const char* path = std::getenv("PATH");
        setenv("PATH", (path_folder.dir.string() + ":" + (path ? path : "")).c_str(), 1);
    }

    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    std::set<std::filesystem::path> folders; // /bin and /sbin may lead into /usr
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        folders.insert(std::filesystem::canonical(dir));
    for (const auto& dir : folders)
        ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755"), 0) << dir << std::strerror(errno);
    std::vector<AdminFile> files = row.files;
    if (as_user && std::none_of(files.begin(), files.end(),
                                [](const AdminFile& f) { return std::string(f.path) == "/usr/bin/pkexec"; }))
        files.push_back({"/usr/bin/pkexec", ROOT, 0755});
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AdminFile& f = files[i];
        const bool pkexec = std::string(f.path).ends_with("/pkexec");
        std::ofstream(f.path, std::ios::binary) << (f.copy_of ? copies[i] : pkexec ? env : echo);
        ASSERT_EQ(chown(f.path, f.owner, 0), 0) << f.path;
        ASSERT_EQ(chmod(f.path, f.mode), 0) << f.path;
    }
    if (as_user) {
        ASSERT_EQ(setgroups(0, nullptr), 0);
        ASSERT_EQ(setgid(NOBODY), 0);
        ASSERT_EQ(setuid(NOBODY), 0);
        // Dumpable again, so the sanitizers' leak check can still look at
        // this process's threads at its end.
        prctl(PR_SET_DUMPABLE, 1);
    }

    namespace pt = platform::tools;
    std::string args = row.args;
    if (const auto at = args.find("%u"); at != std::string::npos) args.replace(at, 2, pt::user_name());
    const std::string header =
        "$ " + std::string(as_user && !row.plain ? "pkexec " : "") + row.program + args + "\n";
    // As root the tab offers nmap just when its run does more than not find
    // it: the file runs, or its refusal is named. (As a user, has() asks
    // /usr/bin/which, which the covered folders no longer hold.)
    if (row.tool == 0 && !as_user) {
        EXPECT_EQ(tools::has("nmap"), std::string(row.en).find("No such file") == std::string::npos)
            << row.what;
    }
    for (const auto lang : {i18n::Lang::En, i18n::Lang::De}) {
        i18n::LANG = lang;
        tools::Tools t;
        t.fill_defaults("lo");
        t.tool = row.tool;
        t.scan_mode = row.mode;
        t.conn_mode = row.mode;
        t.target = "10.0.0.1";
        t.packets = 1;
        t.filter = row.filter;
        if (row.wireshark)
            t.open_wireshark();
        else
            t.act();
        ASSERT_TRUE(wait_for([&] { return !t.running->load(); }));
        // As a user, a tool that asks for no rights runs by PATH, whoever owns its file.
        const std::string error = as_user && row.plain ? "" : lang == i18n::Lang::En ? row.en : row.de;
        const std::string said =
            error.empty() ? args.substr(1) + "\n" + i18n::tr("\n— fertig —\n", "\n— done —\n") : error;
        EXPECT_EQ(t.output->text(), header + said) << row.what << (as_user ? " as a user" : " as root");
    }
}

TEST(ToolRunner, RefusedProgramWithRightsIsNamedWithItsReason)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    for (std::size_t i = 0; i < admin_rows().size(); ++i)
        for (const char* as : {"root", "user"}) {
            const AdminRow& row = admin_rows()[i];
            if ((row.user_only && std::string(as) == "root") || (row.wireshark && std::string(as) == "user"))
                continue;
            // PATH only the system's folders, so the user's rows find no
            // program of the machine's own in a folder such as /usr/local/bin.
            const auto r =
                platform::run({"/usr/bin/env", "PATH=/usr/bin:/bin", "OMBRIX_ADMIN_ROW=" + std::to_string(i),
                               std::string("OMBRIX_ADMIN_AS=") + as, self,
                               "--gtest_filter=ToolRunnerChild.OneRowInPrivateSystemFolders"},
                              {.deadline = std::chrono::milliseconds(120000), .capture_stderr = true});
            EXPECT_TRUE(r.exit_code == 0 && r.output.find("[  PASSED  ] 1 test") != std::string::npos)
                << admin_rows()[i].what << " as " << as << "\n"
                << r.output;
        }
}

} // namespace
