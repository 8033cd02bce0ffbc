#include "tools/mksfx/entry_encryption.h"

#include <zlib.h>

namespace mksfx {
namespace {

// One step of the raw CRC-32 register (no pre- or post-inversion).
uint32_t CrcStep(uint32_t crc, uint8_t b) {
  static const z_crc_t* table = get_crc_table();
  return uint32_t(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

}  // namespace

ZipCrypto::ZipCrypto(const std::string& password) {
  for (unsigned char c : password) Update(c);
}

uint8_t ZipCrypto::KeyByte() const {
  uint32_t t = (key2_ | 2) & 0xFFFF;
  return uint8_t((t * (t ^ 1)) >> 8);
}

void ZipCrypto::Update(uint8_t plain) {
  key0_ = CrcStep(key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
  key2_ = CrcStep(key2_, uint8_t(key1_ >> 24));
}

void ZipCrypto::Encrypt(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t plain = data[i];
    data[i] = uint8_t(plain ^ KeyByte());
    Update(plain);
  }
}

void ZipCrypto::Decrypt(uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    data[i] = uint8_t(data[i] ^ KeyByte());
    Update(data[i]);
  }
}

}  // namespace mksfx
