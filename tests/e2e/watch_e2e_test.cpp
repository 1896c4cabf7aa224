// labels: e2e threads
// A real sweep of a namespace LAN merged by the watcher, twice, with a peer
// taken down in between; the alarm notification goes to a real notification
// server (dunst on a private X display and session bus) and is read back.
#include "inventory/watch.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "platform/process.h"
#include "scanner/scan.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A daemon of the test, killed and reaped at the end of the scope.
class Daemon {
public:
    explicit Daemon(std::vector<std::string> argv)
    {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Daemon()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return cond();
}

// Runs a sweep to its end and lets the watcher take it.
void sweep(watch::Watcher& w, scan::Scanner& s)
{
    if (!*s.running) s.start_scan();
    ASSERT_TRUE(wait_for([&] { return !*s.running && s.settled(); }, 60s));
    ASSERT_TRUE(w.tick(s));
}

TEST(WatchE2E, SweepsMergedWithAPeerGoneAndTheAlarmShown)
{
    testnet::Lan lan(2, 60 + getpid() % 60);
    ASSERT_TRUE(lan.ok()) << lan.error();
    testsupport::TempHome home;
    i18n::LANG = i18n::Lang::En;

    // A notification server of our own: X display, session bus, dunst (all
    // three installed with the test tools, so one that does not come up is a
    // failure). Xvfb picks a free display itself, as other tests' servers
    // run at the same time.
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/dunst", "/usr/bin/dunstctl",
                                "/usr/bin/dbus-daemon", "/usr/bin/dbus-send"})
        ASSERT_TRUE(fs::exists(program)) << program << " is missing";
    xvfb::Server x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    // In the test's own home folder, a name no other run takes.
    const fs::path bus = home.dir() / "bus";
    Daemon dbus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()});
    ASSERT_TRUE(dbus.ok());
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
    // The socket file exists from the bind on, before the bus listens: it is
    // up once the bus itself answers.
    ASSERT_TRUE(wait_for(
        [&] {
            return testsupport::run({"/usr/bin/dbus-send", "--bus=unix:path=" + bus.string(),
                                     "--dest=org.freedesktop.DBus", "--type=method_call", "--print-reply",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"})
                       .exit_code == 0;
        },
        testsupport::CHILD_LIMIT))
        << "no session bus";
    Daemon dunst({"/usr/bin/dunst"});
    ASSERT_TRUE(dunst.ok());
    // dunst answers on the bus once it has taken the notification service's name.
    ASSERT_TRUE(wait_for(
        [] {
            return testsupport::run({"/usr/bin/dunstctl", "is-paused"}).exit_code == 0;
        },
        testsupport::CHILD_LIMIT))
        << "dunst does not answer on " << x.display();

    auto w = watch::Watcher::load();
    w.auto_minutes = 1;
    scan::Scanner s;
    s.from = lan.peer_ip(0);
    s.to = lan.peer_ip(1);
    s.cfg.ports = "9";
    s.cfg.ping_count = 1;
    s.cfg.ping_timeout_ms = 500;
    s.cfg.port_timeout_ms = 200;
    s.cfg.max_threads = 4;
    s.cfg.delay_ms = 0;

    EXPECT_TRUE(w.tick(s)); // the automatic scan starts on the first frame
    sweep(w, s);
    ASSERT_EQ(w.inventory.devices.size(), 2u) << watch::devices_text(w.inventory.devices);
    // Keyed by the MAC when the scanner read one, else by the address.
    auto key = [&](int i) {
        for (const auto& d : w.inventory.devices)
            if (d.ip == *ip_text::parse(lan.peer_ip(i))) return d.key;
        return std::string("missing");
    };
    for (int i = 0; i < 2; ++i) {
        const auto* d = w.inventory.find(key(i));
        ASSERT_NE(d, nullptr) << lan.peer_ip(i) << " " << watch::devices_text(w.inventory.devices);
        EXPECT_TRUE(d->online);
        EXPECT_TRUE(key(i) == lan.peer_mac(i) || key(i) == "ip:" + lan.peer_ip(i)) << key(i);
    }
    ASSERT_EQ(w.inventory.events.size(), 2u);
    EXPECT_EQ(w.history.back().scanned, 2u);
    EXPECT_EQ(w.history.back().new_, 2u);
    EXPECT_EQ(s.unknown.size(), 2u);

    lan.set_down(1);
    // Drop the peer's neighbour entry, so it is not found from the cache.
    testsupport::run({"/usr/sbin/ip", "neigh", "flush", "dev", lan.self_if()});
    sweep(w, s);
    ASSERT_EQ(w.inventory.events.size(), 3u);
    const auto& gone = w.inventory.events.back();
    EXPECT_EQ(gone.kind, watch::EventKind::Gone);
    EXPECT_EQ(gone.key, key(1));
    EXPECT_EQ(gone.new_, lan.peer_ip(1));
    EXPECT_FALSE(w.inventory.find(key(1))->online);
    EXPECT_TRUE(w.inventory.find(key(0))->online);
    EXPECT_EQ(w.history.size(), 2u);

    // The files hold what was merged.
    auto again = watch::Watcher::load();
    EXPECT_EQ(again.inventory.events, w.inventory.events);
    EXPECT_EQ(again.auto_minutes, 1u);

    // The first merge raised one notification with both new devices.
    std::string history;
    EXPECT_TRUE(wait_for(
        [&] {
            testsupport::run({"/usr/bin/dunstctl", "close-all"});
            history = testsupport::run({"/usr/bin/dunstctl", "history"}).output;
            return history.find("New device:") != std::string::npos;
        },
        testsupport::CHILD_LIMIT))
        << history;
    EXPECT_NE(history.find("Q7 Ombrix"), std::string::npos);
    EXPECT_NE(history.find("Device watch\\nNew device: "), std::string::npos) << history;
    EXPECT_NE(history.find("(" + lan.peer_ip(1) + ")"), std::string::npos) << history;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::remove(bus);
}

} // namespace
