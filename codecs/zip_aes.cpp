#include "codecs/zip_aes.h"

static inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
static inline void Store32(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

void ZipAesStartUp() {
  BuildAesTables();
  ChooseSha1Code();
}

uint32_t ZipAesSaltBytes(uint32_t strength) {
  return strength >= ZIP_AES_128 && strength <= ZIP_AES_256 ? 4 + 4 * strength : 0;
}

ZipAesResult ZipAesBegin(ZipAesRecord* z, uint32_t strength, const char* password, uint32_t passwordLength,
                         const uint8_t* salt) {
  const uint32_t saltBytes = ZipAesSaltBytes(strength);
  if (!saltBytes) return ZIP_AES_UNSUPPORTED;
  // The key is twice the salt; the AES key, the HMAC key and the verifier
  // come out of one derivation.
  const AesKeyBytes keyBytes = static_cast<AesKeyBytes>(2 * saltBytes);
  static_assert(2 * uint32_t{ZIP_AES_MAX_SALT_BYTES} == uint32_t{AES_256_KEY_BYTES},
                "the largest salt is half the largest key");
  enum : uint32_t { MAX_DERIVED_BYTES = 2 * AES_256_KEY_BYTES + ZIP_AES_VERIFIER_BYTES };
  uint8_t derived[MAX_DERIVED_BYTES];
  Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(password), passwordLength, salt, saltBytes, ZIP_AES_ITERATIONS,
                 derived, 2 * keyBytes + ZIP_AES_VERIFIER_BYTES);
  AesExpandKey(&z->cipher, derived, keyBytes);
  HmacSha1SetKey(&z->macKey, derived + keyBytes, keyBytes);
  HmacSha1Begin(&z->mac, &z->macKey);
  __builtin_memcpy(z->verifier, derived + 2 * keyBytes, ZIP_AES_VERIFIER_BYTES);
  z->nextCounter = 1;
  z->keystreamUsed = AES_BLOCK_BYTES;
  return ZIP_AES_OK;
}

ZipAesResult ZipAesCheckVerifier(const ZipAesRecord* z, const uint8_t stored[ZIP_AES_VERIFIER_BYTES]) {
  return z->verifier[0] == stored[0] && z->verifier[1] == stored[1] ? ZIP_AES_OK : ZIP_AES_WRONG_PASSWORD;
}

// Writes `blocks` counter blocks from nextCounter on and advances it.
static void CounterBlocks(ZipAesRecord* z, uint8_t* out, uint32_t blocks) {
  for (; blocks; --blocks, out += AES_BLOCK_BYTES) {
    const uint64_t n = z->nextCounter++;
    Store32(out, static_cast<uint32_t>(n));
    Store32(out + 4, static_cast<uint32_t>(n >> 32));
    __builtin_memset(out + 8, 0, AES_BLOCK_BYTES - 8);
  }
}

// XORs the key stream over the data, continuing where the last call ended.
static void CounterMode(ZipAesRecord* z, uint8_t* data, uint32_t count) {
  // First what is left of the last call's block.
  for (; count && z->keystreamUsed < AES_BLOCK_BYTES; --count) *data++ ^= z->keystream[z->keystreamUsed++];
  // Whole blocks, the key stream of up to CHUNK_BLOCKS made at once so that
  // the cipher can work on several blocks together.
  enum : uint32_t { CHUNK_BLOCKS = 16 };
  uint8_t stream[CHUNK_BLOCKS * AES_BLOCK_BYTES];
  while (count >= AES_BLOCK_BYTES) {
    uint32_t blocks = count / AES_BLOCK_BYTES;
    if (blocks > CHUNK_BLOCKS) blocks = CHUNK_BLOCKS;
    CounterBlocks(z, stream, blocks);
    AesEncryptBlocks(&z->cipher, stream, stream, blocks);
    const uint32_t bytes = blocks * AES_BLOCK_BYTES;
    for (uint32_t i = 0; i < bytes; i += 4) Store32(data + i, Load32(data + i) ^ Load32(stream + i));
    data += bytes;
    count -= bytes;
  }
  // A short last piece starts a block whose rest the next call uses.
  if (count) {
    CounterBlocks(z, z->keystream, 1);
    AesEncryptBlocks(&z->cipher, z->keystream, z->keystream, 1);
    for (z->keystreamUsed = 0; z->keystreamUsed < count; ++z->keystreamUsed)
      data[z->keystreamUsed] ^= z->keystream[z->keystreamUsed];
  }
}

void ZipAesDecrypt(ZipAesRecord* z, uint8_t* data, uint32_t count) {
  Sha1Update(&z->mac, data, count);
  CounterMode(z, data, count);
}

void ZipAesEncrypt(ZipAesRecord* z, uint8_t* data, uint32_t count) {
  CounterMode(z, data, count);
  Sha1Update(&z->mac, data, count);
}

void ZipAesEnd(ZipAesRecord* z, uint8_t code[ZIP_AES_CODE_BYTES]) {
  uint8_t mac[SHA1_DIGEST_BYTES];
  static_assert(uint32_t{ZIP_AES_CODE_BYTES} <= uint32_t{SHA1_DIGEST_BYTES}, "the code is the start of the HMAC");
  HmacSha1End(&z->mac, &z->macKey, mac);
  __builtin_memcpy(code, mac, ZIP_AES_CODE_BYTES);
}

ZipAesResult ZipAesCheckCode(ZipAesRecord* z, const uint8_t stored[ZIP_AES_CODE_BYTES]) {
  uint8_t code[ZIP_AES_CODE_BYTES];
  ZipAesEnd(z, code);
  // Every byte is compared, whatever the first difference: how long the
  // check takes tells nothing about where the codes part.
  uint8_t differ = 0;
  for (uint32_t i = 0; i < ZIP_AES_CODE_BYTES; ++i) differ |= static_cast<uint8_t>(code[i] ^ stored[i]);
  return differ ? ZIP_AES_BAD_CODE : ZIP_AES_OK;
}
