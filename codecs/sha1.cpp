#include "codecs/sha1.h"

#include "codecs/x86_features.h"
#ifdef TARVOK_X86_FEATURES
#include <immintrin.h>
#endif

Sha1SpeedRecord Sha1Speed;

// SHA-1 reads and writes its words most significant byte first.
static inline uint32_t LoadBig32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
static inline void StoreBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
static inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

static void StoreState(uint8_t* out, const uint32_t state[SHA1_STATE_WORDS]) {
  for (uint32_t i = 0; i < SHA1_STATE_WORDS; ++i) StoreBig32(out + 4 * i, state[i]);
}

void ChooseSha1Code() {
#ifdef TARVOK_X86_FEATURES
  // PSHUFB puts the message words in the order the SHA instructions take.
  const uint32_t kNeeded = X86_SHA | X86_SSSE3;
  Sha1Speed.useShaNi = (X86Features() & kNeeded) == kNeeded;
#endif
}

// The round constants of the four groups of 20 rounds.
enum : uint32_t { SHA1_K0 = 0x5A827999, SHA1_K1 = 0x6ED9EBA1, SHA1_K2 = 0x8F1BBCDC, SHA1_K3 = 0xCA62C1D6 };

// The portable compression: each group of 20 rounds is one loop over five
// rounds written out, the five working variables renamed from one round to
// the next instead of moved. Words 16 to 19 of the message schedule come
// first; from then on each round makes the word of the round 20 ahead, so
// that the schedule's chain (each word waits on the one three before it,
// through memory) runs beside the rounds instead of holding them up.
static void BlocksPortable(uint32_t state[SHA1_STATE_WORDS], const uint8_t* data, uint32_t blocks) {
  enum : uint32_t { ROUNDS = 80, GROUP_ROUNDS = 20, UNROLLED = 5, MESSAGE_WORDS = SHA1_BLOCK_BYTES / 4 };
  static_assert(ROUNDS == 4 * GROUP_ROUNDS && GROUP_ROUNDS % UNROLLED == 0, "four groups of whole loops");
  static_assert(MESSAGE_WORDS <= GROUP_ROUNDS, "the first group's words are all made before it");
  for (; blocks; --blocks, data += SHA1_BLOCK_BYTES) {
    uint32_t w[ROUNDS];
    for (uint32_t t = 0; t < MESSAGE_WORDS; ++t) w[t] = LoadBig32(data + 4 * t);
#define TARVOK_SHA1_NEXT_WORD(p) Rotl((p)[-3] ^ (p)[-8] ^ (p)[-14] ^ (p)[-16], 1)
    for (uint32_t t = MESSAGE_WORDS; t < GROUP_ROUNDS; ++t) w[t] = TARVOK_SHA1_NEXT_WORD(w + t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    uint32_t* wt = w;
#define TARVOK_SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define TARVOK_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define TARVOK_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define TARVOK_SHA1_ROUND(j, f, k, a, b, c, d, e)                                    \
  if (make) wt[(j) + GROUP_ROUNDS] = TARVOK_SHA1_NEXT_WORD(wt + (j) + GROUP_ROUNDS); \
  (e) += Rotl(a, 5) + f(b, c, d) + (k) + wt[j];                                      \
  (b) = Rotl(b, 30)
#define TARVOK_SHA1_GROUP(f, k, makeWords)                                 \
  for (uint32_t i = 0; i < GROUP_ROUNDS / UNROLLED; ++i, wt += UNROLLED) { \
    const bool make = makeWords;                                           \
    TARVOK_SHA1_ROUND(0, f, k, a, b, c, d, e);                             \
    TARVOK_SHA1_ROUND(1, f, k, e, a, b, c, d);                             \
    TARVOK_SHA1_ROUND(2, f, k, d, e, a, b, c);                             \
    TARVOK_SHA1_ROUND(3, f, k, c, d, e, a, b);                             \
    TARVOK_SHA1_ROUND(4, f, k, b, c, d, e, a);                             \
  }
    TARVOK_SHA1_GROUP(TARVOK_SHA1_CH, SHA1_K0, true)
    TARVOK_SHA1_GROUP(TARVOK_SHA1_PARITY, SHA1_K1, true)
    TARVOK_SHA1_GROUP(TARVOK_SHA1_MAJ, SHA1_K2, true)
    TARVOK_SHA1_GROUP(TARVOK_SHA1_PARITY, SHA1_K3, false)
#undef TARVOK_SHA1_GROUP
#undef TARVOK_SHA1_ROUND
#undef TARVOK_SHA1_MAJ
#undef TARVOK_SHA1_PARITY
#undef TARVOK_SHA1_CH
#undef TARVOK_SHA1_NEXT_WORD
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#ifdef TARVOK_X86_FEATURES
// The SHA instructions: SHA1RNDS4 runs four rounds on A..D held in one
// register (A in the top lane) with E folded into the message words by
// SHA1NEXTE; SHA1MSG1, a XOR and SHA1MSG2 make the next four message words
// from the four groups before. Group i (rounds 4i .. 4i+3) uses the round
// function of i / 5. The message words are in the same lane order as
// A..D: word 0 in the top lane.
#define TARVOK_SHA_NI __attribute__((target("sha,ssse3,sse2")))

// Lane-wise 32-bit addition (PADDD), written with the compiler's vector
// type: clang-tidy's portability-simd-intrinsics reports _mm_add_epi32,
// without a place that a NOLINT could name.
typedef uint32_t LaneWords __attribute__((vector_size(16)));
TARVOK_SHA_NI __attribute__((always_inline)) inline __m128i AddLanes(__m128i a, __m128i b) {
  return (__m128i)((LaneWords)a + (LaneWords)b);
}

// One block: abcd and e (E in the top lane, the other lanes zero) in and
// out, the 16 message words in w0..w3.
TARVOK_SHA_NI __attribute__((always_inline)) inline void ShaNiBlock(__m128i& abcd, __m128i& e0, __m128i w0, __m128i w1,
                                                                    __m128i w2, __m128i w3) {
  const __m128i abcdSaved = abcd, eSaved = e0;
  __m128i e = AddLanes(e0, w0), prev;
  // One group, then E for the next from A of this one and its words.
#define TARVOK_SHA1_GROUP(f, next)        \
  prev = abcd;                            \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f); \
  e = _mm_sha1nexte_epu32(prev, next)
  // Words of group j from those of groups j-4 (held in x, replaced), j-3,
  // j-2 and j-1, followed by group j-1.
#define TARVOK_SHA1_STEP(f, x, y, z, u)                                  \
  x = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(x, y), z), u); \
  TARVOK_SHA1_GROUP(f, x)
  TARVOK_SHA1_GROUP(0, w1);
  TARVOK_SHA1_GROUP(0, w2);
  TARVOK_SHA1_GROUP(0, w3);
  TARVOK_SHA1_STEP(0, w0, w1, w2, w3);  // group 3
  TARVOK_SHA1_STEP(0, w1, w2, w3, w0);
  TARVOK_SHA1_STEP(1, w2, w3, w0, w1);  // group 5
  TARVOK_SHA1_STEP(1, w3, w0, w1, w2);
  TARVOK_SHA1_STEP(1, w0, w1, w2, w3);
  TARVOK_SHA1_STEP(1, w1, w2, w3, w0);
  TARVOK_SHA1_STEP(1, w2, w3, w0, w1);
  TARVOK_SHA1_STEP(2, w3, w0, w1, w2);  // group 10
  TARVOK_SHA1_STEP(2, w0, w1, w2, w3);
  TARVOK_SHA1_STEP(2, w1, w2, w3, w0);
  TARVOK_SHA1_STEP(2, w2, w3, w0, w1);
  TARVOK_SHA1_STEP(2, w3, w0, w1, w2);
  TARVOK_SHA1_STEP(3, w0, w1, w2, w3);  // group 15
  TARVOK_SHA1_STEP(3, w1, w2, w3, w0);
  TARVOK_SHA1_STEP(3, w2, w3, w0, w1);
  TARVOK_SHA1_STEP(3, w3, w0, w1, w2);  // group 18
#undef TARVOK_SHA1_STEP
  // Group 19, then the new E: A of group 18 turned into E, plus the old E.
  TARVOK_SHA1_GROUP(3, eSaved);
#undef TARVOK_SHA1_GROUP
  e0 = e;
  abcd = AddLanes(abcd, abcdSaved);
}

