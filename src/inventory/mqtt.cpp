// MQTT 3.1.1 (OASIS Standard, 29 October 2014), the parts a QoS 1 publisher needs.
//
// This is the protocol alone: the watcher's messages (topics, event and summary
// payloads, the test message) are built in watch_publish.cpp.
//
// Fixed header (2.2):   byte 0  type << 4 | flags
//                       1-4 bytes remaining length, 7 bits each, LSB group first,
//                       0x80 on every byte but the last
// CONNECT (3.1):  00 04 'M' 'Q' 'T' 'T' | 04 | flags | 00 1E | client id [user [password]]
// CONNACK (3.2):  20 02 | session present | return code
// PUBLISH (3.3):  32/33 | topic string | packet id | payload (to the end)
// PUBACK (3.4):   40 02 | packet id
// DISCONNECT:     E0 00
//
//   [SECTION] settings and status
//   [SECTION] wire elements
//   [SECTION] reading packets
//   [SECTION] the exchange
//   [SECTION] texts
//   [SECTION] publishing
//   [SECTION] settings-section logic
#include "inventory/mqtt.h"
#include "base/text.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/keychain.h"
#include "base/unix_time.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/tcp_client.h"
#include "scanner/lladdr.h"
#include "scanner/vendor.h"
#include "wire/reader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace mqtt {

namespace {

using text::is_space;
using text::trim;

} // namespace

// [SECTION] settings and status

std::uint16_t parse_port(std::string_view value)
{
    value = trim(value);
    if (value.empty() || value.size() > 5) return DEFAULT_PORT;
    std::uint32_t v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return DEFAULT_PORT;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535) return DEFAULT_PORT;
    return static_cast<std::uint16_t>(v);
}

// [SECTION] wire elements

Bytes string(std::string_view text)
{
    wire::Writer w;
    w.u16(static_cast<std::uint16_t>(std::min(text.size(), MAX_STRING)));
    w.text(text.substr(0, MAX_STRING));
    return w.take();
}

Bytes remaining_length(std::size_t n)
{
    Bytes out;
    do {
        auto digit = static_cast<std::uint8_t>(n % 128);
        n /= 128;
        if (n > 0) digit |= 0x80;
        out.push_back(digit);
    } while (n > 0);
    return out;
}

Bytes packet(std::uint8_t header, std::span<const std::uint8_t> body)
{
    wire::Writer w;
    w.u8(header);
    w.bytes(remaining_length(body.size()));
    w.bytes(body);
    return w.take();
}

Bytes connect_packet(const Config& config, std::string_view password, std::string_view client_id)
{
    auto user = trim(config.user);
    std::uint8_t flags = 0x02; // clean session
    if (!user.empty()) flags |= 0x80;
    if (!user.empty() && !password.empty()) flags |= 0x40;

    wire::Writer body;
    body.bytes(string("MQTT"));
    body.u8(0x04); // protocol level 3.1.1
    body.u8(flags);
    body.u16(30); // keep-alive seconds
    body.bytes(string(client_id));
    if (flags & 0x80) body.bytes(string(user));
    if (flags & 0x40) body.bytes(string(password));
    return packet(0x10, body.data());
}

Bytes publish_packet(const Message& message, std::uint16_t id)
{
    wire::Writer body;
    body.bytes(string(message.topic));
    body.u16(id);
    body.text(message.payload);
    return packet(message.retain ? 0x33 : 0x32, body.data());
}

Bytes disconnect_packet()
{
    return {0xE0, 0x00};
}

// [SECTION] reading packets

namespace {

class BufferSource : public ByteSource {
public:
    explicit BufferSource(std::span<const std::uint8_t> data) : reader_(data) {}
    std::optional<std::string> read_exact(std::span<std::uint8_t> out) override
    {
        auto b = reader_.bytes(out.size());
        if (!reader_.ok()) return std::string("connection closed");
        std::copy(b.begin(), b.end(), out.begin());
        return std::nullopt;
    }
    std::size_t used() const { return reader_.position(); }

private:
    wire::Reader reader_;
};

// Reads bounded by the wait time-out and by the deadline of the current step,
// which the exchange moves forward as each step begins.
class SocketSource : public ByteSource {
public:
    SocketSource(platform::TcpClient& conn, std::chrono::milliseconds timeout,
                 const platform::TcpClient::Clock::time_point& deadline)
        : conn_(conn), timeout_(timeout), deadline_(deadline)
    {
    }
    std::optional<std::string> read_exact(std::span<std::uint8_t> out) override
    {
        return conn_.read_exact(out, timeout_, deadline_);
    }

private:
    platform::TcpClient& conn_;
    std::chrono::milliseconds timeout_;
    const platform::TcpClient::Clock::time_point& deadline_;
};

ReadResult fail(std::string text)
{
    ReadResult r;
    r.error = std::move(text);
    return r;
}

} // namespace

