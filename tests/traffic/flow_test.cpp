// labels: unit
// The flow decoder on crafted datagrams (what real exporters will not send:
// data before its template, enterprise fields, long variable-length fields,
// truncated and surplus templates, unknown versions) and the collector's
// handling of one datagram: the exporter list, counts and status texts.
#include "base/i18n.h"
#include "support/flow_build.h"
#include "traffic/flow.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace flowbuild;
using traffic::Ip;
using traffic::flow::Decoded;
using traffic::flow::Decoder;

const Ip EXPORTER = Ip::v4(v4(10, 0, 0, 1));

struct Lang {
    explicit Lang(i18n::Lang l) : old(i18n::LANG.load()) { i18n::LANG = l; }
    ~Lang() { i18n::LANG = old; }
    i18n::Lang old;
};

Decoded decode(Decoder& d, const Bytes& datagram, const Ip& from = EXPORTER)
{
    Decoded out;
    auto error = d.decode(from, datagram, out);
    EXPECT_FALSE(error) << *error;
    return out;
}

Bytes v4_data(std::uint16_t id, int records, std::uint32_t bytes = 1000, std::uint32_t packets = 10)
{
    wire::Writer w;
    for (int i = 0; i < records; ++i)
        v4_record(w, v4(192, 168, 1, 2), v4(8, 8, 8, 8), static_cast<std::uint16_t>(40000 + i), 53, 17, bytes,
                  packets);
    return set(id, w.data());
}

TEST(FlowDecode, ErrorsByHeader)
{
    struct Case {
        const char* what;
        Bytes datagram;
        const char* error;
    } cases[] = {
        {"one byte", {0x00}, "too short"},
        {"v5 cut in the count", {0x00, 0x05, 0x00}, "short v5 header"},
        {"v9 header cut", Bytes{0x00, 0x09, 0, 1, 0, 0, 0, 0, 0, 0}, "short v9 header"},
        {"IPFIX header cut", Bytes{0x00, 0x0A, 0, 16, 0, 0, 0, 0}, "short IPFIX header"},
        {"version 7", Bytes{0x00, 0x07, 0, 1, 0, 0, 0, 0}, "unknown flow format (version 7)"},
        {"two bytes of 0", Bytes{0x00, 0x00}, "unknown flow format (version 0)"},
        {"sFlow version 4", Bytes{0, 0, 0, 4, 0, 0, 0, 1}, "unknown flow format (version 0)"},
        {"sFlow cut before agent type", Bytes{0, 0, 0, 5, 0, 0}, "short sFlow header"},
        {"sFlow agent type 3", Bytes{0, 0, 0, 5, 0, 0, 0, 3, 1, 2, 3, 4}, "bad sFlow agent address"},
        {"sFlow cut before sample count", Bytes{0, 0, 0, 5, 0, 0, 0, 1, 10, 0, 0, 1, 0, 0, 0, 0},
         "short sFlow header"},
    };
    for (const auto& c : cases) {
        Decoder d;
        Decoded out;
        auto error = d.decode(EXPORTER, c.datagram, out);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, c.error) << c.what;
        EXPECT_TRUE(out.records.empty() && out.samples.empty()) << c.what;
    }
}

