#include "wire/reader.h"

namespace wire {

std::uint16_t Reader::u16()
{
    if (!take(2)) return 0;
    auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32()
{
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[pos_++];
    return v;
}

std::uint64_t Reader::u64()
{
    if (!take(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | data_[pos_++];
    return v;
}

std::string Reader::text(std::size_t n)
{
    auto b = bytes(n);
    return std::string(b.begin(), b.end());
}

Reader Reader::sub(std::size_t n)
{
    if (!take(n)) {
        Reader r;
        r.ok_ = false;
        return r;
    }
    Reader r(data_.subspan(pos_, n));
    pos_ += n;
    return r;
}

void Reader::skip(std::size_t n)
{
    if (take(n)) pos_ += n;
}

void Writer::u16(std::uint16_t v)
{
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
}

void Writer::u64(std::uint64_t v)
{
    for (int s = 56; s >= 0; s -= 8) out_.push_back(static_cast<std::uint8_t>(v >> s));
}

} // namespace wire
