#include "codecs/aes.h"

#include "codecs/x86_features.h"
#ifdef TARVOK_X86_FEATURES
#include <immintrin.h>
#endif

AesTablesRecord AesTables;

static inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);  // the x86 family is little-endian
  return v;
}
static inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }
static inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> ((32 - n) & 31)); }
static inline uint8_t Rotl8(uint8_t v, int n) { return static_cast<uint8_t>((v << n) | (v >> (8 - n))); }

// Multiplication by x in the cipher's field, GF(2^8) modulo x^8+x^4+x^3+x+1.
static inline uint8_t Times2(uint8_t v) {
  const uint8_t kReduce = 0x1B;  // x^8 folded back: x^4+x^3+x+1
  return static_cast<uint8_t>((v << 1) ^ ((v & 0x80) ? kReduce : 0));
}

void BuildAesTables() {
  // Powers of the generator 3 run through every non-zero field element, so
  // the inverse of 3^i is 3^(255-i). SubBytes is the inverse followed by
  // the affine map (the byte XOR four of its rotations, XOR 0x63).
  enum : uint32_t { UNITS = 255 };  // the field's non-zero elements
  uint8_t power[UNITS];
  uint8_t v = 1;
  for (uint32_t i = 0; i < UNITS; ++i, v = static_cast<uint8_t>(v ^ Times2(v))) power[i] = v;
  const uint8_t kAffineConstant = 0x63;
  AesTables.sbox[0] = kAffineConstant;  // 0 has no inverse; it maps as 0
  for (uint32_t i = 0; i < UNITS; ++i) {
    uint8_t inv = power[(UNITS - i) % UNITS];
    AesTables.sbox[power[i]] =
        static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ kAffineConstant);
  }
  // MixColumns multiplies row 0's byte into the column as (2, 1, 1, 3).
  for (uint32_t x = 0; x < 256; ++x) {
    uint8_t s = AesTables.sbox[x], s2 = Times2(s);
    uint32_t column =
        s2 | static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(s2 ^ s) << 24;
    for (int row = 0; row < 4; ++row) AesTables.columns[row][x] = Rotl(column, 8 * row);
  }
#ifdef TARVOK_X86_FEATURES
  AesTables.useAesNi = (X86Features() & X86_AES) != 0;
#endif
}

