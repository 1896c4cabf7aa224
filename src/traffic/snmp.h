// A small SNMP v2c manager (RFC 1901, RFC 3416) with BER (X.690) encoded by
// hand: GetRequest for a few scalars and subtree walks made of GetBulkRequests.
// No SET, traps, SNMPv1 or SNMPv3.
//
// A Client belongs to the one thread that uses it: an exchange changes the
// request id and reads the client's own socket. Every user makes its own
// client with its own ephemeral UDP port, so concurrent clients never see each
// other's answers.
//
//   [SECTION] BER
//   [SECTION] messages
//   [SECTION] client
#pragma once

#include "platform/udp.h"
#include "wire/reader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace traffic::snmp {

using Oid = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// The seconds one attempt waits for its answer; an exchange makes two attempts.
inline constexpr int ATTEMPT_MS = 1500;
// max-repetitions of every GetBulkRequest.
inline constexpr std::int64_t BULK_REPETITIONS = 25;
// Bindings decoded from one answer; further ones are left unread.
inline constexpr std::size_t MAX_BINDINGS = 10001;
// A walk stops after the answer that takes it past this many rows. Every
// answer that does not end the walk brings at least one new row, so this
// bounds its requests too: a table of up to WALK_ROWS rows is read whole
// however few rows the agent sends an answer (max-repetitions is only a
// maximum), and an agent that never ends a table is still stopped ...
inline constexpr std::size_t WALK_ROWS = 20000;
// ... or once its rows hold more than this many bytes (see row_bytes): more
// than twice what 20,000 rows of an ordinary table hold (60 to 90 bytes
// each), so the row limit is the one that ends real tables, while an agent
// that answers with huge values cannot make a walk (or the several walks one
// poll holds at once) grow without bound.
inline constexpr std::size_t WALK_BYTES = std::size_t{4} << 20;
// SNMP allows at most 128 sub-identifiers in an OID (RFC 2578, 3.5); an
// answer with a longer one is malformed.
inline constexpr std::size_t MAX_OID_LENGTH = 128;

struct Ip {
    std::uint32_t addr = 0; // host order
    friend bool operator==(const Ip&, const Ip&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
// noSuchObject, noSuchInstance, endOfMibView.
struct Exception {
    friend bool operator==(const Exception&, const Exception&) = default;
};

// The value of one variable binding; the variant index is the value's kind:
// 0 Int, 1 Unsigned, 2 Bytes, 3 Ip, 4 Oid, 5 Null, 6 Exception.
struct Value {
    std::variant<std::int64_t, std::uint64_t, Bytes, Ip, Oid, Null, Exception> v = Null{};

    // Int and Unsigned in decimal; Bytes as UTF-8 (invalid sequences
    // replaced) without NUL characters and white space at either end; Ip in
    // dotted decimal; every other kind the empty text.
    std::string text() const;
    bool is_exception() const { return std::holds_alternative<Exception>(v); }
    friend bool operator==(const Value&, const Value&) = default;
};

using Binding = std::pair<Oid, Value>;
// A walked row: the OID components after the walk's base, and the value.
using Row = std::pair<Oid, Value>;

// The bytes a walked row holds: the row itself, its suffix and the value's
// bytes or components.
std::size_t row_bytes(const Row& row);

// [SECTION] BER

// The big-endian bytes of a length without leading zero bytes.
Bytes len_bytes(std::uint64_t length);
// One element: tag, definite length (short form below 128), content.
Bytes tlv(std::uint8_t tag, std::span<const std::uint8_t> content);
// An INTEGER element in minimal two's complement.
Bytes int_(std::int64_t value);
// The content of an OBJECT IDENTIFIER element.
Bytes enc_oid(const Oid& oid);
// Decodes the content of an OBJECT IDENTIFIER; an unfinished last component is dropped.
Oid dec_oid(std::span<const std::uint8_t> content);
// "1.3.6.1.2.1.1.5.0" → components; leading dots removed, parts that are not
// a decimal u32 (an optional '+' allowed) skipped.
Oid parse_oid(std::string_view text);
// Dotted text of an OID.
std::string oid_text(const Oid& oid);

// One element read from a BER buffer.
struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};

// A cursor over one received datagram, reading through the bounds-checked
// wire reader.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : r_(data) {}
    // The element at the cursor, which moves past it; none (and the cursor
    // unchanged) when fewer than 2 bytes remain, the length form is indefinite
    // or longer than 4 bytes, or the element does not fit.
    std::optional<Tlv> tlv();
    std::size_t remaining() const { return r_.remaining(); }

private:
    wire::Reader r_;
};

