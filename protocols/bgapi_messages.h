#pragma once
// The BGAPI message table: one row per message of the published protocol,
// version 1 (105 commands, their 105 responses in the same order, 35 events),
// each with its header as sent, its packed parameter types and its handler.
// Rows and their names come from protocols/bgapi_messages.tsv, turned into
// protocols/bgapi_message_rows.inc at build time.
#include <array>
#include <cstddef>
#include <cstdint>

#include "protocols/bgapi.h"

namespace kx {

// Parameter type codes, 4 bits each; the first parameter in the lowest bits.
enum BgapiType : std::uint8_t {
    BgapiU8 = 2,
    BgapiI8 = 3,
    BgapiU16 = 4,
    BgapiI16 = 5,
    BgapiU32 = 6,
    BgapiI32 = 7,
    BgapiByteArray = 8,
    BgapiString = 9,
    BgapiAddress = 10,
    BgapiLongByteArray = 11,
};

// Bytes a parameter takes in the fixed part (an array: its length bytes only).
constexpr std::size_t bgapiEncodedSize(std::uint32_t code) {
    switch (code) {
        case BgapiU8:
        case BgapiI8:
        case BgapiByteArray:
        case BgapiString:
            return 1;
        case BgapiU16:
        case BgapiI16:
        case BgapiLongByteArray:
            return 2;
        case BgapiU32:
        case BgapiI32:
            return 4;
        case BgapiAddress:
            return 6;
        default:
            return 0;
    }
}

// The sender's buffer: header and the fixed part of any command (the table
// checks that every command fits).
inline constexpr std::size_t kBgapiSendBufferSize = 64;

struct BgapiMessageDef {
    std::uint8_t header[4];  // as sent for a command: 00/80, fixed length, class, id
    std::uint32_t parameterTypes;
    BgapiHandler handler;
};

inline constexpr int kBgapiMessageCount = 245;
inline constexpr int kBgapiClassCount = 10;

// Row numbers by kind and published name: kCommandGapDiscover, kResponseGapDiscover, kEventGapScanResponse...
#define KX_BGAPI_ROW(row, kind, name, h0, h1, h2, h3, types) \
    inline constexpr std::uint8_t k##kind##name = row;
#include "protocols/bgapi_message_rows.inc"
#undef KX_BGAPI_ROW

extern const std::array<BgapiMessageDef, kBgapiMessageCount> bgapiMessages;

// The receiver's lookup: a class's response (or event) rows by message id.
inline constexpr int kBgapiMaxIdsPerClass = 32;
inline constexpr std::uint8_t kNoRow = 0xFF;
struct BgapiClassRows {
    std::uint8_t count;                       // ids 0..count-1 are listed
    std::uint8_t rows[kBgapiMaxIdsPerClass];  // kNoRow where no message has the id
};
extern const std::array<BgapiClassRows, kBgapiClassCount> responseClasses;
extern const std::array<BgapiClassRows, kBgapiClassCount> eventClasses;

}  // namespace kx
