// Zip AES encryption (AE-1, AE-2) of one entry: what the stub and the
// builder share.
//
// An entry's data is: salt, password verifier, encrypted data, code.
//
//   salt      ZipAesSaltBytes(strength) bytes: 8, 12 or 16
//   verifier  ZIP_AES_VERIFIER_BYTES
//   data      the compressed data, encrypted: the keystream is AES of
//             counter blocks, XORed with the data (CTR mode). Block n of the
//             data (n = 1, 2, ...; the last may be short) takes the key
//             stream of the 16-byte block holding n little-endian, its
//             unused high bytes zero.
//   code      ZIP_AES_CODE_BYTES: the first bytes of HMAC-SHA1 over the
//             encrypted data
//
// PBKDF2-HMAC-SHA1 over the password and salt, ZIP_AES_ITERATIONS rounds,
// gives the AES key, the HMAC key (as long as the AES key) and the
// verifier, in that order. AE-2 stores CRC 0 and leaves the check to the
// code; AE-1 has the CRC as well.
//
// Use, decrypting: ZipAesBegin, ZipAesCheckVerifier against the stored
// verifier, ZipAesDecrypt over the data in pieces of any size, then
// ZipAesCheckCode against the stored code. Encrypting: ZipAesBegin with a
// fresh salt, store the salt and ZipAesRecord::verifier, ZipAesEncrypt in
// pieces, ZipAesEnd for the code to store.
#pragma once
#include <stdint.h>

#include "codecs/aes.h"
#include "codecs/sha1.h"

enum ZipAesResult : int {
  ZIP_AES_OK = 0,
  ZIP_AES_WRONG_PASSWORD = 1,  // the verifier differs: the password is not the entry's
  ZIP_AES_BAD_CODE = 2,        // the code differs: the data (or the code) was changed,
                               // or a wrong password met a matching verifier
  ZIP_AES_UNSUPPORTED = 3,     // a strength outside ZipAesStrength
};

// The version of the entry's extra field: AE-1 keeps the entry's CRC, AE-2
// stores 0 in its place.
enum ZipAesVersion : uint32_t { ZIP_AES_AE1 = 1, ZIP_AES_AE2 = 2 };

// The strength byte of the entry's extra field.
enum ZipAesStrength : uint32_t { ZIP_AES_128 = 1, ZIP_AES_192 = 2, ZIP_AES_256 = 3 };

enum : uint32_t {
  ZIP_AES_VERIFIER_BYTES = 2,
  ZIP_AES_CODE_BYTES = 10,
  ZIP_AES_ITERATIONS = 1000,
  ZIP_AES_MAX_SALT_BYTES = 16,
};

// The salt's length for a strength: 8, 12 or 16 bytes (half the key's), or
// 0 for a strength outside ZipAesStrength.
uint32_t ZipAesSaltBytes(uint32_t strength);

// The state of one entry. Invariant: the key stream of block
// nextCounter - 1 is in `keystream`, of which keystreamUsed bytes have
// been used (AES_BLOCK_BYTES: none is left, and the next byte starts block
// nextCounter). The counter cannot wrap: 2^64 blocks are more data than an
// entry's 64-bit sizes describe.
struct ZipAesRecord {
  AesKeyRecord cipher;
  HmacSha1KeyRecord macKey;
  Sha1Record mac;  // over the encrypted bytes so far
  uint64_t nextCounter;
  uint32_t keystreamUsed;
  uint8_t keystream[AES_BLOCK_BYTES];
  uint8_t verifier[ZIP_AES_VERIFIER_BYTES];  // derived from the password
};

// Fills the tables and chooses the processor's instructions for AES and
// SHA-1 (once, at start-up).
void ZipAesStartUp();

// Derives the keys and verifier of an entry from the password (its bytes as
// they are hashed) and the salt (ZipAesSaltBytes(strength) bytes), and
// readies the record for the entry's first byte.
// Results: ZIP_AES_OK; ZIP_AES_UNSUPPORTED for a strength outside
// ZipAesStrength (the record is then unusable).
ZipAesResult ZipAesBegin(ZipAesRecord* z, uint32_t strength, const char* password, uint32_t passwordLength,
                         const uint8_t* salt);

// Results: ZIP_AES_OK when the stored verifier matches the derived one,
// ZIP_AES_WRONG_PASSWORD when not.
ZipAesResult ZipAesCheckVerifier(const ZipAesRecord* z, const uint8_t stored[ZIP_AES_VERIFIER_BYTES]);

// Decrypts (or encrypts) `count` bytes in place, the next ones of the
// entry, taking the encrypted bytes into the code. A count of 0 changes
// nothing.
void ZipAesDecrypt(ZipAesRecord* z, uint8_t* data, uint32_t count);
void ZipAesEncrypt(ZipAesRecord* z, uint8_t* data, uint32_t count);

// Writes the code of the data so far; the record must be begun again
// before it is used once more.
void ZipAesEnd(ZipAesRecord* z, uint8_t code[ZIP_AES_CODE_BYTES]);

// Ends the data and compares its code with the stored one.
// Results: ZIP_AES_OK when they match, ZIP_AES_BAD_CODE when not.
ZipAesResult ZipAesCheckCode(ZipAesRecord* z, const uint8_t stored[ZIP_AES_CODE_BYTES]);