TEST(FlowDecode, NetflowV5CountsSamplingAndCap)
{
    V5Rec r{v4(192, 168, 1, 5), v4(1, 1, 1, 1), 51000, 443, 6, 3, 1500};
    std::vector<V5Rec> ten(10, r), forty(40, r);
    struct Case {
        const char* what;
        Bytes datagram;
        std::size_t records;
    } cases[] = {
        {"announces 40, carries 10", v5(ten, 40), 10},
        {"carries 40", v5(forty), 30},
        {"count 0", v5(ten, 0), 0},
        {"header only", v5({}, 5), 0},
    };
    for (const auto& c : cases) {
        Decoder d;
        EXPECT_EQ(decode(d, c.datagram).records.size(), c.records) << c.what;
    }

    Decoder d;
    auto out = decode(d, v5({r}, {}, 0x4064)); // mode bits 01, interval 100
    ASSERT_EQ(out.records.size(), 1u);
    const auto& x = out.records[0];
    EXPECT_EQ(x.bytes, 150000u);
    EXPECT_EQ(x.packets, 300u);
    EXPECT_EQ(x.src, Ip::v4(v4(192, 168, 1, 5)));
    EXPECT_EQ(x.dst, Ip::v4(v4(1, 1, 1, 1)));
    EXPECT_EQ(x.src_port, 51000);
    EXPECT_EQ(x.dst_port, 443);
    EXPECT_EQ(x.proto, traffic::parse::Proto(traffic::parse::Proto::Tcp));

    // 2 packets cannot carry 4 GB; a record with no packet count keeps its bytes.
    V5Rec liar = r;
    liar.packets = 2;
    liar.bytes = 0xFFFFFFFF;
    V5Rec none = r;
    none.packets = 0;
    none.bytes = 5000;
    // 4 billion packets cannot fit in 1,500 bytes (no IP packet is below 20);
    // a record with no byte count keeps its packets.
    V5Rec many = r;
    many.packets = 0xFFFFFFFF;
    many.bytes = 1500;
    V5Rec tiny = r;
    tiny.packets = 9;
    tiny.bytes = 3;
    V5Rec empty = r;
    empty.packets = 7;
    empty.bytes = 0;
    out = decode(d, v5({liar, none, many, tiny, empty}));
    ASSERT_EQ(out.records.size(), 5u);
    EXPECT_EQ(out.records[0].bytes, 2u * 65535u);
    EXPECT_EQ(out.records[1].bytes, 5000u);
    EXPECT_EQ(out.records[2].packets, 75u);
    EXPECT_EQ(out.records[2].bytes, 1500u);
    EXPECT_EQ(out.records[3].packets, 1u);
    EXPECT_EQ(out.records[4].packets, 7u);
}

TEST(FlowDecode, V9DataBeforeItsTemplateWaitsThenDecodes)
{
    Decoder d;
    const Bytes data = v9(7, {v4_data(300, 3)});
    auto early = decode(d, data);
    EXPECT_EQ(early.waiting, 1u);
    EXPECT_TRUE(early.records.empty());

    auto both = decode(d, v9(7, {set(0, tpl(300, v4_fields())), v4_data(300, 2)}));
    EXPECT_EQ(both.waiting, 0u);
    EXPECT_EQ(both.dropped, 1u); // the early data set is given up once, not kept waiting
    EXPECT_EQ(both.records.size(), 2u);
    EXPECT_EQ(decode(d, v9(7, {set(0, tpl(300, v4_fields()))})).dropped, 0u);

    auto later = decode(d, data);
    ASSERT_EQ(later.records.size(), 3u);
    EXPECT_EQ(later.records[2].src_port, 40002);
    EXPECT_EQ(later.records[2].proto, traffic::parse::Proto(traffic::parse::Proto::Udp));
    EXPECT_EQ(later.records[0].bytes, 1000u);
    EXPECT_EQ(later.records[0].packets, 10u);

    // Templates are per exporter and per source id.
    EXPECT_EQ(decode(d, v9(8, {v4_data(300, 1)})).waiting, 1u);
    EXPECT_EQ(decode(d, data, Ip::v4(v4(10, 0, 0, 2))).waiting, 1u);
}

TEST(FlowDecode, TemplatesThatAreNotKept)
{
    Bytes truncated = tpl(300, v4_fields());
    truncated.resize(16);
    struct Case {
        const char* what;
        Bytes templates;
    } cases[] = {
        // The set ends inside the fourth field: a template that would misread every record.
        {"truncated template", set(0, truncated)},
        {"count beyond the set", set(0, tpl(300, {{8, 4}, {12, 4}}, 5))},
        {"id below 256", set(0, tpl(255, v4_fields()))},
        {"set length beyond the datagram", set(0, tpl(300, v4_fields()), 400)},
        {"set length below 4", set(0, tpl(300, v4_fields()), 3)},
    };
    for (const auto& c : cases) {
        Decoder d;
        decode(d, v9(1, {c.templates}));
        EXPECT_EQ(d.size(), 0u) << c.what;
        EXPECT_EQ(decode(d, v9(1, {v4_data(300, 1)})).records.size(), 0u) << c.what;
    }
}

