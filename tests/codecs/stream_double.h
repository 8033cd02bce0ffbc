// A stand-in for the extraction side of the two stream objects, with the
// same contract as the real NextByte / RefillInput / FlushOutput:
// - memory mode: a blob is read in place and the output runs on into one
//   destination, bounded by memoryLimit;
// - archive mode: the input is refilled from a source in chunks (2048 bytes
//   unless a test asks for less), decrypted when asked, and every full
//   2048-byte output window is appended to the collected output.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codecs/stream.h"

struct StreamDouble {
  // Archive-mode input and its refill size.
  std::vector<uint8_t> source;
  size_t sourcePos = 0;
  uint32_t chunk = 2048;
  bool decrypt = false;
  // What the decoder asked for.
  uint64_t bytesDelivered = 0;
  uint64_t endReports = 0;  // NextByte calls answered with "no byte"
  uint64_t flushes = 0;
  // Archive-mode output: every flushed window, then the last partial one.
  std::vector<uint8_t> output;
  std::vector<uint32_t> flushSizes;
};
extern StreamDouble Stream;

// Owns the buffers that start-up would allocate (input, output, window).
void StreamBuffersInit();

// Prepares archive mode over `data` (and clears the counters).
void BeginArchive(const std::vector<uint8_t>& data, uint32_t chunk = 2048);
// Appends the last partial window, as the entry extraction does.
void EndArchive();
// Prepares memory mode: blob in place, output into dest[0, capacity).
void BeginMemory(const uint8_t* blob, size_t size, uint8_t* dest, size_t capacity);
void EndMemory();

// Runs Inflate over a stream in memory mode into a destination of exactly
// `capacity` bytes (its own heap block, so a write past it is caught).
struct MemoryResult {
  int result;
  std::vector<uint8_t> out;  // the bytes written, up to writePos
  uint64_t bytesDelivered, endReports;
  size_t consumed;  // bytes taken from the blob, by NextByte or directly
};
MemoryResult InflateInMemory(const std::vector<uint8_t>& stream, size_t capacity);
struct ArchiveResult {
  int result;
  std::vector<uint8_t> out;
  uint64_t bytesDelivered, endReports;
  size_t consumed;  // bytes taken from the source and not left in the buffer
};
ArchiveResult InflateInArchive(const std::vector<uint8_t>& stream, uint32_t chunk = 2048);
