// The flow-export decoder on arbitrary datagrams: every format by its first
// bytes. Each input is decoded twice by one decoder, so templates that the
// first pass learns are used by the second, and once more through the data
// record reader in both modes with a template of every field type it reads.
#include "traffic/flow.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::span<const std::uint8_t> bytes(data, size);
    traffic::flow::Decoder decoder;
    traffic::flow::Decoded out;
    traffic::Ip exporter = traffic::Ip::v4(0x0A000001);
    (void)decoder.decode(exporter, bytes, out);
    (void)decoder.decode(exporter, bytes, out);

    static const traffic::flow::Field FIELDS[] = {{8, 4},  {12, 4}, {27, 16}, {28, 16},    {7, 2},
                                                  {11, 1}, {4, 1},  {1, 8},   {2, 3},      {85, 4},
                                                  {86, 4}, {23, 4}, {24, 4},  {82, 65535}, {0, 2}};
    std::vector<traffic::flow::Record> records;
    traffic::flow::data_records(FIELDS, bytes, true, records);
    traffic::flow::data_records(FIELDS, bytes, false, records);
    return 0;
}