TEST(FlowDecode, OptionsTemplatesAreKnownAndTheirDataSkipped)
{
    wire::Writer v9opt; // scope: system (type 1, 4 bytes); option: sampling interval (34, 4)
    v9opt.u16(400);
    v9opt.u16(4);
    v9opt.u16(4);
    v9opt.u16(1);
    v9opt.u16(4);
    v9opt.u16(34);
    v9opt.u16(4);
    v9opt.u16(0); // padding
    Bytes opt_data = set(400, {0, 0, 0, 1, 0, 0, 0, 100});

    Decoder d;
    EXPECT_EQ(decode(d, v9(1, {opt_data})).waiting, 1u); // not known yet
    auto out =
        decode(d, v9(1, {set(1, v9opt.data()), opt_data, set(0, tpl(300, v4_fields())), v4_data(300, 1)}));
    EXPECT_EQ(out.waiting, 0u);
    EXPECT_EQ(out.records.size(), 1u);

    wire::Writer ipfix_opt; // id 401, 2 fields, 1 scope field; one enterprise field
    ipfix_opt.u16(401);
    ipfix_opt.u16(2);
    ipfix_opt.u16(1);
    ipfix_opt.u16(149); // observationDomainId
    ipfix_opt.u16(4);
    ipfix_opt.u16(0x8000 | 5);
    ipfix_opt.u16(8);
    ipfix_opt.u32(29305);
    out = decode(d, ipfix(9, {set(3, ipfix_opt.data()), set(401, Bytes(12, 1))}));
    EXPECT_EQ(out.waiting, 0u);
    EXPECT_TRUE(out.records.empty());
}

TEST(FlowDecode, IpfixEnterpriseAndVariableLengthFields)
{
    // Enterprise fields sit between the used ones and are skipped by their length.
    // The enterprise field numbered like octetDeltaCount comes after the real
    // one, so reading it as a standard field would overwrite the byte count.
    Bytes t = tpl(256, {{8, 4}, {1, 8}, {12, 4}, {2, 8}, {0x7FFF, 2, 6876}, {1, 4, 29305}, {7, 2}, {11, 2}});
    wire::Writer rec;
    rec.u32(v4(10, 1, 1, 1));
    rec.u64(4000);
    rec.u32(v4(10, 1, 1, 2));
    rec.u64(4);
    rec.u16(0xFFFF);
    rec.u32(0xDEADBEEF); // the enterprise "bytes" must not be read as bytes
    rec.u16(1234);
    rec.u16(80);
    Decoder d;
    auto out = decode(d, ipfix(5, {set(2, t), set(256, rec.data())}));
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].bytes, 4000u);
    EXPECT_EQ(out.records[0].packets, 4u);
    EXPECT_EQ(out.records[0].dst_port, 80);

    // A 300-byte variable-length field (255, then 300 as u16), then the
    // addresses; and a 5-byte one with the short length form.
    Bytes tv = tpl(257, {{82, 65535}, {27, 16}, {28, 16}, {23, 4}, {24, 4}});
    wire::Writer v;
    Bytes a6(16, 0x20), b6(16, 0x30);
    v.u8(255);
    v.u16(300);
    for (int i = 0; i < 300; ++i) v.u8('x');
    v.bytes(a6);
    v.bytes(b6);
    v.u32(640);
    v.u32(2);
    v.u8(5);
    v.text("eth0!");
    v.bytes(b6);
    v.bytes(a6);
    v.u32(70);
    v.u32(1);
    out = decode(d, ipfix(5, {set(2, tv), set(257, v.data())}));
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_TRUE(out.records[0].src.v6);
    EXPECT_EQ(out.records[0].src.bytes[0], 0x20);
    EXPECT_EQ(out.records[0].bytes, 640u); // post octets when no octet delta exists
    EXPECT_EQ(out.records[1].dst.bytes[0], 0x20);
    EXPECT_EQ(out.records[1].packets, 1u);

    // An enterprise number cut off by the end of the set is not read past.
    Decoder d2;
    Bytes cut = tpl(258, {{8, 4}, {12, 4}, {1, 4, 29305}});
    cut.resize(cut.size() - 2);
    decode(d2, ipfix(5, {set(2, cut)}));
    EXPECT_EQ(d2.size(), 0u);
}

