// A minimal MQTT 3.1.1 publisher (plain TCP, QoS 1): topics, the per-computer
// serial, the background publish and its status line. The protocol alone: the
// device watcher's messages are built in watch_publish.cpp.
//
//   [SECTION] settings and records
//   [SECTION] wire elements
//   [SECTION] reading packets
//   [SECTION] the exchange
//   [SECTION] texts
//   [SECTION] publishing
//   [SECTION] settings-section logic
#pragma once

#include "base/i18n.h"
#include "base/status.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mqtt {

// [SECTION] settings and records

inline constexpr std::uint16_t DEFAULT_PORT = 1883;
inline constexpr const char* DEFAULT_BASE = "Q7/v1/ombrix";
// The keychain service of the broker password; the account is the user name, trimmed.
inline constexpr const char* KEYCHAIN_SERVICE = "Q7 Ombrix MQTT";

// The broker settings, held by watch::Watcher as `mqtt` and stored in watch.conf
// (mqtt_host, mqtt_user, mqtt_base, mqtt_port, mqtt_enabled). The password is
// never part of it: it lives only in the keychain.
struct Config {
    std::string host;
    std::string user;
    std::string base = DEFAULT_BASE;
    std::uint16_t port = DEFAULT_PORT;
    bool enabled = false;
};

// The port from a watch.conf value (already trimmed): an unsigned 16-bit decimal
// number; anything else, and 0, give 1883.
std::uint16_t parse_port(std::string_view value);

// One PUBLISH to send.
struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// [SECTION] wire elements

using Bytes = std::vector<std::uint8_t>;

// Longest text an MQTT string can carry.
inline constexpr std::size_t MAX_STRING = 65535;
// Largest remaining length the variable byte integer can express.
inline constexpr std::size_t MAX_REMAINING = 268435455;
// Longest packet body we accept from a broker; CONNACK and PUBACK carry 2 bytes.
inline constexpr std::size_t MAX_INCOMING = 64 * 1024;

// Two length bytes (big-endian) and the text's bytes. The caller keeps texts to
// MAX_STRING bytes (send() refuses longer ones before it connects).
Bytes string(std::string_view text);
// The variable byte integer: 7 bits per byte, least significant group first.
Bytes remaining_length(std::size_t n);
// Fixed-header byte, remaining length, body.
Bytes packet(std::uint8_t header, std::span<const std::uint8_t> body);
// CONNECT with clean session and keep-alive 30; the user (trimmed) and password
// flags as the user and password are set.
Bytes connect_packet(const Config& config, std::string_view password, std::string_view client_id);
// PUBLISH at QoS 1 (0x32, 0x33 with retain), topic, identifier, payload.
Bytes publish_packet(const Message& message, std::uint16_t id);
Bytes disconnect_packet();

// [SECTION] reading packets

struct Packet {
    std::uint8_t header = 0; // type in the upper four bits
    Bytes body;
    std::uint8_t type() const { return static_cast<std::uint8_t>(header >> 4); }
};

// Where read_packet takes its bytes from: fills `out` completely or gives an
// error text (closed connection, time-out, OS error).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::optional<std::string> read_exact(std::span<std::uint8_t> out) = 0;
};

struct ReadResult {
    std::optional<Packet> packet;
    std::string error; // set when there is no packet
};

// One packet: the fixed-header byte, the remaining length (at most four bytes,
// else "bad length"), then exactly that many body bytes. A length above
// MAX_INCOMING is refused ("packet too long") before anything is allocated.
ReadResult read_packet(ByteSource& source);
// The same over a buffer (for tests and the fuzzer); `used` gets the bytes taken.
ReadResult parse_packet(std::span<const std::uint8_t> data, std::size_t* used = nullptr);

// [SECTION] the exchange

struct SendOptions {
    // Each step ends within this: connecting, CONNECT to CONNACK, and each
    // PUBLISH to its PUBACK. The whole exchange has no limit of its own.
    std::chrono::milliseconds io_timeout{5000};
};

struct SendResult {
    std::optional<std::size_t> sent; // number of messages acknowledged
    std::string error;               // set when `sent` is none
};

// One complete exchange: resolve (every address tried in turn), connect, CONNECT,
// CONNACK, each message at QoS 1 with its PUBACK, DISCONNECT, close. Texts that
// MQTT cannot carry are refused before connecting. Blocks; touches no shared
// state. The password is never part of any error text.
SendResult send(const Config& config, std::string_view password, std::string_view client_id,
                const std::vector<Message>& messages, const SendOptions& options = {});

// [SECTION] texts