// SubBytes of each byte of a word.
static inline uint32_t SubWord(uint32_t w) {
  const uint8_t* s = AesTables.sbox;
  return s[w & 0xFF] | static_cast<uint32_t>(s[(w >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(s[(w >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(s[w >> 24]) << 24;
}

void AesExpandKey(AesKeyRecord* key, const uint8_t* keyBytes, AesKeyBytes keyLength) {
  const uint32_t nk = keyLength / 4;  // key words: 4, 6 or 8
  key->rounds = nk + 6;
  const uint32_t total = (key->rounds + 1) * AES_BLOCK_WORDS;
  uint32_t* w = key->words;
  for (uint32_t i = 0; i < nk; ++i) w[i] = Load32(keyBytes + 4 * i);
  uint8_t roundConstant = 1;
  // k is i modulo nk, counted rather than divided for.
  for (uint32_t i = nk, k = 0; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (k == 0) {
      // RotWord moves the first byte last: a right rotation of the
      // little-endian word.
      t = SubWord(Rotl(t, 24)) ^ roundConstant;
      roundConstant = Times2(roundConstant);
    } else if (nk > 6 && k == 4) {
      t = SubWord(t);
    }
    if (++k == nk) k = 0;
    w[i] = w[i - nk] ^ t;
  }
}

// The last round has no MixColumns: SubBytes and ShiftRows alone, then
// the last round key. A function of its own: when it shares the rounds'
// function, the compiler keeps the sixteen bytes that both take from the
// state alive across the loop (spilled to the stack), which cost a third
// of the speed at -Oz.
__attribute__((noinline)) static void LastRound(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, const uint32_t* rk,
                                                uint8_t* out) {
  const uint8_t* s = AesTables.sbox;
#define TARVOK_AES_LAST(a, b, c, d)                                 \
  (s[(a)&0xFF] | static_cast<uint32_t>(s[((b) >> 8) & 0xFF]) << 8 | \
   static_cast<uint32_t>(s[((c) >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(s[(d) >> 24]) << 24)
  Store32(out, TARVOK_AES_LAST(c0, c1, c2, c3) ^ rk[0]);
  Store32(out + 4, TARVOK_AES_LAST(c1, c2, c3, c0) ^ rk[1]);
  Store32(out + 8, TARVOK_AES_LAST(c2, c3, c0, c1) ^ rk[2]);
  Store32(out + 12, TARVOK_AES_LAST(c3, c0, c1, c2) ^ rk[3]);
#undef TARVOK_AES_LAST
}

// One block through the tables. Column c of the state is the little-endian
// word of bytes 4c .. 4c+3; ShiftRows takes row r of output column c from
// column c + r, which the table of row r turns into that column's share.
static void EncryptPortable(const AesKeyRecord* key, const uint8_t* in, uint8_t* out) {
  const uint32_t(*t)[256] = AesTables.columns;
  const uint32_t* rk = key->words;
  uint32_t c0 = Load32(in) ^ rk[0], c1 = Load32(in + 4) ^ rk[1];
  uint32_t c2 = Load32(in + 8) ^ rk[2], c3 = Load32(in + 12) ^ rk[3];
#define TARVOK_AES_COLUMN(a, b, c, d) \
  (t[0][(a)&0xFF] ^ t[1][((b) >> 8) & 0xFF] ^ t[2][((c) >> 16) & 0xFF] ^ t[3][(d) >> 24])
  for (uint32_t r = 1; r < key->rounds; ++r) {
    rk += AES_BLOCK_WORDS;
    uint32_t n0 = TARVOK_AES_COLUMN(c0, c1, c2, c3) ^ rk[0];
    uint32_t n1 = TARVOK_AES_COLUMN(c1, c2, c3, c0) ^ rk[1];
    uint32_t n2 = TARVOK_AES_COLUMN(c2, c3, c0, c1) ^ rk[2];
    uint32_t n3 = TARVOK_AES_COLUMN(c3, c0, c1, c2) ^ rk[3];
    c0 = n0, c1 = n1, c2 = n2, c3 = n3;
  }
#undef TARVOK_AES_COLUMN
  LastRound(c0, c1, c2, c3, rk + AES_BLOCK_WORDS, out);
}

#ifdef TARVOK_X86_FEATURES
// Blocks in flight at once: each AESENC waits for the one before it on the
// same block (3 or 4 cycles), and independent blocks fill those cycles.
// i686 has 8 XMM registers: 4 blocks, the round key and room to spare.
#if defined(__x86_64__)
enum : uint32_t { AESNI_LANES = 8 };
#else
enum : uint32_t { AESNI_LANES = 4 };
#endif
static_assert(AESNI_LANES <= 8, "the unroll pragmas below write out up to 8 lanes");

__attribute__((target("aes,sse2"))) TARVOK_XMM_REALIGN static void EncryptAesNi(const AesKeyRecord* key,
                                                                                const uint8_t* in, uint8_t* out,
                                                                                uint32_t count) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(key->words);
  const uint32_t rounds = key->rounds;
  for (; count >= AESNI_LANES;
       count -= AESNI_LANES, in += AESNI_LANES * AES_BLOCK_BYTES, out += AESNI_LANES * AES_BLOCK_BYTES) {
    // The lanes are written out (even at -Oz) so that they stay in registers.
    __m128i x[AESNI_LANES];
    const __m128i k0 = _mm_loadu_si128(rk);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < AESNI_LANES; ++i)
      x[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + i), k0);
    for (uint32_t r = 1; r < rounds; ++r) {
      const __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 8
      for (uint32_t i = 0; i < AESNI_LANES; ++i) x[i] = _mm_aesenc_si128(x[i], k);
    }
    const __m128i kLast = _mm_loadu_si128(rk + rounds);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < AESNI_LANES; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, _mm_aesenclast_si128(x[i], kLast));
  }
  for (; count; --count, in += AES_BLOCK_BYTES, out += AES_BLOCK_BYTES) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(rk));
    for (uint32_t r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, _mm_loadu_si128(rk + r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, _mm_loadu_si128(rk + rounds)));
  }
}
#endif

void AesEncryptBlocks(const AesKeyRecord* key, const uint8_t* in, uint8_t* out, uint32_t count) {
#ifdef TARVOK_X86_FEATURES
  if (AesTables.useAesNi) {
    EncryptAesNi(key, in, out, count);
    return;
  }
#endif
  for (; count; --count, in += AES_BLOCK_BYTES, out += AES_BLOCK_BYTES) EncryptPortable(key, in, out);
}