TEST(FlowDecode, DataRecordsStopAtTheEnd)
{
    using traffic::flow::Field;
    std::vector<Field> fields = {{8, 4}, {12, 4}, {1, 4}};
    std::vector<traffic::flow::Record> out;
    Bytes two_and_a_half(12 * 2 + 5, 1);
    traffic::flow::data_records(fields, two_and_a_half, false, out);
    EXPECT_EQ(out.size(), 2u);

    // A variable-length field whose length runs past the body.
    out.clear();
    std::vector<Field> var = {{8, 4}, {12, 4}, {82, 65535}};
    Bytes cut = {1, 1, 1, 1, 2, 2, 2, 2, 255, 0x01};
    traffic::flow::data_records(var, cut, true, out);
    EXPECT_TRUE(out.empty());
    // Outside IPFIX, 65535 is a plain length.
    traffic::flow::data_records(var, Bytes{1, 1, 1, 1, 2, 2, 2, 2, 5}, false, out);
    EXPECT_TRUE(out.empty());

    // Fields of length 0 only: no progress, no endless loop.
    std::vector<Field> empty = {{8, 0}, {12, 0}};
    traffic::flow::data_records(empty, Bytes(8, 0), false, out);
    EXPECT_TRUE(out.empty());

    // The cap of packets × 65,535 bytes does not overflow for huge packet counts.
    out.clear();
    std::vector<Field> big = {{8, 4}, {12, 4}, {1, 8}, {2, 8}};
    Bytes b = {1,    1,    1,    1,    2,    2, 2, 2, 0xff, 0xff, 0xff, 0xff,
               0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0,    0,    0,    0};
    traffic::flow::data_records(big, b, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, std::numeric_limits<std::uint64_t>::max());
    out.clear();

    // Counters wider than 8 bytes read their first 8; a 1-byte port is the byte.
    std::vector<Field> wide = {{8, 4}, {12, 4}, {1, 9}, {7, 1}};
    Bytes w = {1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 7, 9, 22};
    traffic::flow::data_records(wide, w, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].src_port, 22);
    EXPECT_EQ(out[0].bytes, 7u); // uncapped: no packet count
}

TEST(FlowDecode, TemplateCacheEvictsTheLeastRecentlyUsed)
{
    Decoder d;
    for (std::uint16_t id = 256; id < 256 + 1000; ++id) decode(d, v9(1, {set(0, tpl(id, v4_fields()))}));
    EXPECT_EQ(d.size(), 1000u);
    // Template 256 is used, so 257 is now the least recently used.
    EXPECT_EQ(decode(d, v9(1, {v4_data(256, 1)})).records.size(), 1u);

    auto out = decode(d, v9(1, {set(0, tpl(2000, v4_fields())), v4_data(2000, 1)}));
    EXPECT_EQ(out.records.size(), 1u); // the 1001st template is kept
    EXPECT_EQ(d.size(), 1000u);
    EXPECT_EQ(decode(d, v9(1, {v4_data(257, 1)})).waiting, 1u);
    EXPECT_EQ(decode(d, v9(1, {v4_data(256, 1)})).records.size(), 1u);

    // A template sent again replaces the old one in place.
    decode(d, v9(1, {set(0, tpl(2000, {{8, 4}, {12, 4}}))}));
    EXPECT_EQ(d.size(), 1000u);
    auto narrow = decode(d, v9(1, {set(2000, Bytes{1, 1, 1, 1, 2, 2, 2, 2})}));
    EXPECT_EQ(narrow.records.size(), 1u);
}

TEST(FlowDecode, IpfixMessageLengthBoundsTheSets)
{
    Decoder d;
    Bytes t = set(2, tpl(256, v4_fields()));
    Bytes msg = ipfix(1, {t, v4_data(256, 2)});
    // A header that says the message ends after the template: the data is not read.
    Bytes shorter = ipfix(1, {t, v4_data(256, 2)}, static_cast<std::uint16_t>(16 + t.size()));
    EXPECT_TRUE(decode(d, shorter).records.empty());
    EXPECT_EQ(decode(d, msg).records.size(), 2u);
    // A message length below 20: nothing at all.
    Decoder d2;
    decode(d2, ipfix(1, {t}, 19));
    EXPECT_EQ(d2.size(), 0u);
}