// A JSON string literal.
std::string js(std::string_view text);
// The value of the 12 hexadecimal digits of a MAC text; none for any other count.
std::optional<std::uint64_t> mac_to_serial(std::string_view mac);
// The serial text of an own MAC: "0" for none, for 02:00:00:00:00:00 and for a
// text that gives no number.
std::string serial_of(const std::optional<std::string>& mac);
// The configured base trimmed of white space, every trailing "/" removed.
std::string topic_base(std::string_view base);
// "{base}/{number}/{serial}".
std::string topic_for(std::string_view base, int number, std::string_view serial);
// Why a base cannot be published to, in the current language: the blocked alarm
// prefix, or "+", "#", NUL, invalid UTF-8, a text too long. None when it is fine.
std::optional<std::string> topic_base_error(std::string_view base);

// [SECTION] publishing
// (watch::Watcher's topic, serial, event_message, summary_message and publish,
// in watch_publish.cpp, are built from these.)

// The serial of the computer whose local address is `ip` (host order): the MAC
// of the interface carrying it, through serial_of. Looked up anew on every call.
std::string serial_for_ip(std::uint32_t ip);
// "Q7-Ombrix-{serial}".
std::string client_id(std::string_view serial);

using StatusPtr = std::shared_ptr<status::Line>;
using PasswordLoader = std::function<std::string(const std::string& account)>;

// Returns at once. Checks the settings (no broker; blocked or invalid topic
// base) and sets the status line; when they pass, sets "Sending…" and starts a
// detached sender thread with copies of the settings and messages. Gives true
// when a thread was started. Sender threads of one process run one at a time:
// they share the client identifier, and a broker drops the older connection of
// an identifier together with its unacknowledged messages.
bool publish(const Config& config, std::vector<Message> messages, const StatusPtr& status,
             std::string client_identifier);

// The sender thread's body, on the calling thread (also for tests and
// benchmarks): takes the process-wide send lock, loads the password for the
// trimmed user through `load_password` (the keychain by default), sends and
// writes "Sent: N messages (time)" or "Error: ..." into the status line.
void publish_now(const Config& config, const std::vector<Message>& messages, const StatusPtr& status,
                 const std::string& client_identifier, const PasswordLoader& load_password = {},
                 const SendOptions& options = {});

// [SECTION] settings-section logic

// What the keychain said for the user name it was last asked about, and the
// keychain jobs under way. Guarded by `mutex`.
struct Stored {
    std::mutex mutex;
    std::optional<std::string> user; // trimmed
    bool has_password = false;
    std::optional<std::string> asking; // a look-up under way for this name
    bool saving = false;               // a store under way
    bool saved = false;                // the last store succeeded; see take_saved()
};
// The process-wide record the settings section uses (never destroyed).
Stored& stored();

// Runs a keychain job. The settings section hands each to a thread of its own
// (`run_detached`): a locked keyring waits until its user answers the unlock
// dialog, and the window goes on drawing meanwhile. Empty: the job runs on
// the calling thread.
using Runner = std::function<void(std::function<void()> job)>;
// A detached thread; when none can be started, the calling thread.
void run_detached(std::function<void()> job);

// Whether a password is stored for `user` (trimmed). The keychain (`load`) is
// asked only when the record is empty, or holds another name and the user field
// is not being edited, so typing a name never queries it per keystroke. With
// a `run` that hands the look-up on, the answer is false until it has come.
bool stored_has_password(Stored& record, std::string_view user, bool user_field_active,
                         const std::function<std::string(const std::string& account)>& load,
                         const Runner& run = {});
// After a store: the next look-up asks the keychain again.
void stored_forget(Stored& record);

// Puts `password` for `account` into the keychain through `store` (none: no
// error) by way of `run`. When it ends, `status` gets store_status(), the
// record forgets its answer and notes a success for take_saved(). False, and
// nothing done, while a store is under way.
using PasswordStore =
    std::function<std::optional<std::string>(const std::string& account, const std::string& password)>;
bool begin_store(Stored& record, std::string account, std::string password, const StatusPtr& status,
                 const PasswordStore& store, const Runner& run = {});
// A keychain job of the record is under way ("saving…" while `saving`); the
// settings section asks for frames until it has ended.
bool saving(Stored& record);
bool busy(Stored& record);
// Whether a store has succeeded since the last call: the typed password may
// go then. A refused store keeps it, for the user to correct and try again.
bool take_saved(Stored& record);

// Whether the port field's value goes to the file this frame: once, when a drag
// or a typed value ends, or at once for a change made while the field is not
// active; never on every step of a drag.
bool commit_port(bool changed, bool active, bool deactivated_after_edit);

// The status text after a keychain store (none = success), read in the
// language of the moment it is drawn.
i18n::Text store_status(const std::optional<std::string>& error);
// The topics line of the settings section.
std::string topics_line(const Config& config, std::string_view serial);

} // namespace mqtt
