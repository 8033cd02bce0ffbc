// Traditional ZIP encryption: three 32-bit keys updated with CRC-32 steps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace mksfx {

class ZipCrypto {
 public:
  explicit ZipCrypto(const std::string& password);
  void Encrypt(uint8_t* data, size_t n);
  void Decrypt(uint8_t* data, size_t n);

 private:
  uint8_t KeyByte() const;
  void Update(uint8_t plain);
  uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

}  // namespace mksfx
