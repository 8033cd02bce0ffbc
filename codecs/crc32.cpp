#include "codecs/crc32.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define TARVOK_CRC_CLMUL 1
#endif

uint32_t Crc32Table[256];
uint32_t CrcRegister;
CrcSpeedRecord CrcSpeed;

static inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);  // the x86 family is little-endian
  return v;
}

#ifdef TARVOK_CRC_CLMUL
// Carry-less multiplication needs both the instruction and an operating
// system that saves the XMM registers; XSAVE enabled by the system (and XMM
// state enabled in XCR0) is taken as proof of the latter.
static int ClmulUsable() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  const unsigned kPclmul = 1u << 1, kOsxsave = 1u << 27, kSse2 = 1u << 26;
  if ((c & (kPclmul | kOsxsave)) != (kPclmul | kOsxsave) || !(d & kSse2)) return 0;
  unsigned lo, hi;
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
  return (lo & 2) != 0;
}
#endif

void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = 0, bits = i;
    for (int k = 0; k < 8; ++k, bits >>= 1) v = ((v ^ bits) & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    Crc32Table[i] = v;
  }
  // Row r: the contribution of a byte followed by r + 1 zero bytes.
  const uint32_t* prev = Crc32Table;
  for (uint32_t r = 0; r < CRC_SLICE_BYTES - 1; ++r) {
    for (int i = 0; i < 256; ++i) CrcSpeed.rows[r][i] = (prev[i] >> 8) ^ Crc32Table[prev[i] & 0xFF];
    prev = CrcSpeed.rows[r];
  }
#ifdef TARVOK_CRC_CLMUL
  CrcSpeed.useClmul = ClmulUsable();
#endif
}

// The contribution of the four bytes of v followed by `after` zero bytes
// (after >= 1; the table of 0 is Crc32Table, outside the rows).
static inline uint32_t CrcWord(uint32_t v, uint32_t after) {
  const uint32_t(*t)[256] = CrcSpeed.rows;
  return t[after + 2][v & 0xFF] ^ t[after + 1][(v >> 8) & 0xFF] ^ t[after][(v >> 16) & 0xFF] ^ t[after - 1][v >> 24];
}

// A slice at a time: the register meets the slice's first four bytes, and
// every byte's contribution through the rest of the slice comes from its
// row. The table lookups of one slice do not wait on each other.
static uint32_t CrcSlice(uint32_t crc, const uint8_t* p, uint32_t n) {
  static_assert(CRC_SLICE_BYTES == 16, "one slice is the four words below");
  for (; n >= CRC_SLICE_BYTES; n -= CRC_SLICE_BYTES, p += CRC_SLICE_BYTES) {
    const uint32_t d = Load32(p + 12);
    crc = CrcWord(Load32(p) ^ crc, 12) ^ CrcWord(Load32(p + 4), 8) ^ CrcWord(Load32(p + 8), 4) ^
          CrcSpeed.rows[2][d & 0xFF] ^ CrcSpeed.rows[1][(d >> 8) & 0xFF] ^ CrcSpeed.rows[0][(d >> 16) & 0xFF] ^
          Crc32Table[d >> 24];
  }
  for (; n; --n) crc = CrcStep(crc, *p++);
  return crc;
}

#ifdef TARVOK_CRC_CLMUL
#if defined(__i386__)
#define TARVOK_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TARVOK_REALIGN
#endif

// Folds blocks of 64 bytes (at least one) into four 128-bit lanes with
// carry-less multiplication, reduces the lanes to one, and finishes with the
// table over those 16 bytes: they leave the register exactly as the whole
// run would have.
__attribute__((target("pclmul,sse2"))) TARVOK_REALIGN static uint32_t CrcFold(uint32_t crc, const uint8_t* p,
                                                                              uint32_t blocks) {
  // x^(512+32) and x^(512-32) mod P (fold by 64 bytes); x^(128+32) and
  // x^(128-32) mod P (fold by 16 bytes); bit-reflected, shifted left by one.
  const __m128i k512 = _mm_set_epi32(0x1, static_cast<int>(0xc6e41596u), 0x1, 0x54442bd4);
  const __m128i k128 = _mm_set_epi32(0x0, static_cast<int>(0xccaa009eu), 0x1, 0x751997d0);
  __m128i x0 =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
#define TARVOK_FOLD(x, k, data) \
  x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data)
  while (--blocks) {
    p += 64;
    TARVOK_FOLD(x0, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    TARVOK_FOLD(x1, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    TARVOK_FOLD(x2, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    TARVOK_FOLD(x3, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
  }
  TARVOK_FOLD(x0, k128, x1);
  TARVOK_FOLD(x0, k128, x2);
  TARVOK_FOLD(x0, k128, x3);
#undef TARVOK_FOLD
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x0);
  return CrcSlice(0, rest, 16);
}
#endif

void CrcUpdate(const uint8_t* data, uint32_t count) {
  uint32_t crc = CrcRegister;
#ifdef TARVOK_CRC_CLMUL
  if (count >= 128 && CrcSpeed.useClmul) {
    uint32_t blocks = count / 64;
    crc = CrcFold(crc, data, blocks);
    data += blocks * 64;
    count -= blocks * 64;
  }
#endif
  CrcRegister = CrcSlice(crc, data, count);
}
