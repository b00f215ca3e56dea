#pragma once
// What a fitness decoder says of the bytes it was given, and the bounded
// little-endian reader the decoders share.
#include <cstddef>
#include <cstdint>

namespace kx {

enum class FitnessDecode : std::uint8_t {
    Ok,
    Truncated,   // a field the flags announce runs past the end; the fields before it are filled
    ExtraBytes,  // every announced field is filled, and bytes are left after the last one
    Invalid,     // the bytes are whole but their content cannot be (wrong opcode, minimum above maximum)
};

// Reads fields in order from `data[0..length)`; once a field does not fit,
// nothing more is read and `ok()` stays false.
class FitnessBytes {
public:
    FitnessBytes(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    // True when the next `count` bytes are there; false (and stays false) otherwise.
    bool has(std::size_t count) {
        if (ok_ && count > length_ - at_) ok_ = false;
        return ok_;
    }
    bool ok() const { return ok_; }
    std::size_t remaining() const { return ok_ ? length_ - at_ : 0; }
    // Ok, Truncated or ExtraBytes, as the reading went.
    FitnessDecode status() const {
        if (!ok_) return FitnessDecode::Truncated;
        return at_ == length_ ? FitnessDecode::Ok : FitnessDecode::ExtraBytes;
    }

    // Each of these reads only after has() granted its bytes.
    std::uint8_t u8() { return data_[at_++]; }
    std::uint16_t u16() {
        const std::uint16_t v = static_cast<std::uint16_t>(data_[at_] | (data_[at_ + 1] << 8));
        at_ += 2;
        return v;
    }
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u24() {
        const std::uint32_t v =
            data_[at_] | (data_[at_ + 1] << 8) | (static_cast<std::uint32_t>(data_[at_ + 2]) << 16);
        at_ += 3;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    void skip(std::size_t count) { at_ += count; }

private:
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

}  // namespace kx
