// SNMP v2c messages (RFC 1901, RFC 3416) in BER (ITU-T X.690), definite lengths only.
//
//   Message  30 len
//     version    02 01 01                      (1 = v2c)
//     community  04 len <bytes>
//     PDU        A0 GetRequest | A5 GetBulkRequest | A2 Response, len
//       request-id                 02 len <int>
//       error-status / non-repeaters  02 len <int>
//       error-index / max-repetitions 02 len <int>
//       variable-bindings          30 len
//         binding                  30 len  06 len <oid>  <tag> len <value>
//
// Length octets: below 128 one byte; else 0x80 + n followed by n big-endian
// bytes (we read n = 1..4; 0x80 indefinite and 0x85..0xFF are refused).
// Every element is read through wire::Reader and must end within the element
// that holds it; no count read from the wire sizes an allocation. An OID of
// more than 128 sub-identifiers (RFC 2578, 3.5) makes the answer malformed:
// each 1-byte sub-identifier would otherwise become 4 bytes held per row.
//
// [SECTION] BER
// [SECTION] Messages
// [SECTION] Client
#include "traffic/snmp.h"

#include "base/i18n.h"
#include "base/ip_text.h"
#include "base/text.h"
#include "base/utf8.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace traffic::snmp {

// [SECTION] BER

Bytes len_bytes(std::uint64_t length)
{
    Bytes out;
    for (int shift = 56; shift >= 0; shift -= 8) {
        auto b = static_cast<std::uint8_t>(length >> shift);
        if (out.empty() && b == 0) continue;
        out.push_back(b);
    }
    return out;
}