// A state in the registers' order and back.
static const int kReverseWords = 0x1B;
TARVOK_SHA_NI __attribute__((always_inline)) inline void LoadShaNiState(const uint32_t state[SHA1_STATE_WORDS],
                                                                        __m128i& abcd, __m128i& e) {
  abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), kReverseWords);
  e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
}
TARVOK_SHA_NI __attribute__((always_inline)) inline void StoreShaNiState(uint32_t state[SHA1_STATE_WORDS], __m128i abcd,
                                                                         __m128i e) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, kReverseWords));
  state[4] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(e, 12)));
}

TARVOK_SHA_NI TARVOK_XMM_REALIGN static void BlocksShaNi(uint32_t state[SHA1_STATE_WORDS], const uint8_t* data,
                                                         uint32_t blocks) {
  // Reverses the 16 bytes: big-endian words, the first in the top lane.
  const __m128i kReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd, e;
  LoadShaNiState(state, abcd, e);
  for (; blocks; --blocks, data += SHA1_BLOCK_BYTES) {
    const __m128i* m = reinterpret_cast<const __m128i*>(data);
    ShaNiBlock(abcd, e, _mm_shuffle_epi8(_mm_loadu_si128(m), kReverse),
               _mm_shuffle_epi8(_mm_loadu_si128(m + 1), kReverse), _mm_shuffle_epi8(_mm_loadu_si128(m + 2), kReverse),
               _mm_shuffle_epi8(_mm_loadu_si128(m + 3), kReverse));
  }
  StoreShaNiState(state, abcd, e);
}

