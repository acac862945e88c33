// The 8-byte frame of the logger protocol and its CRC-8/MAXIM checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvex {

inline constexpr std::size_t kFrameSize = 8;
inline constexpr std::size_t kChecksumIndex = kFrameSize - 1;

using Frame = std::array<std::uint8_t, kFrameSize>;

namespace detail {
// Reflected polynomial of x^8 + x^5 + x^4 + 1 (Dallas/Maxim 1-Wire CRC).
inline constexpr std::uint8_t kCrc8MaximPolynomial = 0x8C;

constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned index = 0; index < table.size(); ++index) {
        unsigned crc = index;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ kCrc8MaximPolynomial : crc >> 1;
        table[index] = static_cast<std::uint8_t>(crc);
    }
    return table;
}
}  // namespace detail

inline constexpr std::array<std::uint8_t, 256> kCrc8Table = detail::MakeCrc8Table();

// CRC-8/MAXIM over `length` bytes: initial 0, no final XOR.
constexpr std::uint8_t Crc8(const std::uint8_t *bytes, std::size_t length) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = kCrc8Table[crc ^ bytes[i]];
    return crc;
}

// The checksum that closes a frame: CRC-8 of bytes 0..6.
constexpr std::uint8_t FrameChecksum(const Frame &frame) {
    return Crc8(frame.data(), kChecksumIndex);
}

constexpr bool HasValidChecksum(const Frame &frame) {
    return FrameChecksum(frame) == frame[kChecksumIndex];
}

constexpr void SealFrame(Frame &frame) { frame[kChecksumIndex] = FrameChecksum(frame); }

// Request byte 0: bit 7 set, bits 6-5 clear, bits 4-0 the command number.
inline constexpr std::uint8_t kRequestMarkMask = 0xE0;
inline constexpr std::uint8_t kRequestMark = 0x80;
inline constexpr std::uint8_t kCommandNumberMask = 0x1F;

constexpr std::uint8_t RequestCommandByte(std::uint8_t command) {
    return static_cast<std::uint8_t>((command & kCommandNumberMask) | kRequestMark);
}

constexpr bool IsRequestCommandByte(std::uint8_t byte) { return (byte & kRequestMarkMask) == kRequestMark; }

constexpr std::uint8_t CommandNumber(std::uint8_t commandByte) {
    return static_cast<std::uint8_t>(commandByte & kCommandNumberMask);
}

// The wake-up frame is eight zero bytes; its checksum is valid, so a reply of
// eight zeros passes the checksum and is rejected on its own.
constexpr bool IsAllZero(const Frame &frame) {
    for (const std::uint8_t byte : frame)
        if (byte != 0) return false;
    return true;
}

// Replies whose status bits 7-5 read 001 are reported with result 1.
inline constexpr std::uint8_t kStatusClassMask = 0xE0;
inline constexpr std::uint8_t kStatusClass001 = 0x20;

constexpr bool IsStatusClass001(std::uint8_t status) { return (status & kStatusClassMask) == kStatusClass001; }

static_assert(kCrc8Table[1] == 0x5E && kCrc8Table[7] == 0x83);
static_assert(HasValidChecksum(Frame{}));

}  // namespace korvex
