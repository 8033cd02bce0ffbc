// The two ways the program feeds a decoder, for the codec tests:
// - memory: the codecs' own memory source over a blob, read in place, and
//   memory sink over one destination (codecs/memory_streams.h), as the
//   packed resources are unpacked;
// - archive: a stand-in for the extraction core's entry source and sink,
//   with the same contract: the input comes in chunks (2048 bytes unless a
//   test asks for less) copied into one reused buffer and decrypted when
//   asked, and every piece pushed is appended to the collected output.
// Both count what the decoder asked of its source and what it pushed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "codecs/codec.h"

struct StreamDouble {
  // Archive input and its refill size.
  std::vector<uint8_t> source;
  size_t sourcePos = 0;
  uint32_t chunk = 2048;
  bool decrypt = false;
  // What the decoder asked for, in either mode.
  uint64_t bytesDelivered = 0;  // bytes handed out by the pulls
  uint64_t endReports = 0;      // pulls answered with "no more input"
  // What it pushed, in either mode: the size of every piece; archive
  // output, every piece in order.
  std::vector<uint32_t> pushSizes;
  std::vector<uint8_t> output;
};
extern StreamDouble Stream;

// The window that start-up would allocate, owned here.
void StreamBuffersInit();

// The archive source and sink over `data` (the counters cleared, no
// decryption until Stream.decrypt is set).
ByteSource* ArchiveSource(const std::vector<uint8_t>& data, uint32_t chunk = 2048);
ByteSink* ArchiveSink();

// Runs Inflate over a stream from a memory source into a memory sink of
// exactly `capacity` bytes (its own heap block, so a write past it is
// caught).
struct MemoryResult {
  CodecResult result;
  std::vector<uint8_t> out;  // the bytes the destination received
  uint64_t bytesDelivered, endReports;
  size_t consumed;  // bytes of the blob that the decoder fetched
};
MemoryResult InflateInMemory(const std::vector<uint8_t>& stream, size_t capacity);
struct ArchiveResult {
  CodecResult result;
  std::vector<uint8_t> out;
  uint64_t bytesDelivered, endReports;
  size_t consumed;  // bytes taken from the source and not left in its chunk
};
ArchiveResult InflateInArchive(const std::vector<uint8_t>& stream, uint32_t chunk = 2048);
