// A bounded view of one received report: every read stays inside the bytes
// received, and a byte beyond them reads as 0 (as the unused tail of a
// device's report buffer does).
#pragma once

#include <cstddef>
#include <cstdint>

class ReportBytes {
public:
    ReportBytes(const uint8_t* data, int32_t length)
        : data_(data), size_(data && length > 0 ? static_cast<size_t>(length) : 0)
    {
    }

    size_t size() const { return size_; }
    uint8_t operator[](size_t index) const { return index < size_ ? data_[index] : 0; }

    // Little-endian numbers, widened with their sign.
    int16_t int16At(size_t offset) const
    {
        return static_cast<int16_t>(static_cast<uint16_t>((*this)[offset] | ((*this)[offset + 1] << 8)));
    }
    int32_t int32At(size_t offset) const
    {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>((*this)[offset + i]) << (8 * i);
        return static_cast<int32_t>(v);
    }

    // Copies `count` bytes from `offset` on into `out`; those beyond the data are 0.
    void copyTo(uint8_t* out, size_t count, size_t offset = 0) const
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = (*this)[offset + i];
    }

private:
    const uint8_t* data_;
    size_t size_;
};
