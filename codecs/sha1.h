// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1: what zip AES derives its keys with
// and authenticates its data with.
//
// Two forms of the compression function give the same state: a portable one
// and the processor's SHA instructions, chosen by ChooseSha1Code where the
// processor has them.
#pragma once
#include <stdint.h>

enum : uint32_t {
  SHA1_BLOCK_BYTES = 64,
  SHA1_DIGEST_BYTES = 20,
  SHA1_STATE_WORDS = SHA1_DIGEST_BYTES / 4,
};

struct Sha1SpeedRecord {
  int useShaNi;
};
extern Sha1SpeedRecord Sha1Speed;

// Chooses the processor's SHA instructions where they are usable (once, at
// start-up, before anything is hashed).
void ChooseSha1Code();

// Runs the compression function over `blocks` blocks of SHA1_BLOCK_BYTES.
void Sha1Blocks(uint32_t state[SHA1_STATE_WORDS], const uint8_t* data, uint32_t blocks);

// A message being hashed. Invariant: `fill` < SHA1_BLOCK_BYTES bytes of the
// message wait in `block`; `length` counts every byte taken so far, those
// included (64 bits: an entry may pass 4 GiB).
struct Sha1Record {
  uint32_t state[SHA1_STATE_WORDS];
  uint32_t fill;
  uint64_t length;
  uint8_t block[SHA1_BLOCK_BYTES];
};

void Sha1Begin(Sha1Record* h);
// Takes `count` more bytes of the message (0 changes nothing).
void Sha1Update(Sha1Record* h, const uint8_t* data, uint32_t count);
// Pads the message and writes its digest; the record must be begun again
// before it is used once more.
void Sha1End(Sha1Record* h, uint8_t digest[SHA1_DIGEST_BYTES]);

// An HMAC-SHA1 key as the states after its inner and outer padded key
// blocks: set up once per key, so that each message costs the compressions
// of its own blocks and one more for the outer hash.
struct HmacSha1KeyRecord {
  uint32_t inner[SHA1_STATE_WORDS];
  uint32_t outer[SHA1_STATE_WORDS];
};

// A key longer than SHA1_BLOCK_BYTES is hashed first, as HMAC defines.
void HmacSha1SetKey(HmacSha1KeyRecord* key, const uint8_t* keyBytes, uint32_t keyLength);
// Starts a message under the key: Sha1Update takes its bytes.
void HmacSha1Begin(Sha1Record* h, const HmacSha1KeyRecord* key);
// Writes the message's code; the record must be begun again before reuse.
void HmacSha1End(Sha1Record* h, const HmacSha1KeyRecord* key, uint8_t mac[SHA1_DIGEST_BYTES]);

// PBKDF2 with HMAC-SHA1: `outLength` bytes derived from the password and
// salt with `iterations` rounds (at least 1). Each round after the first
// costs two compressions: the 20-byte message fills one block with its
// padding, and the key's padded blocks are compressed once for all rounds.
void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt, uint32_t saltLength,
                    uint32_t iterations, uint8_t* out, uint32_t outLength);