TEST(FlowDecode, SflowSamples)
{
    Bytes hdr = eth_ipv4_udp(v4(192, 168, 1, 9), v4(9, 9, 9, 9), 5000, 53, 100);
    wire::Writer cs; // a counter sample: skipped
    cs.u32(2);
    cs.u32(8);
    cs.u64(0);
    Bytes ds = sflow(v4(10, 0, 0, 1), {flow_sample(0, {raw_header(114, hdr)}, true), cs.data(),
                                       flow_sample(400, {raw_header(1514, hdr), raw_header(60, hdr, 11)}),
                                       flow_sample(2, {})});
    Decoder d;
    auto out = decode(d, ds);
    ASSERT_EQ(out.samples.size(), 2u);
    EXPECT_EQ(out.samples[0].sampling_rate, 1u); // rate 0 counts as 1
    EXPECT_EQ(out.samples[0].frame_length, 114u);
    EXPECT_EQ(out.samples[0].header, hdr);
    EXPECT_EQ(out.samples[1].sampling_rate, 400u);
    ASSERT_TRUE(out.agent);
    EXPECT_EQ(*out.agent, EXPORTER);

    // A sample whose length runs past the datagram ends the walk; what came before stays.
    Bytes cut = ds;
    cut.resize(cut.size() - 41); // into the third sample
    out = decode(d, cut);
    EXPECT_EQ(out.samples.size(), 1u);

    // An IPv6 agent puts the count at 36; a v4-mapped agent is an IPv4 one.
    Bytes mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    out = decode(d, sflow(0, {flow_sample(3, {raw_header(64, hdr)})}, &mapped));
    EXPECT_EQ(out.samples.size(), 1u);
    EXPECT_EQ(*out.agent, EXPORTER);
}

TEST(FlowCollector, ListeningText)
{
    struct Case {
        std::uint16_t flow, sflow;
        const char* en;
        std::vector<std::uint16_t> bound;
    } cases[] = {
        {2055, 6343, "Listening on UDP 2055 + 6343", {2055, 6343}},
        {0, 6343, "Listening on UDP 6343", {6343}},
        {2055, 0, "Listening on UDP 2055", {2055}},
        {2055, 2055, "Listening on UDP 2055", {2055}},
        {0, 0, "Not listening: flow port and sFlow port are both 0", {}},
    };
    Lang en(i18n::Lang::En);
    for (const auto& c : cases) {
        EXPECT_EQ(traffic::flow::listening_text(c.flow, c.sflow), c.en);
        EXPECT_EQ(traffic::flow::ports_to_bind(c.flow, c.sflow), c.bound);
    }
    Lang de(i18n::Lang::De);
    EXPECT_EQ(traffic::flow::listening_text(2055, 6343), "Lausche auf UDP 2055 + 6343");
}

