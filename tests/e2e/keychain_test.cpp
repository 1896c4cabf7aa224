// Keychain against a real Secret Service: this program re-runs its own
// KeychainSession tests under a private `dbus-run-session`, where they start
// gnome-keyring-daemon with a throw-away login keyring in a temporary home, and
// cross-check every step with `secret-tool`.
#include "base/keychain.h"
#include "platform/process.h"
#include "support/run.h"
#include "traffic/router.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kSessionEnv = "OMBRIX_KEYCHAIN_SESSION";
const std::string kService = "Q7 Ombrix MQTT";

using Clock = std::chrono::steady_clock;

// Everything the private session does ends within SESSION_LIMIT of its
// start, each step also within a limit of its own; KeychainService waits for
// the session that long and for the time to start and end it, so a step that
// hangs is named by the session's own failure, never cut off by the outer limit.
constexpr auto SESSION_LIMIT = std::chrono::seconds(300);
constexpr auto SESSION_START_AND_END = std::chrono::seconds(60);
// The wait for the keyring daemon to take or leave its name on the bus.
constexpr auto KEYRING_LIMIT = std::chrono::seconds(60);

Clock::time_point session_end()
{
    static const auto end = Clock::now() + SESSION_LIMIT;
    return end;
}

// When a step that may take up to `limit` must end, within the session's limit.
Clock::time_point step_end(Clock::duration limit)
{
    return std::min(Clock::now() + limit, session_end());
}

std::chrono::milliseconds step_limit(Clock::duration limit)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(step_end(limit) - Clock::now()));
}

// Starts argv with `input` on its standard input (then closed); output to /dev/null.
pid_t spawn_with_input(const std::vector<std::string>& argv, const std::string& input)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = argv;
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (rc == 0) {
        ssize_t w = write(fds[1], input.data(), input.size());
        (void)w;
    }
    close(fds[1]);
    return rc == 0 ? pid : -1;
}

// Waits for the child until `until`, then kills it; gives its exit code, -1 when killed.
int wait_exit(pid_t pid, Clock::time_point until)
{
    if (pid < 0) return -1;
    int status = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (w < 0 && errno != EINTR) return -1;
        if (Clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return -1;
}

bool secret_service_on_bus()
{
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &err);
    g_clear_error(&err);
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    g_object_unref(bus);
    return has;
}

