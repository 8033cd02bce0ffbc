// Small helpers shared by the builder's parts: little-endian access to byte
// buffers, the refusal type, and file reading.
#pragma once
#include "extract/name_rules.h"
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace mksfx {

using Bytes = std::vector<uint8_t>;

// Any reason to stop. The message names the cause; main prints it on stderr
// and exits with a non-zero code.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p + 4)) << 32 | Get32(p); }
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Append16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Append32(Bytes& b, uint32_t v) {
  Append16(b, v & 0xFFFF);
  Append16(b, v >> 16);
}

// Rounds up to a multiple of a power of two. Callers keep the result in
// 64 bits and check it against the 4 GiB limit themselves.
inline uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// Whole file into memory; throws Failure naming the file.
Bytes ReadWholeFile(const std::string& path);

// Limits of the self-extractors that the builder makes.
enum : uint32_t {
  MAX_NAME_BYTES = NAME_LENGTH_MAX,  // longest entry name the stub extracts
  MAX_ENTRIES = 0xFFFF,              // more needs ZIP64
};

// The largest output file: every offset and size fits a u32.
constexpr uint64_t MAX_OUTPUT_SIZE = 0xFFFFFFFFull;

}  // namespace mksfx