TEST(FlowCollector, HandleChecksSendersAndCounts)
{
    using traffic::flow::Run;
    std::vector<Ip> allow = {EXPORTER, Ip::v4(v4(10, 0, 0, 3))};
    Run run;
    std::vector<std::size_t> fed;
    std::string status;
    run.feed = [&](const Decoded& d, double now) {
        EXPECT_GT(now, 1.6e9);
        fed.push_back(d.records.size() + d.samples.size());
    };
    run.status = [&](std::string s) { status = std::move(s); };
    traffic::flow::Intake in;
    auto handle = [&](const Ip& from, const Bytes& b) { traffic::flow::handle(from, b, allow, in, run); };

    Lang en(i18n::Lang::En);
    handle(EXPORTER, v5({V5Rec{v4(192, 168, 1, 5), v4(1, 1, 1, 1)}}));
    EXPECT_EQ(status, "1 packets accepted (last from 10.0.0.1)");
    handle(Ip::v4(v4(10, 0, 0, 9)), v5({V5Rec{}}));
    handle(EXPORTER, {0x00, 0x07, 0, 0});
    handle(EXPORTER, v9(1, {v4_data(300, 1)}));
    EXPECT_EQ(status,
              "2 packets accepted (last from 10.0.0.1) · 1 refused (not in the exporter list: 10.0.0.9)"
              " · 1 data sets waiting for a template · 1 unreadable");
    EXPECT_EQ(fed, std::vector<std::size_t>{1}); // nothing to feed from a datagram without records

    // sFlow from a listed sender goes by the sender, whatever agent the
    // datagram names (a loopback address, an address off the list); an
    // unlisted sender naming a listed agent is still refused.
    Bytes hdr = eth_ipv4_udp(v4(192, 168, 1, 9), v4(9, 9, 9, 9), 5000, 53, 100);
    handle(EXPORTER, sflow(v4(127, 0, 0, 1), {flow_sample(10, {raw_header(114, hdr)})}));
    handle(EXPORTER, sflow(v4(10, 0, 0, 77), {flow_sample(10, {raw_header(114, hdr)})}));
    EXPECT_EQ(run.counts->accepted, 4u);
    EXPECT_EQ(fed, (std::vector<std::size_t>{1, 1, 1}));
    handle(Ip::v4(v4(10, 0, 0, 77)), sflow(v4(10, 0, 0, 1), {flow_sample(10, {raw_header(114, hdr)})}));
    EXPECT_EQ(run.counts->refused, 2u);
    EXPECT_EQ(*run.counts->last_refused, Ip::v4(v4(10, 0, 0, 77)));

    Lang de(i18n::Lang::De);
    handle(EXPORTER, v9(1, {}));
    EXPECT_EQ(status, "5 Pakete angenommen (zuletzt von 10.0.0.1) · 2 abgelehnt (nicht in der Absenderliste: "
                      "10.0.0.77) · 1 Datensätze warten auf Vorlage · 1 unlesbar");
    // Its template comes: the data set that waited is said to be lost, and
    // no longer counted as waiting.
    handle(EXPORTER, v9(1, {set(0, tpl(300, v4_fields()))}));
    EXPECT_EQ(status, "6 Pakete angenommen (zuletzt von 10.0.0.1) · 2 abgelehnt (nicht in der Absenderliste: "
                      "10.0.0.77) · 1 Datensätze verworfen (kamen vor ihrer Vorlage) · 1 unlesbar");
    Lang en2(i18n::Lang::En);
    handle(EXPORTER, v9(1, {v4_data(301, 1)}));
    EXPECT_EQ(status,
              "7 packets accepted (last from 10.0.0.1) · 2 refused (not in the exporter list: 10.0.0.77)"
              " · 1 data sets waiting for a template · 1 data sets dropped (they came before their "
              "template) · 1 unreadable");

    // A receive buffer the system cut short is said in the status.
    run.counts->buffer_asked = 4'000'000;
    run.counts->buffer_given = 212'992;
    EXPECT_EQ(traffic::flow::status_text(*run.counts).substr(std::string_view(status).size()),
              " · receive buffer only 213 KB of 4.0 MB (limited by the system)");
    {
        Lang de2(i18n::Lang::De);
        EXPECT_TRUE(
            traffic::flow::status_text(*run.counts)
                .ends_with(" · 1 unlesbar · Empfangspuffer nur 213 KB statt 4.0 MB (vom System begrenzt)"));
    }
    // Datagrams the kernel dropped on the sockets come before the buffer
    // that most often is why.
    run.counts->lost = 1;
    EXPECT_EQ(traffic::flow::status_text(*run.counts).substr(std::string_view(status).size()),
              " · 1 datagram dropped by the kernel · receive buffer only 213 KB of 4.0 MB (limited by the "
              "system)");
    {
        Lang de2(i18n::Lang::De);
        EXPECT_TRUE(
            traffic::flow::status_text(*run.counts)
                .ends_with(" · 1 unlesbar · 1 Datagramm vom Kernel verworfen · Empfangspuffer nur 213 "
                           "KB statt 4.0 MB (vom System begrenzt)"));
    }
    run.counts->lost = 0;

    // Counters saturate instead of wrapping.
    run.counts->waiting = std::numeric_limits<std::uint64_t>::max();
    handle(EXPORTER, v9(1, {v4_data(300, 1)}));
    EXPECT_EQ(run.counts->waiting, std::numeric_limits<std::uint64_t>::max());

    // An empty exporter list refuses everything.
    Run none;
    std::vector<Ip> empty;
    traffic::flow::handle(EXPORTER, v5({}), empty, in, none);
    EXPECT_EQ(none.counts->refused, 1u);
    EXPECT_EQ(none.counts->accepted, 0u);
}

TEST(FlowCollector, V4MappedSendersAreIpv4)
{
    std::array<std::uint8_t, 16> m{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
    EXPECT_EQ(traffic::flow::unmap(Ip::from_v6(m)), EXPORTER);
    std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
    EXPECT_EQ(traffic::flow::unmap(Ip::from_v6(v6)), Ip::from_v6(v6));
}

} // namespace
