// AES with 128, 192 and 256-bit keys: key expansion and the encryption
// direction only. Zip AES runs the cipher in counter mode, which encrypts
// counter blocks in both directions of the data, so the inverse cipher is
// never needed.
//
// Two forms of the cipher give the same blocks: a portable one on tables
// (AesTables, filled at start-up) and the processor's AES instructions,
// chosen by BuildAesTables where the processor has them.
#pragma once
#include <stdint.h>

enum : uint32_t {
  AES_BLOCK_BYTES = 16,
  AES_BLOCK_WORDS = AES_BLOCK_BYTES / 4,
  AES_MAX_ROUNDS = 14,  // 256-bit keys; 128-bit keys take 10, 192-bit ones 12
  AES_MAX_ROUND_KEY_WORDS = (AES_MAX_ROUNDS + 1) * AES_BLOCK_WORDS,
};

// The key lengths the cipher takes, in bytes.
enum AesKeyBytes : uint32_t { AES_128_KEY_BYTES = 16, AES_192_KEY_BYTES = 24, AES_256_KEY_BYTES = 32 };

// An expanded key: round key r is words[4r .. 4r + 3]. Each word holds four
// key bytes in memory order (the x86 family is little-endian), so the words
// are also the byte string that the processor's instructions load.
struct AesKeyRecord {
  uint32_t rounds;  // 10, 12 or 14
  uint32_t words[AES_MAX_ROUND_KEY_WORDS];
};

// The portable cipher's tables and the choice of code, filled by
// BuildAesTables; zero-filled data until then (4.3 KiB that the stub's file
// does not carry). columns[r][x] is what byte x in row r of a column adds
// to that column through SubBytes and MixColumns (row r's table is row 0's
// rotated by r bytes).
struct AesTablesRecord {
  int useAesNi;
  uint32_t columns[4][256];
  uint8_t sbox[256];
};
extern AesTablesRecord AesTables;

// Fills the tables and chooses the processor's instructions where they are
// usable (once, at start-up, before any key is expanded).
void BuildAesTables();

// Expands a key of keyLength bytes, which must be one of AesKeyBytes (the
// caller has checked it).
void AesExpandKey(AesKeyRecord* key, const uint8_t* keyBytes, AesKeyBytes keyLength);

// Encrypts `count` blocks of AES_BLOCK_BYTES bytes each, independently (no
// chaining). `out` may be `in`; otherwise the two must not overlap.
void AesEncryptBlocks(const AesKeyRecord* key, const uint8_t* in, uint8_t* out, uint32_t count);