Bytes tlv(std::uint8_t tag, std::span<const std::uint8_t> content)
{
    Bytes out;
    out.reserve(content.size() + 6);
    out.push_back(tag);
    if (content.size() < 128) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        Bytes len = len_bytes(content.size());
        out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes int_(std::int64_t value)
{
    Bytes b(8);
    auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
    std::size_t start = 0;
    while (start < 7 &&
           ((b[start] == 0x00 && !(b[start + 1] & 0x80)) || (b[start] == 0xFF && (b[start + 1] & 0x80))))
        ++start;
    return tlv(0x02, std::span(b).subspan(start));
}

namespace {

void base128(Bytes& out, std::uint64_t v)
{
    std::uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

} // namespace

Bytes enc_oid(const Oid& oid)
{
    Bytes out;
    if (oid.size() < 2) return out;
    // The first two arcs share one subidentifier (X.690 8.19.4); for arc 2 the
    // second arc may exceed 39, so it is written in base 128 like the others.
    base128(out, std::uint64_t{oid[0]} * 40 + oid[1]);
    for (std::size_t i = 2; i < oid.size(); ++i) base128(out, oid[i]);
    return out;
}

Oid dec_oid(std::span<const std::uint8_t> content)
{
    Oid out;
    std::uint64_t acc = 0;
    bool first = true;
    for (std::uint8_t b : content) {
        acc = (acc << 7) | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            // X.690 8.19.4: X = 40 * arc1 + arc2, where arc1 is 0, 1 or 2.
            if (acc < 40) {
                out.push_back(0);
                out.push_back(static_cast<std::uint32_t>(acc));
            } else if (acc < 80) {
                out.push_back(1);
                out.push_back(static_cast<std::uint32_t>(acc - 40));
            } else {
                out.push_back(2);
                out.push_back(static_cast<std::uint32_t>(acc - 80));
            }
            first = false;
        } else {
            out.push_back(static_cast<std::uint32_t>(acc)); // longer components wrap
        }
        acc = 0;
    }
    return out;
}

Oid parse_oid(std::string_view text)
{
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    Oid out;
    while (true) {
        auto dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        bool good = !part.empty();
        std::uint64_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                good = false;
                break;
            }
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
            if (v > 0xFFFFFFFFu) {
                good = false;
                break;
            }
        }
        if (good) out.push_back(static_cast<std::uint32_t>(v));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

std::string oid_text(const Oid& oid)
{
    std::string s;
    for (std::size_t i = 0; i < oid.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(oid[i]);
    }
    return s;
}

std::optional<Tlv> Reader::tlv()
{
    // Read on a copy, so a refused element leaves the cursor where it was.
    wire::Reader r = r_;
    if (r.remaining() < 2) return std::nullopt;
    Tlv t;
    t.tag = r.u8();
    std::uint8_t first = r.u8();
    std::uint64_t len = first;
    if (first & 0x80) {
        std::size_t n = first & 0x7F;
        if (n == 0 || n > 4 || n > r.remaining()) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | r.u8();
    }
    if (len > r.remaining()) return std::nullopt;
    t.content = r.bytes(static_cast<std::size_t>(len));
    if (!r.ok()) return std::nullopt;
    r_ = r;
    return t;
}

namespace {

// Two's complement, big-endian; longer contents keep their low 8 bytes.
std::int64_t read_int(std::span<const std::uint8_t> c)
{
    if (c.empty()) return 0;
    std::uint64_t v = (c[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (std::uint8_t b : c) v = (v << 8) | b;
    return static_cast<std::int64_t>(v);
}

// Unsigned, big-endian; keeps the low 64 bits (a Counter64 may carry a leading 0x00).
std::uint64_t read_unsigned(std::span<const std::uint8_t> c)
{
    std::uint64_t v = 0;
    for (std::uint8_t b : c) v = (v << 8) | b;
    return v;
}

} // namespace

Value decode_value(std::uint8_t tag, std::span<const std::uint8_t> c)
{
    switch (tag) {
    case 0x02:
        return Value{read_int(c)};
    case 0x41: // Counter32
    case 0x42: // Gauge32
    case 0x43: // TimeTicks
    case 0x46: // Counter64
        return Value{read_unsigned(c)};
    case 0x04:
        return Value{Bytes(c.begin(), c.end())};
    case 0x40: // IpAddress
        if (c.size() == 4)
            return Value{Ip{(std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                            (std::uint32_t{c[2]} << 8) | c[3]}};
        return Value{Null{}};
    case 0x06:
        return Value{dec_oid(c)};
    case 0x80: // noSuchObject
    case 0x81: // noSuchInstance
    case 0x82: // endOfMibView
        return Value{Exception{}};
    default:
        return Value{Null{}};
    }
}

std::string Value::text() const
{
    if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
    if (auto* ip = std::get_if<Ip>(&v)) return ip_text::dotted(ip->addr);
    if (auto* b = std::get_if<Bytes>(&v)) {
        std::string s = utf8::repair(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
        std::string_view t = s;
        while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
        while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
        return std::string(text::trim(t));
    }
    return {};
}

// [SECTION] Messages

Bytes encode_request(std::string_view community, Kind kind, std::uint32_t request_id,
                     const std::vector<Oid>& oids)
{
    Bytes binds;
    for (const Oid& oid : oids) {
        Bytes b = tlv(0x06, enc_oid(oid));
        b.push_back(0x05);
        b.push_back(0x00);
        Bytes one = tlv(0x30, b);
        binds.insert(binds.end(), one.begin(), one.end());
    }
    Bytes pdu = int_(request_id);
    for (auto part : {int_(0), int_(kind == Kind::GetBulk ? BULK_REPETITIONS : 0), tlv(0x30, binds)})
        pdu.insert(pdu.end(), part.begin(), part.end());

    Bytes msg = int_(1);
    Bytes com =
        tlv(0x04, std::span(reinterpret_cast<const std::uint8_t*>(community.data()), community.size()));
    msg.insert(msg.end(), com.begin(), com.end());
    Bytes p = tlv(static_cast<std::uint8_t>(0xA0 | (static_cast<unsigned>(kind) * 5)), pdu);
    msg.insert(msg.end(), p.begin(), p.end());
    return tlv(0x30, msg);
}

namespace {

// The components an OBJECT IDENTIFIER's content decodes to (see dec_oid),
// counted without decoding it.
std::size_t oid_length(std::span<const std::uint8_t> content)
{
    std::size_t ends = 0;
    for (std::uint8_t b : content)
        if (!(b & 0x80)) ++ends;
    return ends == 0 ? 0 : ends + 1;
}

} // namespace

std::size_t row_bytes(const Row& row)
{
    std::size_t n = sizeof(Row) + row.first.size() * sizeof(std::uint32_t);
    if (auto* b = std::get_if<Bytes>(&row.second.v)) n += b->size();
    if (auto* o = std::get_if<Oid>(&row.second.v)) n += o->size() * sizeof(std::uint32_t);
    return n;
}

namespace {

// What a reader of bindings does after one.
enum class Step : std::uint8_t { Next, Stop, Broken };

// The parts of a Response message that every reader of one needs: the
// request id, the error status and the content of the binding list.
struct Parts {
    std::uint32_t request_id = 0;
    std::int64_t error_status = 0;
    std::span<const std::uint8_t> bindings;
};

std::optional<Parts> response_parts(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < 2) return std::nullopt;
    Reader top(datagram);
    auto msg = top.tlv();
    if (!msg || msg->tag != 0x30 || msg->content.size() < 2) return std::nullopt;

    // version and community: stepped over, each followed by at least 2 bytes.
    Reader m(msg->content);
    for (int i = 0; i < 2; ++i)
        if (!m.tlv() || m.remaining() < 2) return std::nullopt;
    auto pdu = m.tlv();
    if (!pdu || pdu->tag != 0xA2 || pdu->content.size() < 2) return std::nullopt;

    Reader p(pdu->content);
    auto id = p.tlv();
    auto status = p.tlv();
    auto index = p.tlv();
    auto binds = p.tlv();
    if (!id || !status || !index || !binds) return std::nullopt;
    return Parts{static_cast<std::uint32_t>(read_int(id->content)), read_int(status->content),
                 binds->content};
}

} // namespace

namespace {

// The bindings of an answer in order, each as its name and value elements,
// handed to `take` until it says stop or MAX_BINDINGS were read: false when
// a binding is broken.
template <class Take> bool each_binding(std::span<const std::uint8_t> bindings, Take take)
{
    Reader b(bindings);
    for (std::size_t n = 0; b.remaining() > 0 && n < MAX_BINDINGS; ++n) {
        auto bind = b.tlv();
        if (!bind || bind->content.size() < 2) return false;
        Reader x(bind->content);
        auto oid = x.tlv();
        auto value = x.tlv();
        if (!oid || !value) return false;
        switch (take(*oid, *value)) {
        case Step::Next:
            break;
        case Step::Stop:
            return true;
        case Step::Broken:
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Response> decode_response(std::span<const std::uint8_t> datagram)
{
    auto parts = response_parts(datagram);
    if (!parts) return std::nullopt;
    Response r;
    r.request_id = parts->request_id;
    r.error_status = parts->error_status;
    const bool read = each_binding(parts->bindings, [&](const Tlv& oid, const Tlv& value) {
        if (oid_length(oid.content) > MAX_OID_LENGTH) return Step::Broken;
        if (value.tag == 0x06 && oid_length(value.content) > MAX_OID_LENGTH) return Step::Broken;
        r.bindings.emplace_back(dec_oid(oid.content), decode_value(value.tag, value.content));
        return Step::Next;
    });
    if (!read) return std::nullopt;
    return r;
}

std::optional<Glance> glance_response(std::span<const std::uint8_t> datagram, const Oid& base)
{
    auto parts = response_parts(datagram);
    if (!parts) return std::nullopt;
    Glance g{parts->request_id, parts->error_status, false};
    // The encoded components of a name below base start with those of base
    // and go on: each component's encoding ends on its own, so comparing
    // bytes compares components.
    const Bytes prefix = enc_oid(base);
    const bool read = each_binding(parts->bindings, [&](const Tlv& oid, const Tlv& value) {
        const bool exception = value.tag >= 0x80 && value.tag <= 0x82;
        g.below = !exception && oid.content.size() > prefix.size() &&
                  std::equal(prefix.begin(), prefix.end(), oid.content.begin());
        return g.below ? Step::Stop : Step::Next;
    });
    if (!read) return std::nullopt;
    return g;
}

// [SECTION] Client

std::string no_answer_text()
{
    return i18n::tr("Keine Antwort (SNMP aus, falsche Community oder Firewall?)",
                    "No answer (SNMP off, wrong community or firewall?)");
}

Result<Client> Client::make(const platform::SockAddr& target, std::string community)
{
    auto sock = platform::UdpSocket::open(target.ip.v6);
    if (auto* err = std::get_if<std::string>(&sock)) return *err;
    Client c;
    c.socket_ = std::move(std::get<platform::UdpSocket>(sock));
    c.target_ = target;
    c.community_ = std::move(community);
    // A random start, so an off-path sender cannot guess the ids of a new client.
    std::random_device rd;
    c.request_id_ = static_cast<std::uint32_t>(rd()) & 0x7FFFFFFF;
    return c;
}

Result<std::vector<Binding>> Client::exchange(Kind kind, const std::vector<Oid>& oids)
{
    auto r = exchange_(kind, oids);
    if (auto* f = std::get_if<Failure>(&r)) return std::move(f->text);
    return std::move(std::get<std::vector<Binding>>(r));
}

std::variant<std::vector<Binding>, Client::Failure> Client::exchange_(Kind kind, const std::vector<Oid>& oids)
{
    request_id_ = (request_id_ + 1) & 0x7FFFFFFF;
    const Bytes msg = encode_request(community_, kind, request_id_, oids);
    auto unanswered = [&](End end) {
        unanswered_ = end;
        return Failure{no_answer_text(), 0, end};
    };
    auto late = [&] { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (running_ && !running_->load()) break;
        if (late()) return unanswered(End::TimeLimit);
        if (auto err = socket_.send_to(target_, msg)) {
            unanswered_ = End::Silent;
            return Failure{*err, 0, End::Silent};
        }
        ++sent_;
        // An absolute deadline: late or foreign datagrams do not extend the wait.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATTEMPT_MS);
        if (deadline_) until = std::min(until, *deadline_);
        while (std::chrono::steady_clock::now() < until) {
            if (running_ && !running_->load()) break;
            // Slices of at most 100 ms, so a cleared running flag is seen soon.
            auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            auto d = socket_.receive(slice, 65535);
            if (!d) continue;
            // Only the agent's own address and port may answer.
            if (!(d->from == target_) || d->data.size() < 2) continue;
            auto r = decode_response(d->data);
            if (!r || r->request_id != request_id_) continue;
            if (r->error_status != 0)
                return Failure{"SNMP error " + std::to_string(r->error_status), r->error_status,
                               End::AgentError};
            return std::move(r->bindings);
        }
    }
    return unanswered(late() ? End::TimeLimit : End::Silent);
}

Result<std::vector<Value>> Client::get(const std::vector<std::string>& oids)
{
    std::vector<Oid> parsed;
    parsed.reserve(oids.size());
    for (const auto& t : oids) parsed.push_back(parse_oid(t));
    auto r = exchange(Kind::Get, parsed);
    if (auto* err = std::get_if<std::string>(&r)) return *err;
    std::vector<Value> values;
    for (auto& b : std::get<std::vector<Binding>>(r)) values.push_back(std::move(b.second));
    return values;
}

Budget::Budget(Budget& pool, std::size_t floor) : pool_(&pool)
{
    if (pool.take(floor)) floor_ = floor;
}

bool Budget::take(std::size_t n)
{
    if (pool_) {
        // Only the part beyond the floor is new to the pool.
        const std::size_t h = held_.load();
        const std::size_t beyond = over(h + n) - over(h);
        if (beyond > 0 && !pool_->take(beyond)) return false;
        held_.store(h + n);
        return true;
    }
    std::size_t now = held_.load();
    do {
        if (n > limit_ || now > limit_ - n) return false;
    } while (!held_.compare_exchange_weak(now, now + n));
    return true;
}

void Budget::give(std::size_t n)
{
    if (pool_) {
        // What comes back first refills the floor, which stays set aside.
        const std::size_t h = held_.load();
        pool_->give(over(h) - over(h - n));
        held_.store(h - n);
        return;
    }
    held_.fetch_sub(n);
}

void Budget::close()
{
    if (!pool_) return;
    pool_->give(floor_ - std::min(held_.load(), floor_));
    floor_ = 0;
}

Result<std::vector<Row>> Client::walk(std::string_view base)
{
    Walk w = walk_all(base);
    if (w.end == End::Silent || w.end == End::TimeLimit || w.end == End::AgentError) {
        if (budget_) // the rows are dropped
            for (const auto& row : w.rows) budget_->give(Budget::cost(row));
        return std::move(w.error);
    }
    return std::move(w.rows);
}

Walk Client::walk_all(std::string_view base_text)
{
    const Oid base = parse_oid(base_text);
    Oid cursor = base;
    Walk w;
    auto& rows = w.rows;
    std::size_t held = 0;
    for (;;) {
        auto r = exchange_(Kind::GetBulk, {cursor});
        if (auto* f = std::get_if<Failure>(&r)) {
            w.end = f->end;
            w.error = std::move(f->text);
            w.error_status = f->status;
            return w;
        }
        auto& binds = std::get<std::vector<Binding>>(r);
        // An answer without bindings ends the walk, though not the table.
        if (binds.empty()) {
            w.end = End::Stalled;
            return w;
        }
        for (auto& [oid, value] : binds) {
            // Leaving the subtree or an exception value ends the table.
            if (oid.size() < base.size() || !std::equal(base.begin(), base.end(), oid.begin()) ||
                value.is_exception())
                return w;
            // An agent that repeats or goes back in OID order would never end it.
            if (!(cursor < oid)) {
                w.end = End::Stalled;
                return w;
            }
            cursor = oid;
            rows.emplace_back(Oid(oid.begin() + static_cast<std::ptrdiff_t>(base.size()), oid.end()),
                              std::move(value));
            if (budget_ && !budget_->take(Budget::cost(rows.back()))) {
                rows.pop_back();
                w.end = End::Budget;
                return w;
            }
            held += row_bytes(rows.back());
            // Checked per row: one answer may bring up to a datagram's worth.
            if (held > WALK_BYTES) {
                w.end = End::ByteLimit;
                return w;
            }
        }
        // The agent has not ended the table; the walk ends it here.
        if (rows.size() > WALK_ROWS) {
            w.end = End::RowLimit;
            return w;
        }
    }
}

} // namespace traffic::snmp