// The value an element becomes by its tag.
Value decode_value(std::uint8_t tag, std::span<const std::uint8_t> content);

// [SECTION] messages

enum class Kind : std::uint8_t { Get = 0, GetBulk = 1 };

// A whole request message.
Bytes encode_request(std::string_view community, Kind kind, std::uint32_t request_id,
                     const std::vector<Oid>& oids);

// A decoded Response PDU.
struct Response {
    std::uint32_t request_id = 0; // low 32 bits of the request-id
    std::int64_t error_status = 0;
    std::vector<Binding> bindings;
};
// None when the datagram is not a readable Response message, or when an OID in
// it (a binding's name or an OID value) has more than MAX_OID_LENGTH
// sub-identifiers.
std::optional<Response> decode_response(std::span<const std::uint8_t> datagram);

// What a reader of many large answers needs of one, without decoding its
// values: the request id, the error status, and whether a binding names an
// OID below `base` with a value that is no exception. None when the datagram
// is not a readable Response message.
struct Glance {
    std::uint32_t request_id = 0; // low 32 bits of the request-id
    std::int64_t error_status = 0;
    bool below = false;
};
std::optional<Glance> glance_response(std::span<const std::uint8_t> datagram, const Oid& base);

// [SECTION] client

template <class T> using Result = std::variant<T, std::string>;

// A byte budget that the walks of several clients on different threads draw
// from (the switch polls of one discovery cycle): each row a walk keeps is
// drawn at its cost, and a walk that would overdraw the budget ends there.
// Whoever drops the rows gives their cost back. Lock-free; shared by pointer,
// it must outlive every client that draws from it.
//
// A share is a budget of its own drawn from a pool (one switch poll's part of
// the cycle's budget): its floor is set aside in the pool when it is made, so
// it is sure of that many bytes however much the others draw, and what it
// draws beyond the floor comes from what the pool has free. A share is used
// by one thread at a time.
class Budget {
public:
    explicit Budget(std::size_t bytes) : limit_(bytes) {}
    // A share of `pool` with `floor` bytes set aside; none set aside when the
    // pool has not that much free.
    Budget(Budget& pool, std::size_t floor);
    ~Budget() { close(); }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // What a walked row costs: row_bytes and the allocator's share (the rows'
    // vector grows by doubling, the suffix is a block of at least 32 bytes).
    static std::size_t cost(const Row& row) { return row_bytes(row) + 64; }
    // Draws n bytes; false, drawing nothing, when they would pass the limit
    // (for a share: its floor and what the pool has free).
    bool take(std::size_t n);
    void give(std::size_t n);
    // The bytes drawn; of a pool, with the floors its open shares have not drawn.
    std::size_t held() const { return held_.load(); }
    // A share gives the part of its floor it has not drawn back to the pool;
    // what it holds stays drawn there. Nothing for a budget that is no share.
    void close();

private:
    // What a share holding h bytes draws from its pool beyond its floor.
    std::size_t over(std::size_t h) const { return h > floor_ ? h - floor_ : 0; }

    const std::size_t limit_ = 0;
    std::atomic<std::size_t> held_{0};
    Budget* pool_ = nullptr;
    std::size_t floor_ = 0; // set aside in the pool, while the share is open
};