// The keyring daemon of one session, unlocked with a fixed test password.
class Keyring {
public:
    bool start()
    {
        pid_ = spawn_with_input(
            {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "pw");
        if (pid_ < 0) return false;
        // Wait for its name on the bus; asking earlier would make the bus start another, locked one.
        const auto until = step_end(KEYRING_LIMIT);
        while (Clock::now() < until) {
            if (secret_service_on_bus()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stop()
    {
        if (pid_ <= 0) return;
        // libsecret keeps one connection (and its session with this daemon) per process.
        secret_service_disconnect();
        kill(pid_, SIGTERM);
        wait_exit(pid_, step_end(KEYRING_LIMIT));
        pid_ = -1;
        const auto until = step_end(KEYRING_LIMIT);
        while (secret_service_on_bus() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Keyring() { stop(); }

private:
    pid_t pid_ = -1;
};

std::optional<std::string> tool_lookup(const std::string& account)
{
    platform::RunOptions o;
    o.deadline = step_limit(testsupport::CHILD_LIMIT);
    auto r = platform::run({"/usr/bin/secret-tool", "lookup", "service", kService, "account", account}, o);
    if (r.exit_code != 0) return std::nullopt;
    return r.output;
}

int tool_store(const std::string& account, const std::string& secret)
{
    return wait_exit(spawn_with_input({"/usr/bin/secret-tool", "store", "--label=test", "service", kService,
                                       "account", account},
                                      secret),
                     step_end(testsupport::CHILD_LIMIT));
}

int tool_count(const std::string& account)
{
    platform::RunOptions o;
    o.deadline = step_limit(testsupport::CHILD_LIMIT);
    o.capture_stderr = true;
    auto r = platform::run(
        {"/usr/bin/secret-tool", "search", "--all", "service", kService, "account", account}, o);
    int n = 0;
    for (std::size_t p = r.output.find("secret = "); p != std::string::npos;
         p = r.output.find("secret = ", p + 1))
        ++n;
    return n;
}

class KeychainSession : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv(kSessionEnv)) return;
        session_end(); // the session's limit counts from here
        keyring_ = new Keyring;
        started_ = keyring_->start();
    }
    static void TearDownTestSuite()
    {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override
    {
        if (!std::getenv(kSessionEnv)) GTEST_SKIP() << "runs inside the session started by KeychainService";
        ASSERT_TRUE(started_) << "gnome-keyring-daemon did not come up";
    }
    static inline Keyring* keyring_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(KeychainSession, StoreIsReadBySecretToolAndReplacesTheItem)
{
    EXPECT_EQ(keychain::store(kService, "alice", "first"), std::nullopt);
    EXPECT_EQ(tool_lookup("alice"), "first");
    EXPECT_EQ(keychain::store(kService, "alice", "second"), std::nullopt);
    EXPECT_EQ(tool_lookup("alice"), "second");
    EXPECT_EQ(tool_count("alice"), 1);
    EXPECT_EQ(keychain::load(kService, "alice"), "second");
    // Other accounts and services are separate items.
    EXPECT_EQ(keychain::load(kService, "bob"), "");
    EXPECT_EQ(keychain::load("Q7 Ombrix SNMP", "alice"), "");
}

TEST_F(KeychainSession, SnmpCommunityByRouterIdentity)
{
    // A loopback address has no MAC, so the identity is the address (and
    // nothing is sent to find one).
    const std::string router = "127.0.0.77";
    ASSERT_EQ(traffic::router_identity(router), router);
    EXPECT_EQ(traffic::snmp_community(router), "public");
    ASSERT_EQ(keychain::store(traffic::SNMP_SERVICE, router, "s3cret"), std::nullopt);
    EXPECT_EQ(traffic::snmp_community(" 127.0.0.77 "), "s3cret");
    // An empty stored community means the customary one.
    ASSERT_EQ(keychain::store(traffic::SNMP_SERVICE, router, ""), std::nullopt);
    EXPECT_EQ(traffic::snmp_community(router), "public");
}

TEST_F(KeychainSession, LoadsWhatSecretToolStored)
{
    ASSERT_EQ(tool_store("carol", "from the tool"), 0);
    EXPECT_EQ(keychain::load(kService, "carol"), "from the tool");
    EXPECT_EQ(keychain::store(kService, "carol", "ours"), std::nullopt);
    EXPECT_EQ(keychain::load(kService, "carol"), "ours");
    EXPECT_EQ(tool_lookup("carol"), "ours");
}

TEST_F(KeychainSession, EmptyAccountEmptySecretAndRawBytes)
{
    EXPECT_EQ(keychain::store(kService, "", "x"), "no user");
    EXPECT_EQ(keychain::load(kService, ""), "");

    EXPECT_EQ(keychain::store(kService, "dave", "p\xC3\xA4ss w\xF6rd"), std::nullopt);
    EXPECT_EQ(keychain::load(kService, "dave"), "p\xC3\xA4ss w\xEF\xBF\xBDrd");

    ASSERT_EQ(keychain::store(kService, "erin", "something"), std::nullopt);
    EXPECT_EQ(keychain::store(kService, "erin", ""), std::nullopt);
    EXPECT_EQ(tool_lookup("erin"), "");
    EXPECT_EQ(tool_count("erin"), 1);
}

TEST_F(KeychainSession, FailedStoreKeepsTheOldSecret)
{
    ASSERT_EQ(keychain::store(kService, "frank", "old"), std::nullopt);

    // Lock the default collection: a store now fails (no prompt can be shown here).
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_TRUE(svc) << (err ? err->message : "");
    SecretCollection* col = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_TRUE(col) << (err ? err->message : "");
    GList* objects = g_list_append(nullptr, col);
    secret_service_lock_sync(svc, objects, nullptr, nullptr, &err);
    g_list_free(objects);
    g_clear_error(&err);
    g_object_unref(col);
    g_object_unref(svc);

    auto failed = keychain::store(kService, "frank", "new");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("keychain error ")) << *failed;
    // What the window shows: its own lead, the Secret Service's words after it.
    const std::string words = failed->substr(std::string("keychain error ").size());
    EXPECT_FALSE(words.empty());
    const i18n::Lang lang = i18n::LANG;
    i18n::LANG = i18n::Lang::De;
    EXPECT_EQ(keychain::error_text(*failed).str(), "Schlüsselbund-Fehler: " + words);
    i18n::LANG = lang;
    EXPECT_EQ(keychain::load(kService, "frank"), ""); // locked: nothing to read

    // A fresh daemon unlocks the keyring from disk: the old secret is still there.
    keyring_->stop();
    ASSERT_TRUE(keyring_->start());
    EXPECT_EQ(keychain::load(kService, "frank"), "old");
    EXPECT_EQ(tool_count("frank"), 1);
}

// Environment changes for one test, undone afterwards.
class ScopedEnv {
public:
    void set(const char* name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class KeychainService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv(kSessionEnv)) GTEST_SKIP();
        char tmpl[] = "/tmp/ombrix-keychain-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        home_ = tmpl;
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
        env_.set("HOME", home_.string());
        env_.set("XDG_DATA_HOME", (home_ / "data").string());
        env_.set("XDG_RUNTIME_DIR", (home_ / "run").string());
        env_.set("DISPLAY", std::nullopt);
        env_.set("WAYLAND_DISPLAY", std::nullopt);
        env_.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }
    std::filesystem::path home_;
    ScopedEnv env_;
};

TEST_F(KeychainService, RealSecretServiceInAPrivateSession)
{
    ScopedEnv inner;
    inner.set(kSessionEnv, "1");
    inner.set("GTEST_FILTER", "KeychainSession.*");
    platform::RunOptions o;
    o.deadline = SESSION_LIMIT + SESSION_START_AND_END;
    o.capture_stderr = true;
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto r = platform::run({"/usr/bin/dbus-run-session", "--", self}, o);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 5 tests"), std::string::npos) << r.output;
}

TEST_F(KeychainService, WithoutASessionBusStoreFailsAndLoadIsEmpty)
{
    for (std::optional<std::string> bus :
         {std::optional<std::string>{},
          std::optional<std::string>("unix:path=" + (home_ / "no-bus").string())}) {
        ScopedEnv e;
        e.set("DBUS_SESSION_BUS_ADDRESS", bus);
        auto err = keychain::store(kService, "alice", "secret");
        ASSERT_TRUE(err) << "a store without a Secret Service must not report success";
        EXPECT_TRUE(err->starts_with("keychain error ")) << *err;
        EXPECT_GT(err->size(), std::strlen("keychain error ")) << *err;
        EXPECT_EQ(keychain::load(kService, "alice"), "");
    }
    // Nothing was written in clear anywhere under the home folder.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home_, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        EXPECT_FALSE(it->is_regular_file()) << it->path();
}

} // namespace
