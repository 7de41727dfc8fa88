#pragma once
// The PICT opcode table: for every opcode, how the opcode loop finds the end
// of its data. The one place that knows the sizes; the loop only follows the
// table. Internal to the PICT decoder.

#include <cstdint>

enum class PictSizing : uint8_t {
    Fixed,         // length bytes
    WordCount,     // length bytes, a 16-bit count, then that many bytes
    ByteCount,     // length bytes, an 8-bit count, then that many bytes (text)
    LongCount,     // a 32-bit count, then that many bytes
    ByOpcode,      // opcode >> 7 bytes (2 to 255)
    Region,        // a 16-bit size that counts its own two bytes
    PolyOrRegion,  // the same, traced as a polygon or region passed over
    ColorPattern,  // a colour pattern record, passed over by pixPat
    Bits,          // a bitmap or pixel map record: decoded, and the picture ends
    DirectBits,    // a direct-colour pixel map record: likewise
};

// One row of the opcode table, indexed by opcode 0x00 to 0xA1.
struct PictOpcode {
    const char* name;  // traced as "Opcode: <name>"
    PictSizing sizing;
    int32_t length;           // as the sizing says
    const char* description;  // documents the row, never printed
    bool reserved = false;    // traced by its number instead of its name
};

constexpr int kPictOpcodeCount = 0xA2;
extern const PictOpcode PictOpcodeTable[kPictOpcodeCount];

// The version 2 opcodes above the table that Apple reserved, by range.
struct PictReservedRange {
    uint32_t first, last;
    PictSizing sizing;  // Fixed here means no data
};

constexpr int kPictReservedRangeCount = 6;
extern const PictReservedRange PictReservedRanges[kPictReservedRangeCount];