// How a walk ended: at the end of its table (leaving the subtree, an
// exception value), or early, its rows read in part.
enum class End : std::uint8_t {
    Table,      // the agent ended the table
    RowLimit,   // WALK_ROWS reached
    ByteLimit,  // WALK_BYTES reached
    Budget,     // the budget was spent
    Silent,     // an exchange got no answer (after its resend), or could not be sent
    AgentError, // the agent answered with an error status
    Stalled,    // the agent answered without bindings, or repeated or went back in OID order
    TimeLimit,  // the client's deadline passed (see Client::set_deadline)
};

// A walk with how it ended: the rows read, and for an early end by an
// exchange that failed, its error text (and the agent's error status).
struct Walk {
    std::vector<Row> rows;
    End end = End::Table;
    std::string error;             // End::Silent, End::TimeLimit and End::AgentError
    std::int64_t error_status = 0; // End::AgentError
    bool whole() const { return end == End::Table; }
};

class Client {
public:
    // A client for the agent at target; the system's error text when the
    // socket cannot be bound. The first request id comes from a random seed.
    static Result<Client> make(const platform::SockAddr& target, std::string community);

    // One GetRequest for every OID text; the answer's values in answer order
    // (possibly fewer than asked for).
    Result<std::vector<Value>> get(const std::vector<std::string>& oids);
    // The subtree below base, as rows of (suffix after base, value); bounded
    // by WALK_ROWS and WALK_BYTES, and by the budget when one
    // is set (the rows returned stay drawn from it). A failed exchange fails
    // the whole walk with its text (what it drew is given back); every other
    // end gives the rows read.
    Result<std::vector<Row>> walk(std::string_view base);
    // The same walk keeping whatever it read, however it ended, and saying how.
    Walk walk_all(std::string_view base);
    // One request and its answer.
    Result<std::vector<Binding>> exchange(Kind kind, const std::vector<Oid>& oids);

    // When set, waits end early once the flag is found false (the exchange then
    // fails with the no-answer text). The flag must outlive the client's use.
    void set_running(const std::atomic<bool>* running) { running_ = running; }
    // When set, walks draw their rows from this budget (see Budget).
    void set_budget(Budget* budget) { budget_ = budget; }
    Budget* budget() const { return budget_; }
    // When set, no wait goes past this instant: an exchange still waiting
    // then fails (with the no-answer text) and a walk ends with End::TimeLimit.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
    // How an exchange of this client last went unanswered: End::Silent (no
    // answer after the resend, or a failed send) or End::TimeLimit; none
    // while every exchange got its answer.
    std::optional<End> unanswered() const { return unanswered_; }

    const platform::SockAddr& target() const { return target_; }
    std::uint32_t request_id() const { return request_id_; }
    std::uint16_t local_port() const { return socket_.local_port(); }
    // Requests sent, resends included (for the benchmark).
    std::uint64_t requests_sent() const { return sent_; }

private:
    Client() = default;
    // An exchange's failure: its text, and the agent's error status (0 for
    // no answer or a failed send).
    struct Failure {
        std::string text;
        std::int64_t status = 0;
        End end = End::Silent; // End::Silent, End::TimeLimit or End::AgentError
    };
    std::variant<std::vector<Binding>, Failure> exchange_(Kind kind, const std::vector<Oid>& oids);

    std::string community_;
    platform::SockAddr target_;
    platform::UdpSocket socket_;
    std::uint32_t request_id_ = 0;
    const std::atomic<bool>* running_ = nullptr;
    Budget* budget_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::optional<End> unanswered_;
    std::uint64_t sent_ = 0;
};

// "Keine Antwort (SNMP aus, falsche Community oder Firewall?)" / "No answer
// (SNMP off, wrong community or firewall?)" by the current language.
std::string no_answer_text();

} // namespace traffic::snmp
