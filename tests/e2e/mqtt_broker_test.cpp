// labels: e2e threads
// Publishing to a real mosquitto started here, on loopback inside a private
// network namespace, read back with mosquitto_sub: retain flags, counts, the
// status line, authentication.
#include "base/i18n.h"
#include "inventory/mqtt.h"
#include "inventory/watch.h"
#include "platform/process.h"
#include "support/netns.h"
#include "support/run.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process whose standard output is collected by a reader thread.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        reader_ = std::thread([this, fd = p[0]] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard lock(mutex_);
                out_.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
        wait();
    }
    // Exit code once the child ended (-1 when killed).
    int wait()
    {
        if (pid_ > 0 && !reaped_) {
            int st = 0;
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
            reaped_ = true;
            code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        if (reader_.joinable()) reader_.join();
        return code_;
    }
    std::string output() const
    {
        std::lock_guard lock(mutex_);
        return out_;
    }
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int code_ = -1;
    mutable std::mutex mutex_;
    std::string out_;
    std::thread reader_;
};

std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

bool port_open(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// mosquitto on 127.0.0.1 and a free port, with its own configuration folder.
class Broker {
public:
    // With a user, only that user and password may connect.
    explicit Broker(const std::string& user = "", const std::string& password = "")
    {
        dir_ = testsupport::make_temp_folder("ombrix-mqtt");
        port_ = free_port();
        std::ofstream conf(dir_ / "mosquitto.conf");
        conf << "listener " << port_ << " 127.0.0.1\n"
             << "persistence false\n"
             << "user root\n"; // stay root, so it can read the 0600 password file
        if (user.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            auto pw = dir_ / "passwd";
            auto r = testsupport::run({"/usr/bin/mosquitto_passwd", "-c", "-b", pw.string(), user, password});
            EXPECT_EQ(r.exit_code, 0);
            conf << "allow_anonymous false\npassword_file " << pw.string() << "\n";
        }
        conf.close();
        child_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()});
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!port_open(port_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    ~Broker()
    {
        child_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool up() const { return port_open(port_); }
    std::uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

    // A subscriber to `filter` printing "retain topic payload" per message.
    std::unique_ptr<Child> subscribe(const std::string& filter, int count, int wait_seconds,
                                     std::vector<std::string> extra = {}) const
    {
        // Line-buffered, so "SUBACK" of -d shows as soon as the subscription stands.
        std::vector<std::string> argv{"/usr/bin/stdbuf",
                                      "-oL",
                                      "/usr/bin/mosquitto_sub",
                                      "-h",
                                      "127.0.0.1",
                                      "-p",
                                      port_text(),
                                      "-t",
                                      filter,
                                      "-F",
                                      "%r %t %p",
                                      "-C",
                                      std::to_string(count),
                                      "-W",
                                      std::to_string(wait_seconds)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<Child>(argv);
    }

private:
    fs::path dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Child> child_;
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The status text once the sender thread has replaced "Sending…" (at most
// two minutes: the sender's own time-outs end it well before).
std::string settled(const mqtt::StatusPtr& status)
{
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < until) {
        auto t = status->text();
        if (!t.empty() && t.find("Sending") == std::string::npos) return t;
        std::this_thread::sleep_for(20ms);
    }
    return status->text();
}

class MqttBroker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Everything stays on this namespace's own loopback.
        ASSERT_TRUE(testnet::enter_private_netns());
        i18n::LANG = i18n::Lang::En;
    }

    // A watcher with three events of a device and the serial of a MAC-less loopback.
    static watch::Watcher watcher(std::uint16_t port)
    {
        watch::Watcher w;
        w.hooks.local_ip = [] { return 0x7F000001u; };
        w.hooks.unix_now = [] { return std::uint64_t{1714572180}; };
        w.mqtt.host = "127.0.0.1";
        w.mqtt.port = port;
        w.mqtt.base = " e2e/ombrix/ ";
        watch::Device d;
        d.key = "AA:BB:CC:00:11:22";
        d.mac = d.key;
        d.ip = 0x7F000001u;
        d.online = true;
        w.inventory.devices.push_back(d);
        for (auto k : {watch::EventKind::New, watch::EventKind::Ports, watch::EventKind::Gone})
            w.inventory.events.push_back(watch::Event{1714572180, d.key, k, "", "127.0.0.1"});
        return w;
    }

    static std::vector<mqtt::Message> batch(const watch::Watcher& w)
    {
        std::vector<mqtt::Message> msgs;
        for (const auto& e : w.inventory.events) msgs.push_back(w.event_message(e));
        msgs.push_back(w.summary_message());
        return msgs;
    }
};

TEST_F(MqttBroker, EventsLiveOnlySummaryRetainedForLateSubscribers)
{
    Broker broker;
    ASSERT_TRUE(broker.up());
    auto w = watcher(broker.port());
    const std::size_t n = w.inventory.events.size();

    // A subscriber that is there before the publish sees all N+1, none retained.
    // Subscribers end once they have their count; -W only bounds one that
    // never gets it, so it is generous for a busy machine.
    auto early = broker.subscribe("e2e/#", static_cast<int>(n + 1), 120, {"-d"});
    ASSERT_TRUE(early->wait_for_output("SUBACK", 60s));

    w.publish(batch(w));
    std::string status = settled(w.mqtt_status);
    EXPECT_EQ(status.rfind("Sent: 4 messages (", 0), 0u) << status;

    early->wait();
    std::vector<std::string> live;
    for (const auto& l : lines(early->output()))
        if (l.rfind("0 ", 0) == 0 || l.rfind("1 ", 0) == 0) live.push_back(l);
    ASSERT_EQ(live.size(), n + 1) << early->output();
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(live[i].rfind("0 e2e/ombrix/1/0 {\"ts\":1714572180,", 0), 0u) << live[i];
    EXPECT_EQ(live[n].rfind("0 e2e/ombrix/2/0 {\"ts\":1714572180,\"devices\":1,", 0), 0u) << live[n];

    // A late subscriber gets only the summary, with its retain flag set.
    auto late = broker.subscribe("e2e/#", 1, 60);
    late->wait();
    auto got = lines(late->output());
    ASSERT_EQ(got.size(), 1u) << late->output();
    EXPECT_EQ(got[0].rfind("1 e2e/ombrix/2/0 {", 0), 0u) << got[0];
    // No event was kept by the broker. A broker hands a new subscription its
    // retained messages before anything published after it, so the first
    // message a late subscriber to events gets is a marker sent once its
    // subscription stands (a subscriber that never connected gets nothing).
    auto events = broker.subscribe("e2e/ombrix/1/#", 1, 120, {"-d"});
    ASSERT_TRUE(events->wait_for_output("SUBACK", 60s)) << events->output();
    Child marker({"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p", broker.port_text(), "-t",
                  "e2e/ombrix/1/marker", "-m", "marker"});
    EXPECT_EQ(marker.wait(), 0);
    EXPECT_EQ(events->wait(), 0) << events->output();
    std::vector<std::string> got_events;
    for (const auto& l : lines(events->output()))
        if (l.rfind("0 ", 0) == 0 || l.rfind("1 ", 0) == 0) got_events.push_back(l);
    ASSERT_EQ(got_events.size(), 1u) << events->output();
    EXPECT_EQ(got_events[0], "0 e2e/ombrix/1/marker marker");
}

TEST_F(MqttBroker, OverlappingPublishesAreSerialised)
{
    // Both publishes use the same client identifier; run side by side, the
    // broker would drop the first connection with its unacknowledged messages.
    Broker broker;
    ASSERT_TRUE(broker.up());
    auto w = watcher(broker.port());
    std::vector<mqtt::Message> msgs(300, mqtt::Message{"e2e/ombrix/1/0", "x", false});
    auto sub = broker.subscribe("e2e/#", 600, 120, {"-d"});
    ASSERT_TRUE(sub->wait_for_output("SUBACK", 60s));
    auto a = std::make_shared<status::Line>();
    auto b = std::make_shared<status::Line>();
    ASSERT_TRUE(mqtt::publish(w.mqtt, msgs, a, "Q7-Ombrix-0"));
    ASSERT_TRUE(mqtt::publish(w.mqtt, msgs, b, "Q7-Ombrix-0"));
    EXPECT_EQ(settled(a).rfind("Sent: 300 messages", 0), 0u) << a->text();
    EXPECT_EQ(settled(b).rfind("Sent: 300 messages", 0), 0u) << b->text();
    sub->wait();
    std::size_t count = 0;
    for (const auto& l : lines(sub->output()))
        if (l.rfind("0 e2e/", 0) == 0) ++count;
    EXPECT_EQ(count, 600u);
}

TEST_F(MqttBroker, PasswordFromTheKeychainAuthenticates)
{
    Broker broker("ombrix", "s3cret pw");
    ASSERT_TRUE(broker.up());
    mqtt::Config c;
    c.host = "localhost";
    c.port = broker.port();
    c.user = " ombrix ";
    const std::vector<mqtt::Message> one{{"e2e/ombrix/2/0", "{}", true}};
    int asked = 0;
    std::string account;
    auto keychain = [&](std::string pw) {
        return [&, pw](const std::string& acc) {
            ++asked;
            account = acc;
            return pw;
        };
    };

    auto status = std::make_shared<status::Line>();
    mqtt::publish_now(c, one, status, "Q7-Ombrix-0", keychain("s3cret pw"));
    EXPECT_EQ(status->text().rfind("Sent: 1 messages (", 0), 0u) << status->text();
    EXPECT_EQ(account, "ombrix");

    mqtt::publish_now(c, one, status, "Q7-Ombrix-0", keychain("wrong"));
    EXPECT_EQ(status->text(), "Error: broker: not authorized");

    // Without a stored password the user name alone is refused too.
    mqtt::publish_now(c, one, status, "Q7-Ombrix-0", keychain(""));
    EXPECT_EQ(status->text(), "Error: broker: not authorized");
    EXPECT_EQ(asked, 3);
}

} // namespace