ReadResult read_packet(ByteSource& source)
{
    std::array<std::uint8_t, 1> header{};
    if (auto e = source.read_exact(header)) return fail(*e);

    // The remaining length, one byte at a time so nothing past it is consumed.
    std::array<std::uint8_t, 4> length_bytes{};
    std::size_t count = 0;
    for (;;) {
        if (count == length_bytes.size()) return fail("bad length");
        if (auto e = source.read_exact(std::span(length_bytes).subspan(count, 1))) return fail(*e);
        if ((length_bytes[count++] & 0x80) == 0) break;
    }
    wire::Reader lr(std::span<const std::uint8_t>(length_bytes.data(), count));
    std::size_t length = 0;
    std::size_t scale = 1;
    while (lr.remaining() > 0) {
        std::uint8_t b = lr.u8();
        length += (b & 0x7Fu) * scale;
        scale *= 128;
    }
    // A broker answers a publisher with a few bytes; never let it make us allocate more.
    if (length > MAX_INCOMING) return fail("packet too long");

    ReadResult r;
    r.packet.emplace();
    r.packet->header = header[0];
    r.packet->body.resize(length);
    if (auto e = source.read_exact(r.packet->body)) return fail(*e);
    return r;
}

ReadResult parse_packet(std::span<const std::uint8_t> data, std::size_t* used)
{
    BufferSource source(data);
    auto r = read_packet(source);
    if (used) *used = source.used();
    return r;
}

// [SECTION] the exchange

namespace {

SendResult send_error(std::string text)
{
    SendResult r;
    r.error = std::move(text);
    return r;
}

std::optional<std::string> check_text(std::string_view text, const char* what)
{
    if (text.size() > MAX_STRING) return std::string(what) + " longer than 65535 bytes";
    return std::nullopt;
}

// What MQTT cannot carry, refused before we connect, so nothing is half sent.
std::optional<std::string> check_all(const Config& config, std::string_view password,
                                     std::string_view client_id, const std::vector<Message>& messages)
{
    auto user = trim(config.user);
    if (auto e = check_text(user, "user name")) return e;
    if (!utf8::valid(user)) return std::string("user name is not valid UTF-8");
    if (auto e = check_text(password, "password")) return e;
    if (auto e = check_text(client_id, "client identifier")) return e;
    if (!utf8::valid(client_id)) return std::string("client identifier is not valid UTF-8");
    for (const auto& m : messages) {
        if (auto e = check_text(m.topic, "topic")) return e;
        if (m.topic.find_first_of(std::string_view("+#\0", 3)) != std::string::npos)
            return std::string("topic holds \"+\", \"#\" or NUL");
        if (!utf8::valid(m.topic)) return std::string("topic is not valid UTF-8");
        if (2 + m.topic.size() + 2 + m.payload.size() > MAX_REMAINING)
            return std::string("message longer than 268435455 bytes");
    }
    return std::nullopt;
}

const char* connack_text(std::uint8_t code)
{
    switch (code) {
    case 1:
        return "unacceptable protocol version";
    case 2:
        return "client id rejected";
    case 3:
        return "server unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorized";
    default:
        return "refused";
    }
}

} // namespace

