// CRC-32 of the ZIP format: reflected, polynomial 0xEDB88320. Callers preset
// CrcRegister to 0xFFFFFFFF, feed bytes through CrcUpdate and complement the
// register to get the result. One computation runs at a time.
#pragma once
#include <stdint.h>

// The byte-at-a-time table, filled by BuildCrcTable.
extern uint32_t Crc32Table[256];
// The running register, shared by every CRC user.
extern uint32_t CrcRegister;

// Extra tables that let CrcUpdate take CRC_SLICE_BYTES bytes per step (row r
// advances a byte through r + 1 further zero bytes), and whether the
// processor's carry-less multiplication is used for long runs. Filled by
// BuildCrcTable; zero-filled data until then (15 KiB that the stub's file
// does not carry).
enum : uint32_t { CRC_SLICE_BYTES = 16 };
struct CrcSpeedRecord {
  int useClmul;
  uint32_t rows[CRC_SLICE_BYTES - 1][256];
};
extern CrcSpeedRecord CrcSpeed;

// Fills the tables (once, at start-up, before any CRC is taken).
void BuildCrcTable();

// One byte through a register: (reg >> 8) ^ Crc32Table[(reg ^ byte) & 0xFF].
inline uint32_t CrcStep(uint32_t reg, uint8_t byte) { return (reg >> 8) ^ Crc32Table[(reg ^ byte) & 0xFF]; }

// Runs CrcRegister through count bytes, in order. A count of 0 changes nothing.
void CrcUpdate(const uint8_t* data, uint32_t count);