// One PBKDF2 round's block (words 8 to 15 fixed) as a function of its own:
// written out four times in the rounds below, the block took 1.4 KiB more
// of the i686 stub, for key derivations 12% faster (173 against 196 us for
// AES-256 here).
TARVOK_SHA_NI __attribute__((noinline)) static void ShaNiBlockCall(__m128i& abcd, __m128i& e, __m128i w0, __m128i w1) {
  const __m128i kZero = _mm_setzero_si128();
  enum : uint32_t { ROUND_MESSAGE_BITS = (SHA1_BLOCK_BYTES + SHA1_DIGEST_BYTES) * 8 };
  ShaNiBlock(abcd, e, w0, w1, kZero, _mm_set_epi32(0, 0, 0, ROUND_MESSAGE_BITS));
}

// PBKDF2's rounds after the first for two output blocks side by side, all
// in registers: a round's message is the last round's 20 bytes with fixed
// padding, and those 20 bytes come out of a compression already in the
// order the next one takes its words (A..D, then E in the top lane). The
// two lanes' chains of SHA1RNDS4 do not wait on each other, and the
// processor overlaps them. u holds each lane's first round's result, sum
// the XOR of all of them (words in SHA-1's order, sum in and out).
TARVOK_SHA_NI TARVOK_XMM_REALIGN static void Pbkdf2RoundsShaNi(const HmacSha1KeyRecord* key,
                                                               const uint32_t u[2][SHA1_STATE_WORDS],
                                                               uint32_t sum[2][SHA1_STATE_WORDS], uint32_t rounds) {
  // Word 5 is the padding's first bit (words 6 to 14 are zero, word 15
  // the message's length).
  const __m128i kPad = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
  __m128i innerAbcd, innerE, outerAbcd, outerE, abcd0, e0, abcd1, e1, sumAbcd0, sumE0, sumAbcd1, sumE1;
  LoadShaNiState(key->inner, innerAbcd, innerE);
  LoadShaNiState(key->outer, outerAbcd, outerE);
  LoadShaNiState(u[0], abcd0, e0);
  LoadShaNiState(u[1], abcd1, e1);
  LoadShaNiState(sum[0], sumAbcd0, sumE0);
  LoadShaNiState(sum[1], sumAbcd1, sumE1);
  for (; rounds; --rounds) {
    __m128i a0 = innerAbcd, f0 = innerE, a1 = innerAbcd, f1 = innerE;
    ShaNiBlockCall(a0, f0, abcd0, _mm_or_si128(e0, kPad));
    ShaNiBlockCall(a1, f1, abcd1, _mm_or_si128(e1, kPad));
    abcd0 = outerAbcd, e0 = outerE, abcd1 = outerAbcd, e1 = outerE;
    ShaNiBlockCall(abcd0, e0, a0, _mm_or_si128(f0, kPad));
    ShaNiBlockCall(abcd1, e1, a1, _mm_or_si128(f1, kPad));
    sumAbcd0 = _mm_xor_si128(sumAbcd0, abcd0);
    sumE0 = _mm_xor_si128(sumE0, e0);
    sumAbcd1 = _mm_xor_si128(sumAbcd1, abcd1);
    sumE1 = _mm_xor_si128(sumE1, e1);
  }
  StoreShaNiState(sum[0], sumAbcd0, sumE0);
  StoreShaNiState(sum[1], sumAbcd1, sumE1);
}
#endif