SendResult send(const Config& config, std::string_view password, std::string_view client_id,
                const std::vector<Message>& messages, const SendOptions& options)
{
    using Clock = platform::TcpClient::Clock;
    if (auto e = check_all(config, password, client_id, messages)) return send_error(*e);

    // No limit on the whole exchange: a slow broker that keeps acknowledging
    // gets through any batch. Each step (each address tried, CONNECT to
    // CONNACK, one PUBLISH to its PUBACK) must end within the time-out, so a
    // broker that trickles bytes or answers with other packets holds the
    // thread no longer than that per step.
    const auto io = options.io_timeout;
    auto deadline = Clock::time_point::max(); // connecting: each address tried within `io`
    const std::uint16_t port = config.port == 0 ? DEFAULT_PORT : config.port;

    // The connection closes on every path when `conn` goes out of scope.
    platform::TcpClient conn;
    if (auto e = conn.connect(std::string(trim(config.host)), port, io, deadline)) return send_error(*e);
    SocketSource source(conn, io, deadline);

    deadline = Clock::now() + io;
    if (auto e = conn.write_all(connect_packet(config, password, client_id), io, deadline))
        return send_error(*e);
    auto ack = read_packet(source);
    if (!ack.packet) return send_error(ack.error);
    wire::Reader ar(ack.packet->body);
    ar.u8(); // session present
    std::uint8_t code = ar.u8();
    if (ack.packet->type() != 2 || !ar.ok()) return send_error("no CONNACK");
    if (code != 0) return send_error(std::string("broker: ") + connack_text(code));

    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto id = static_cast<std::uint16_t>(i % 65535 + 1);
        deadline = Clock::now() + io;
        if (auto e = conn.write_all(publish_packet(messages[i], id), io, deadline)) return send_error(*e);
        for (;;) {
            auto got = read_packet(source);
            if (!got.packet) return send_error(got.error);
            if (got.packet->type() != 4) continue;
            wire::Reader pr(got.packet->body);
            std::uint16_t acked = pr.u16();
            if (pr.ok() && acked == id) break;
        }
    }

    deadline = Clock::now() + io;
    (void)conn.write_all(disconnect_packet(), io, deadline); // a failure here loses nothing
    conn.close();
    SendResult r;
    r.sent = messages.size();
    return r;
}

// [SECTION] texts

