// Bounds-checked big-endian reading and writing over byte buffers.
//
// Every protocol parser of the program reads through `wire::Reader`. The first
// read past the end poisons the reader: later reads give 0 (or an empty span)
// and ok() stays false, so a whole header can be read and then checked once.
// Lengths and counts taken from the wire are checked against remaining()
// before they are used; nothing is ever cast onto a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

class Reader {
public:
    Reader() = default;
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    // The small reads and the bounds check behind them are inline: the name
    // and header walks call them per label on the capture thread, the flow
    // collector per field of every record.
    std::uint8_t u8()
    {
        if (!take(1)) return 0;
        return data_[pos_++];
    }
    std::uint16_t u16()
    {
        if (!take(2)) return 0;
        auto v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    std::uint32_t u32()
    {
        if (!take(4)) return 0;
        std::uint32_t v = static_cast<std::uint32_t>(data_[pos_]) << 24 |
                          static_cast<std::uint32_t>(data_[pos_ + 1]) << 16 |
                          static_cast<std::uint32_t>(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    std::uint64_t u64();
    // The next n bytes; an empty span (and a poisoned reader) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n)
    {
        if (!take(n)) return {};
        auto s = data_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    // The next n bytes as text, taken as they are.
    std::string text(std::size_t n);
    // A reader over the next n bytes (a set, a TLV body); this reader moves past them.
    Reader sub(std::size_t n)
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
    // Moves past n bytes.
    void skip(std::size_t n)
    {
        if (take(n)) pos_ += n;
    }

    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
    std::size_t position() const { return pos_; }
    bool empty() const { return remaining() == 0; }
    // The unread bytes, without moving.
    std::span<const std::uint8_t> rest() const
    {
        return ok_ ? data_.subspan(pos_) : std::span<const std::uint8_t>{};
    }

private:
    bool take(std::size_t n)
    {
        if (!ok_ || n > data_.size() - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Big-endian writing into a growing buffer, for the requests we send.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }

    const std::vector<std::uint8_t>& data() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }
    std::size_t size() const { return out_.size(); }

private:
    std::vector<std::uint8_t> out_;
};

} // namespace wire