void Sha1Blocks(uint32_t state[SHA1_STATE_WORDS], const uint8_t* data, uint32_t blocks) {
#ifdef TARVOK_X86_FEATURES
  if (Sha1Speed.useShaNi) {
    BlocksShaNi(state, data, blocks);
    return;
  }
#endif
  BlocksPortable(state, data, blocks);
}

void Sha1Begin(Sha1Record* h) {
  h->state[0] = 0x67452301;
  h->state[1] = 0xEFCDAB89;
  h->state[2] = 0x98BADCFE;
  h->state[3] = 0x10325476;
  h->state[4] = 0xC3D2E1F0;
  h->fill = 0;
  h->length = 0;
}

void Sha1Update(Sha1Record* h, const uint8_t* data, uint32_t count) {
  if (!count) return;
  h->length += count;
  if (h->fill) {
    uint32_t take = SHA1_BLOCK_BYTES - h->fill;
    if (take > count) take = count;
    __builtin_memcpy(h->block + h->fill, data, take);
    h->fill += take;
    data += take;
    count -= take;
    if (h->fill < SHA1_BLOCK_BYTES) return;
    Sha1Blocks(h->state, h->block, 1);
    h->fill = 0;
  }
  const uint32_t whole = count / SHA1_BLOCK_BYTES;
  if (whole) Sha1Blocks(h->state, data, whole);
  h->fill = count % SHA1_BLOCK_BYTES;
  if (h->fill) __builtin_memcpy(h->block, data + whole * SHA1_BLOCK_BYTES, h->fill);
}

void Sha1End(Sha1Record* h, uint8_t digest[SHA1_DIGEST_BYTES]) {
  // 0x80, zeros, then the length in bits in the last 8 bytes of a block:
  // one block more when fewer than 9 bytes are left in this one.
  enum : uint32_t { LENGTH_BYTES = 8, LENGTH_AT = SHA1_BLOCK_BYTES - LENGTH_BYTES };
  const uint64_t bits = h->length * 8;
  uint32_t at = h->fill;
  h->block[at++] = 0x80;
  if (at > LENGTH_AT) {
    __builtin_memset(h->block + at, 0, SHA1_BLOCK_BYTES - at);
    Sha1Blocks(h->state, h->block, 1);
    at = 0;
  }
  __builtin_memset(h->block + at, 0, LENGTH_AT - at);
  StoreBig32(h->block + LENGTH_AT, static_cast<uint32_t>(bits >> 32));
  StoreBig32(h->block + LENGTH_AT + 4, static_cast<uint32_t>(bits));
  Sha1Blocks(h->state, h->block, 1);
  StoreState(digest, h->state);
}

void HmacSha1SetKey(HmacSha1KeyRecord* key, const uint8_t* keyBytes, uint32_t keyLength) {
  const uint8_t kInnerPad = 0x36, kOuterPad = 0x5C;
  Sha1Record h;
  uint8_t padded[SHA1_BLOCK_BYTES] = {};
  if (keyLength > SHA1_BLOCK_BYTES) {
    Sha1Begin(&h);
    Sha1Update(&h, keyBytes, keyLength);
    Sha1End(&h, padded);
  } else if (keyLength) {
    __builtin_memcpy(padded, keyBytes, keyLength);
  }
  for (uint32_t i = 0; i < SHA1_BLOCK_BYTES; ++i) padded[i] ^= kInnerPad;
  Sha1Begin(&h);
  Sha1Blocks(h.state, padded, 1);
  __builtin_memcpy(key->inner, h.state, sizeof key->inner);
  for (uint32_t i = 0; i < SHA1_BLOCK_BYTES; ++i) padded[i] ^= kInnerPad ^ kOuterPad;
  Sha1Begin(&h);
  Sha1Blocks(h.state, padded, 1);
  __builtin_memcpy(key->outer, h.state, sizeof key->outer);
}

void HmacSha1Begin(Sha1Record* h, const HmacSha1KeyRecord* key) {
  __builtin_memcpy(h->state, key->inner, sizeof h->state);
  h->fill = 0;
  h->length = SHA1_BLOCK_BYTES;  // the inner padded key, compressed already
}

void HmacSha1End(Sha1Record* h, const HmacSha1KeyRecord* key, uint8_t mac[SHA1_DIGEST_BYTES]) {
  uint8_t inner[SHA1_DIGEST_BYTES];
  Sha1End(h, inner);
  __builtin_memcpy(h->state, key->outer, sizeof h->state);
  h->fill = 0;
  h->length = SHA1_BLOCK_BYTES;
  Sha1Update(h, inner, SHA1_DIGEST_BYTES);
  Sha1End(h, mac);
}

