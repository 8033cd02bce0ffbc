// Traditional ZIP decryption: three 32-bit keys set up from the password and
// advanced with every plain byte. One set of keys serves the whole program.
#pragma once
#include <stdint.h>

struct ZipKeysRecord {
  uint32_t key0;
  uint32_t key1;
  uint32_t key2;
};
extern ZipKeysRecord ZipKeys;

// Sets the published initial keys, then runs UpdateKeys over every byte of
// the NUL-terminated password (a null password counts as empty).
void InitKeys(const char* password);

// Advances the keys with one plain byte.
void UpdateKeys(uint8_t plain);

// The next keystream byte (0..255); does not change the keys.
inline uint8_t KeystreamByte() {
  uint32_t t = (ZipKeys.key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// Decrypts count bytes in place, in order: each byte is XORed with
// KeystreamByte, then the keys are advanced with the plain byte.
void DecryptBuffer(uint8_t* data, uint32_t count);
