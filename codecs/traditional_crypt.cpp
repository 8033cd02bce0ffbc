#include "codecs/traditional_crypt.h"

#include "codecs/crc32.h"

ZipKeysRecord ZipKeys;

void InitKeys(const char* password) {
  ZipKeys.key0 = 0x12345678;
  ZipKeys.key1 = 0x23456789;
  ZipKeys.key2 = 0x34567890;
  if (!password) return;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(password); *p; ++p) UpdateKeys(*p);
}

void UpdateKeys(uint8_t plain) {
  ZipKeys.key0 = CrcStep(ZipKeys.key0, plain);
  ZipKeys.key1 = (ZipKeys.key1 + (ZipKeys.key0 & 0xFF)) * 134775813u + 1;
  ZipKeys.key2 = CrcStep(ZipKeys.key2, static_cast<uint8_t>(ZipKeys.key1 >> 24));
}

void DecryptBuffer(uint8_t* data, uint32_t count) {
  // The keys live in registers for the whole chunk.
  uint32_t k0 = ZipKeys.key0, k1 = ZipKeys.key1, k2 = ZipKeys.key2;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t t = (k2 | 2) & 0xFFFF;
    uint8_t plain = static_cast<uint8_t>(data[i] ^ ((t * (t ^ 1)) >> 8));
    data[i] = plain;
    k0 = CrcStep(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
  }
  ZipKeys.key0 = k0;
  ZipKeys.key1 = k1;
  ZipKeys.key2 = k2;
}