void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength,
                    uint32_t iterations, uint8_t* out, uint32_t outLength) {
  HmacSha1KeyRecord key;
  HmacSha1SetKey(&key, password, passwordLength);
  // Up to PBKDF2_LANES output blocks are derived side by side, round by
  // round: their compressions do not wait on each other, so the processor
  // overlaps them (a compression is one long chain of dependent steps).
  // Zip AES-256 takes 66 bytes: four blocks.
  enum : uint32_t { PBKDF2_LANES = 4 };
  // The block of every round after the first: the previous round's 20
  // bytes, then SHA-1's padding for a message of one key block plus 20
  // bytes, laid out once per lane.
  enum : uint32_t { ROUND_MESSAGE_BITS = (SHA1_BLOCK_BYTES + SHA1_DIGEST_BYTES) * 8 };
  uint8_t round[PBKDF2_LANES][SHA1_BLOCK_BYTES] = {};
  for (uint32_t lane = 0; lane < PBKDF2_LANES; ++lane) {
    round[lane][SHA1_DIGEST_BYTES] = 0x80;
    StoreBig32(round[lane] + SHA1_BLOCK_BYTES - 4, ROUND_MESSAGE_BITS);
  }
  const uint32_t blocks = (outLength + SHA1_DIGEST_BYTES - 1) / SHA1_DIGEST_BYTES;
  for (uint32_t done = 0; done < blocks;) {
    uint32_t lanes = blocks - done;
    if (lanes > PBKDF2_LANES) lanes = PBKDF2_LANES;
    uint32_t sum[PBKDF2_LANES][SHA1_STATE_WORDS];
    // The first round: the salt followed by the block's index.
    for (uint32_t lane = 0; lane < lanes; ++lane) {
      uint8_t indexBytes[4];
      StoreBig32(indexBytes, done + lane + 1);  // blocks count from 1
      Sha1Record h;
      HmacSha1Begin(&h, &key);
      Sha1Update(&h, salt, saltLength);
      Sha1Update(&h, indexBytes, sizeof indexBytes);
      HmacSha1End(&h, &key, round[lane]);
      for (uint32_t i = 0; i < SHA1_STATE_WORDS; ++i) sum[lane][i] = LoadBig32(round[lane] + 4 * i);
    }
#ifdef TARVOK_X86_FEATURES
    if (Sha1Speed.useShaNi) {
      // Lanes two at a time; an odd last lane runs beside a copy of itself.
      for (uint32_t lane = 0; lane < lanes; lane += 2) {
        const uint32_t other = lane + 1 < lanes ? lane + 1 : lane;
        uint32_t u[2][SHA1_STATE_WORDS], pair[2][SHA1_STATE_WORDS];
        __builtin_memcpy(u[0], sum[lane], sizeof u[0]);
        __builtin_memcpy(u[1], sum[other], sizeof u[1]);
        __builtin_memcpy(pair, u, sizeof pair);
        if (iterations > 1) Pbkdf2RoundsShaNi(&key, u, pair, iterations - 1);
        __builtin_memcpy(sum[lane], pair[0], sizeof sum[lane]);
        __builtin_memcpy(sum[other], pair[1], sizeof sum[other]);
      }
    } else
#endif
    {
      for (uint32_t r = 1; r < iterations; ++r) {
        uint32_t state[PBKDF2_LANES][SHA1_STATE_WORDS];
        for (uint32_t lane = 0; lane < lanes; ++lane) {
          __builtin_memcpy(state[lane], key.inner, sizeof state[lane]);
          Sha1Blocks(state[lane], round[lane], 1);
        }
        for (uint32_t lane = 0; lane < lanes; ++lane) {
          StoreState(round[lane], state[lane]);
          __builtin_memcpy(state[lane], key.outer, sizeof state[lane]);
          Sha1Blocks(state[lane], round[lane], 1);
        }
        for (uint32_t lane = 0; lane < lanes; ++lane) {
          StoreState(round[lane], state[lane]);
          for (uint32_t i = 0; i < SHA1_STATE_WORDS; ++i) sum[lane][i] ^= state[lane][i];
        }
      }
    }
    for (uint32_t lane = 0; lane < lanes; ++lane) {
      uint8_t derived[SHA1_DIGEST_BYTES];
      StoreState(derived, sum[lane]);
      const uint32_t take = outLength < SHA1_DIGEST_BYTES ? outLength : SHA1_DIGEST_BYTES;
      __builtin_memcpy(out, derived, take);
      out += take;
      outLength -= take;
    }
    done += lanes;
  }
}