std::string js(std::string_view text)
{
    // Bytes that are not UTF-8 would make the whole payload invalid JSON.
    std::string valid = utf8::repair(text);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(valid.size() + 2);
    out.push_back('"');
    for (char c : valid) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out.push_back(HEX[(c >> 4) & 0xF]);
                out.push_back(HEX[c & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::uint64_t> mac_to_serial(std::string_view mac)
{
    std::uint64_t v = 0;
    int digits = 0;
    for (char c : mac) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        if (d < 0) continue;
        if (++digits > 12) return std::nullopt;
        v = v * 16 + static_cast<std::uint64_t>(d);
    }
    if (digits != 12) return std::nullopt;
    return v;
}

std::string serial_of(const std::optional<std::string>& mac)
{
    if (!mac || *mac == "02:00:00:00:00:00") return "0";
    auto v = mac_to_serial(*mac);
    return v ? std::to_string(*v) : "0";
}

std::string topic_base(std::string_view base)
{
    base = trim(base);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string topic_for(std::string_view base, int number, std::string_view serial)
{
    return topic_base(base) + "/" + std::to_string(number) + "/" + std::string(serial);
}

std::optional<std::string> topic_base_error(std::string_view base)
{
    auto t = trim(base);
    while (!t.empty() && t.front() == '/') t.remove_prefix(1);
    // Topics under this prefix raise alarms at the receiving end.
    if (t.starts_with("Q7/v1/alarm"))
        return std::string(i18n::tr("Topic-Basis Q7/v1/alarm ist gesperrt (löst Alarme aus).",
                                    "Topic base Q7/v1/alarm is blocked (raises alarms)."));
    // Wildcards would make the broker refuse the PUBLISH and drop the connection.
    if (base.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos || !utf8::valid(base))
        return std::string(
            i18n::tr("Topic-Basis ungültig: „+“, „#“, NUL und ungültiges UTF-8 sind nicht erlaubt.",
                     "Topic base is invalid: \"+\", \"#\", NUL and invalid UTF-8 are not allowed."));
    // Room for "/2/" and a 15-digit serial within one MQTT string.
    if (topic_base(base).size() + 3 + 15 > MAX_STRING)
        return std::string(
            i18n::tr("Topic-Basis ist länger als 65535 Bytes.", "Topic base is longer than 65535 bytes."));
    return std::nullopt;
}

// [SECTION] publishing

std::string serial_for_ip(std::uint32_t ip)
{
    return serial_of(lladdr::own_mac(ip));
}

std::string client_id(std::string_view serial)
{
    return "Q7-Ombrix-" + std::string(serial);
}

namespace {

// Held by a sender thread for its whole exchange. Never destroyed, so a sender
// still running at exit never touches a destroyed mutex.
std::mutex& send_lock()
{
    static auto* m = new std::mutex;
    return *m;
}

} // namespace

bool publish(const Config& config, std::vector<Message> messages, const StatusPtr& status,
             std::string client_identifier)
{
    if (!status) return false;
    if (trim(config.host).empty()) {
        status->set(i18n::tr("Kein Broker eingetragen.", "No broker set."));
        return false;
    }
    if (auto e = topic_base_error(config.base)) {
        status->set(*e);
        return false;
    }
    status->set(i18n::tr("Sende\u2026", "Sending\u2026"));
    try {
        std::thread([config, messages = std::move(messages), status, id = std::move(client_identifier)] {
            publish_now(config, messages, status, id);
        }).detach();
    } catch (const std::exception& e) {
        status->set(std::string(i18n::tr("Fehler:", "Error:")) + " " + e.what());
        return false;
    }
    return true;
}

void publish_now(const Config& config, const std::vector<Message>& messages, const StatusPtr& status,
                 const std::string& client_identifier, const PasswordLoader& load_password,
                 const SendOptions& options)
{
    try {
        std::lock_guard lock(send_lock());
        std::string account(trim(config.user));
        std::string password;
        if (!account.empty())
            password = load_password ? load_password(account) : keychain::load(KEYCHAIN_SERVICE, account);
        auto r = send(config, password, client_identifier, messages, options);
        password.assign(password.size(), '\0');
        if (r.sent)
            status->set(std::string(i18n::tr("Gesendet:", "Sent:")) + " " + std::to_string(*r.sent) + " " +
                        i18n::tr("Nachrichten", "messages") + " (" + unix_time::local_text(unix_time::now()) +
                        ")");
        else
            status->set(std::string(i18n::tr("Fehler:", "Error:")) + " " + r.error);
    } catch (const std::exception& e) {
        status->set(std::string(i18n::tr("Fehler:", "Error:")) + " " + e.what());
    } catch (...) {
        status->set(std::string(i18n::tr("Fehler:", "Error:")) + " ?");
    }
}

// [SECTION] settings-section logic

Stored& stored()
{
    static Stored* record = new Stored; // never destroyed: no teardown order at exit
    return *record;
}

void run_detached(std::function<void()> job)
{
    try {
        std::thread(job).detach();
    } catch (const std::system_error&) {
        job();
    }
}

bool stored_has_password(Stored& record, std::string_view user, bool user_field_active,
                         const std::function<std::string(const std::string& account)>& load,
                         const Runner& run)
{
    std::string u(trim(user));
    std::unique_lock lock(record.mutex);
    if (!record.asking && (!record.user || (*record.user != u && !user_field_active))) {
        if (u.empty() || !run) {
            record.user = u;
            record.has_password = !u.empty() && !load(u).empty();
        } else {
            record.asking = u;
            lock.unlock();
            run([&record, u, load] {
                bool has = false;
                try {
                    has = !load(u).empty();
                } catch (...) {
                }
                std::lock_guard done(record.mutex);
                record.user = u;
                record.has_password = has;
                record.asking.reset();
            });
            lock.lock();
        }
    }
    // While a new name is being typed the answer for the old one is not shown.
    return record.user && *record.user == u && record.has_password;
}

void stored_forget(Stored& record)
{
    std::lock_guard lock(record.mutex);
    record.user.reset();
    record.has_password = false;
}

bool begin_store(Stored& record, std::string account, std::string password, const StatusPtr& status,
                 const PasswordStore& store, const Runner& run)
{
    {
        std::lock_guard lock(record.mutex);
        if (record.saving) return false;
        record.saving = true;
        record.saved = false;
    }
    auto job = [&record, account = std::move(account), password = std::move(password), status,
                store]() mutable {
        std::optional<std::string> error;
        try {
            if (store) error = store(account, password);
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::fill(password.begin(), password.end(), '\0');
        if (status) status->set(store_status(error));
        std::lock_guard lock(record.mutex);
        record.user.reset();
        record.has_password = false;
        record.saving = false;
        record.saved = !error;
    };
    if (run)
        run(std::move(job));
    else
        job();
    return true;
}

bool saving(Stored& record)
{
    std::lock_guard lock(record.mutex);
    return record.saving;
}

bool busy(Stored& record)
{
    std::lock_guard lock(record.mutex);
    return record.saving || record.asking.has_value();
}

bool take_saved(Stored& record)
{
    std::lock_guard lock(record.mutex);
    return std::exchange(record.saved, false);
}

bool commit_port(bool changed, bool active, bool deactivated_after_edit)
{
    return deactivated_after_edit || (changed && !active);
}

i18n::Text store_status(const std::optional<std::string>& error)
{
    if (!error) return {"Passwort im Schlüsselbund gespeichert.", "Password saved to the keychain.", ""};
    return keychain::error_text(*error);
}

std::string topics_line(const Config& config, std::string_view serial)
{
    std::string base = topic_base(config.base);
    std::string s(serial);
    return std::string(i18n::tr("Meldungen:", "Events:")) + "  " + base + "/1/" + s + "  \u00b7  " +
           i18n::tr("Zusammenfassung:", "Summary:") + "  " + base + "/2/" + s + " (retained)";
}

} // namespace mqtt
