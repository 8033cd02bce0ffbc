#include "codecs/zip_aes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/aes.h"
#include "codecs/sha1.h"
#include "tests/codecs/corpus.h"

namespace {

Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}
std::string ToHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The code paths a processor allows: each of AES and SHA-1 portable, and
// accelerated where it has the instructions, in every combination (many
// processors have the AES instructions without the SHA ones).
struct Path {
  int aesNi, shaNi;
  std::string name;
};
std::vector<Path> Paths() {
  ZipAesStartUp();
  std::vector<Path> v;
  for (int aes = 0; aes <= AesTables.useAesNi; ++aes)
    for (int sha = 0; sha <= Sha1Speed.useShaNi; ++sha)
      v.push_back(
          {aes, sha, std::string(aes ? "AES-NI" : "portable AES") + ", " + (sha ? "SHA-NI" : "portable SHA-1")});
  return v;
}

class ZipAesTest : public ::testing::Test {
 protected:
  void SetUp() override { ZipAesStartUp(); }
  void TearDown() override { ZipAesStartUp(); }  // restores the run-time choice

  // Runs fn once per path, with that path chosen.
  void ForEachPath(const std::function<void()>& fn) {
    for (const Path& p : Paths()) {
      SCOPED_TRACE(p.name);
      AesTables.useAesNi = p.aesNi;
      Sha1Speed.useShaNi = p.shaNi;
      fn();
    }
    ZipAesStartUp();
  }
};

// ---- AES: FIPS-197's examples (appendix B and C), and the last word of
// each key expansion of appendix A.

TEST_F(ZipAesTest, AesPublishedVectors) {
  struct Case {
    const char *key, *plain, *cipher, *lastKeyWord;
  } const cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32",
       "b6630ca6"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a",
       nullptr},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "00112233445566778899aabbccddeeff",
       "00000000000000000000000000000000", "01002202"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191", nullptr},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "00112233445566778899aabbccddeeff",
       "00000000000000000000000000000000", "706c631e"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089", nullptr},
  };
  ForEachPath([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      Bytes key = FromHex(c.key), in = FromHex(c.plain), out(AES_BLOCK_BYTES);
      AesKeyRecord k;
      AesExpandKey(&k, key.data(), static_cast<AesKeyBytes>(key.size()));
      EXPECT_EQ(k.rounds, key.size() / 4 + 6);
      if (c.lastKeyWord) {
        const uint8_t* last = reinterpret_cast<const uint8_t*>(&k.words[4 * k.rounds + 3]);
        EXPECT_EQ(ToHex(last, 4), c.lastKeyWord);
      }
      if (strcmp(c.cipher, "00000000000000000000000000000000") == 0) continue;  // key expansion only
      AesEncryptBlocks(&k, in.data(), out.data(), 1);
      EXPECT_EQ(ToHex(out), c.cipher);
    }
  });
}

// Many blocks at once (the accelerated code's lanes and its tail), in place
// and not, equal the portable cipher one block at a time.
TEST_F(ZipAesTest, AesBlocksAgreeAcrossPaths) {
  Bytes key = RandomBytes(32, 1), in = RandomBytes(37 * AES_BLOCK_BYTES, 2);
  for (AesKeyBytes len : {AES_128_KEY_BYTES, AES_192_KEY_BYTES, AES_256_KEY_BYTES}) {
    AesTables.useAesNi = 0;
    AesKeyRecord k;
    AesExpandKey(&k, key.data(), len);
    Bytes expect(in.size());
    for (size_t at = 0; at < in.size(); at += AES_BLOCK_BYTES) AesEncryptBlocks(&k, &in[at], &expect[at], 1);
    ForEachPath([&] {
      for (uint32_t blocks : {1u, 3u, 4u, 7u, 8u, 9u, 17u, 37u}) {
        Bytes out(in.size()), inPlace(in);
        AesEncryptBlocks(&k, in.data(), out.data(), blocks);
        AesEncryptBlocks(&k, inPlace.data(), inPlace.data(), blocks);
        const size_t n = blocks * AES_BLOCK_BYTES;
        ASSERT_TRUE(memcmp(out.data(), expect.data(), n) == 0) << len << " " << blocks;
        ASSERT_TRUE(memcmp(inPlace.data(), expect.data(), n) == 0) << len << " " << blocks;
        ASSERT_TRUE(std::all_of(out.begin() + static_cast<ptrdiff_t>(n), out.end(), [](uint8_t b) { return b == 0; }))
            << "written past the blocks";
      }
    });
  }
}

// ---- SHA-1: FIPS 180 and RFC 3174 messages, fed whole and in pieces.

std::string Sha1Hex(const Bytes& m, size_t piece) {
  Sha1Record h;
  Sha1Begin(&h);
  for (size_t at = 0; at < m.size(); at += piece)
    Sha1Update(&h, m.data() + at, static_cast<uint32_t>(std::min(piece, m.size() - at)));
  uint8_t d[SHA1_DIGEST_BYTES];
  Sha1End(&h, d);
  return ToHex(d, sizeof d);
}

Bytes Repeat(const std::string& s, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; ++i) b.insert(b.end(), s.begin(), s.end());
  return b;
}

TEST_F(ZipAesTest, Sha1PublishedVectors) {
  struct Case {
    Bytes message;
    const char* digest;
  } const cases[] = {
      {Bytes(), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the padding needs a second block.
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
            "nopqrstu"),
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {Repeat("0123456701234567012345670123456701234567012345670123456701234567", 10),
       "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
      {Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  ForEachPath([&] {
    for (const Case& c : cases)
      for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, c.message.size() + 1})
        EXPECT_EQ(Sha1Hex(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
  });
}

// Output of a Python one-liner, one line per input.
std::vector<std::string> PythonLines(const std::string& program) {
  std::vector<std::string> lines;
  FILE* p = popen(("python3 -c '" + program + "'").c_str(), "r");
  if (!p) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  return lines;
}

// Every length up to three blocks, against Python's hashlib: each place
// where the padding and length land.
TEST_F(ZipAesTest, Sha1EveryLengthMatchesPython) {
  const size_t kMax = 3 * SHA1_BLOCK_BYTES + 1;
  std::vector<std::string> expect = PythonLines(
      "import hashlib\n"
      "for n in range(" +
      std::to_string(kMax) + "): print(hashlib.sha1(bytes((7*i+3)%256 for i in range(n))).hexdigest())");
  ASSERT_EQ(expect.size(), kMax);
  ForEachPath([&] {
    for (size_t n = 0; n < kMax; ++n) {
      Bytes m(n);
      for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>((7 * i + 3) % 256);
      ASSERT_EQ(Sha1Hex(m, 13), expect[n]) << n;
    }
  });
}

// ---- HMAC-SHA1: RFC 2202's seven cases (keys shorter than, as long as
// and longer than a block; data of one and of two blocks).

TEST_F(ZipAesTest, HmacSha1PublishedVectors) {
  Bytes key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<uint8_t>(i));
  struct Case {
    Bytes key, data;
    const char* mac;
  } const cases[] = {
      {Bytes(20, 0x0b), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Text("Jefe"), Text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  ForEachPath([&] {
    for (const Case& c : cases) {
      HmacSha1KeyRecord k;
      HmacSha1SetKey(&k, c.key.data(), static_cast<uint32_t>(c.key.size()));
      // The key's record serves two messages in a row.
      for (int again = 0; again < 2; ++again) {
        Sha1Record h;
        HmacSha1Begin(&h, &k);
        Sha1Update(&h, c.data.data(), static_cast<uint32_t>(c.data.size()));
        uint8_t mac[SHA1_DIGEST_BYTES];
        HmacSha1End(&h, &k, mac);
        EXPECT_EQ(ToHex(mac, sizeof mac), c.mac);
      }
    }
  });
}

// ---- PBKDF2-HMAC-SHA1: RFC 6070 (all but the 16,777,216-round case,
// which takes seconds), and the shape zip AES-256 uses, against Python.

TEST_F(ZipAesTest, Pbkdf2PublishedVectors) {
  struct Case {
    Bytes password, salt;
    uint32_t rounds;
    const char* key;
  } const cases[] = {
      {Text("password"), Text("salt"), 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {Text("password"), Text("salt"), 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {Text("password"), Text("salt"), 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {Text("passwordPASSWORDpassword"), Text("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 0, 'l', 't'}, 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  ForEachPath([&] {
    for (const Case& c : cases) {
      Bytes out(strlen(c.key) / 2);
      Pbkdf2HmacSha1(c.password.data(), static_cast<uint32_t>(c.password.size()), c.salt.data(),
                     static_cast<uint32_t>(c.salt.size()), c.rounds, out.data(), static_cast<uint32_t>(out.size()));
      EXPECT_EQ(ToHex(out), c.key) << c.rounds;
    }
  });
}

TEST_F(ZipAesTest, Pbkdf2ZipShapesMatchPython) {
  // Passwords shorter than, as long as and longer than a block; 34, 50
  // and 66 bytes out (AES-128, -192, -256: two keys and the verifier).
  std::vector<std::string> expect = PythonLines(
      "import hashlib\n"
      "for n in (0, 11, 64, 65, 100):\n"
      "  for s in (8, 12, 16): print(hashlib.pbkdf2_hmac(\"sha1\", bytes(range(33, 33+n)), bytes(range(s)), 1000, "
      "2*2*s+2).hex())");
  ASSERT_EQ(expect.size(), 15u);
  ForEachPath([&] {
    size_t line = 0;
    for (uint32_t n : {0u, 11u, 64u, 65u, 100u})
      for (uint32_t s : {8u, 12u, 16u}) {
        Bytes pw(n), salt(s), out(4 * s + 2);
        for (uint32_t i = 0; i < n; ++i) pw[i] = static_cast<uint8_t>(33 + i);
        for (uint32_t i = 0; i < s; ++i) salt[i] = static_cast<uint8_t>(i);
        Pbkdf2HmacSha1(pw.data(), n, salt.data(), s, ZIP_AES_ITERATIONS, out.data(), static_cast<uint32_t>(out.size()));
        EXPECT_EQ(ToHex(out), expect[line++]) << n << " " << s;
      }
  });
}

// ---- The entry's pieces.

struct Sealed {
  Bytes salt, verifier, data, code;
};

// Encrypts plain with our code under the given salt, in pieces of `piece`
// bytes.
Sealed Seal(uint32_t strength, const std::string& password, const Bytes& plain, const Bytes& salt, size_t piece) {
  Sealed s;
  s.salt = salt;
  ZipAesRecord z;
  EXPECT_EQ(ZipAesBegin(&z, strength, password.data(), static_cast<uint32_t>(password.size()), s.salt.data()),
            ZIP_AES_OK);
  s.verifier.assign(z.verifier, z.verifier + ZIP_AES_VERIFIER_BYTES);
  s.data = plain;
  for (size_t at = 0; at < s.data.size(); at += piece)
    ZipAesEncrypt(&z, s.data.data() + at, static_cast<uint32_t>(std::min(piece, s.data.size() - at)));
  s.code.resize(ZIP_AES_CODE_BYTES);
  ZipAesEnd(&z, s.code.data());
  return s;
}

struct Opened {
  ZipAesResult verifier = ZIP_AES_OK, code = ZIP_AES_OK;
  Bytes plain;
};

// Decrypts the way the stub does: verifier first, then the data in pieces
// (each size of `pieces` in turn, over and over), then the code.
Opened Open(uint32_t strength, const std::string& password, const Sealed& s, const std::vector<size_t>& pieces) {
  Opened o;
  ZipAesRecord z;
  EXPECT_EQ(ZipAesBegin(&z, strength, password.data(), static_cast<uint32_t>(password.size()), s.salt.data()),
            ZIP_AES_OK);
  o.verifier = ZipAesCheckVerifier(&z, s.verifier.data());
  o.plain = s.data;
  size_t k = 0;
  for (size_t at = 0; at < o.plain.size(); k = (k + 1) % pieces.size()) {
    size_t n = std::min(pieces[k], o.plain.size() - at);
    ZipAesDecrypt(&z, o.plain.data() + at, static_cast<uint32_t>(n));
    at += n;
  }
  o.code = ZipAesCheckCode(&z, s.code.data());
  return o;
}

TEST_F(ZipAesTest, UnsupportedStrengthIsRefused) {
  ZipAesRecord z;
  const uint8_t salt[ZIP_AES_MAX_SALT_BYTES] = {};
  for (uint32_t strength : {0u, 4u, 255u, 0x80000001u}) {
    EXPECT_EQ(ZipAesSaltBytes(strength), 0u);
    EXPECT_EQ(ZipAesBegin(&z, strength, "pw", 2, salt), ZIP_AES_UNSUPPORTED) << strength;
  }
  EXPECT_EQ(ZipAesSaltBytes(ZIP_AES_128), 8u);
  EXPECT_EQ(ZipAesSaltBytes(ZIP_AES_192), 12u);
  EXPECT_EQ(ZipAesSaltBytes(ZIP_AES_256), 16u);
}

// Any split of the data into pieces gives the same ciphertext and code as
// one piece, on every path; decryption in other pieces gives the data back.
TEST_F(ZipAesTest, PiecesOfAnySizeAgree) {
  const Bytes plain = RandomBytes(5000, 9);
  for (uint32_t strength : {ZIP_AES_128, ZIP_AES_192, ZIP_AES_256}) {
    SCOPED_TRACE(strength);
    AesTables.useAesNi = Sha1Speed.useShaNi = 0;
    const Bytes salt = RandomBytes(ZipAesSaltBytes(strength), strength);
    const Sealed whole = Seal(strength, "pieces", plain, salt, plain.size());
    ForEachPath([&] {
      for (size_t piece : {1u, 15u, 16u, 17u, 255u, 257u, 2048u}) {
        Sealed s = Seal(strength, "pieces", plain, salt, piece);
        ASSERT_EQ(s.data, whole.data) << piece;
        ASSERT_EQ(s.code, whole.code) << piece;
      }
      Opened o = Open(strength, "pieces", whole, {1, 31, 16, 2048, 5, 300});
      EXPECT_EQ(o.verifier, ZIP_AES_OK);
      EXPECT_EQ(o.code, ZIP_AES_OK);
      EXPECT_EQ(o.plain, plain);
    });
  }
}

// The counter layout, from first principles: block n of the data is XORed
// with AES of n as a 16-byte little-endian number. Checked across the
// carries out of the first and second bytes (blocks 255/256, 65535/65536).
TEST_F(ZipAesTest, KeystreamIsAesOfLittleEndianBlockNumbers) {
  const size_t kBlocks = 65537;
  const Bytes zeros(kBlocks * AES_BLOCK_BYTES);
  const Bytes salt(ZIP_AES_MAX_SALT_BYTES, 0x5A);
  uint8_t derived[2 * AES_256_KEY_BYTES + ZIP_AES_VERIFIER_BYTES];
  Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>("ctr"), 3, salt.data(), ZIP_AES_MAX_SALT_BYTES, ZIP_AES_ITERATIONS,
                 derived, sizeof derived);
  AesKeyRecord k;
  AesExpandKey(&k, derived, AES_256_KEY_BYTES);
  ForEachPath([&] {
    ZipAesRecord z;
    ASSERT_EQ(ZipAesBegin(&z, ZIP_AES_256, "ctr", 3, salt.data()), ZIP_AES_OK);
    Bytes stream(zeros);
    ZipAesEncrypt(&z, stream.data(), static_cast<uint32_t>(stream.size()));
    for (size_t n :
         {size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{257}, size_t{65535}, size_t{65536}, size_t{65537}}) {
      uint8_t counter[AES_BLOCK_BYTES] = {}, expect[AES_BLOCK_BYTES];
      for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(static_cast<uint64_t>(n) >> (8 * i));
      AesEncryptBlocks(&k, counter, expect, 1);
      EXPECT_EQ(ToHex(&stream[(n - 1) * AES_BLOCK_BYTES], AES_BLOCK_BYTES), ToHex(expect, AES_BLOCK_BYTES)) << n;
    }
  });
}

// A wrong password fails the verifier. One in 65,536 wrong passwords
// passes it: "wrong 59392" meets the verifier of "correct horse" under this
// salt (found by search with Python's hashlib), and the code refuses it.
TEST_F(ZipAesTest, WrongPasswordIsRefused) {
  const Bytes plain = TextBytes(3000, 5);
  const Sealed s = Seal(ZIP_AES_128, "correct horse", plain, FromHex("1011121314151617"), plain.size());
  EXPECT_EQ(ToHex(s.verifier), "9b27");
  ForEachPath([&] {
    Opened right = Open(ZIP_AES_128, "correct horse", s, {2048});
    EXPECT_EQ(right.verifier, ZIP_AES_OK);
    EXPECT_EQ(right.code, ZIP_AES_OK);
    EXPECT_EQ(right.plain, plain);
    for (const char* wrong : {"correct horsf", "Correct horse", "", "correct horse "})
      EXPECT_EQ(Open(ZIP_AES_128, wrong, s, {2048}).verifier, ZIP_AES_WRONG_PASSWORD) << wrong;
    Opened chance = Open(ZIP_AES_128, "wrong 59392", s, {2048});
    EXPECT_EQ(chance.verifier, ZIP_AES_OK);
    EXPECT_EQ(chance.code, ZIP_AES_BAD_CODE);
    EXPECT_NE(chance.plain, plain);
  });
}

// A flipped bit anywhere in the encrypted data or the code fails the code.
TEST_F(ZipAesTest, TamperedDataOrCodeFails) {
  const Bytes plain = RandomBytes(4099, 6);
  const Sealed s = Seal(ZIP_AES_256, "tamper", plain, RandomBytes(16, 7), plain.size());
  ForEachPath([&] {
    for (size_t at : {size_t{0}, size_t{15}, size_t{16}, size_t{2048}, plain.size() - 1}) {
      for (uint8_t bit : {0x01, 0x80}) {
        Sealed t = s;
        t.data[at] ^= bit;
        Opened o = Open(ZIP_AES_256, "tamper", t, {1000});
        EXPECT_EQ(o.verifier, ZIP_AES_OK);
        EXPECT_EQ(o.code, ZIP_AES_BAD_CODE) << "data byte " << at;
      }
    }
    for (size_t at = 0; at < ZIP_AES_CODE_BYTES; ++at) {
      Sealed t = s;
      t.code[at] ^= 0x10;
      EXPECT_EQ(Open(ZIP_AES_256, "tamper", t, {1000}).code, ZIP_AES_BAD_CODE) << "code byte " << at;
    }
  });
}

// ---- Archives: made by 7z and bsdtar and decrypted by us; made by us and
// read by 7z and bsdtar.

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

enum : uint16_t { METHOD_STORED = 0, METHOD_DEFLATED = 8, METHOD_AES = 99, AES_EXTRA_ID = 0x9901 };

struct AesEntry {
  std::string name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0, usize = 0;
  // From the 0x9901 field: AE-1 or AE-2, the strength and the real method.
  uint16_t version = 0, realMethod = 0;
  uint32_t strength = 0;
  Bytes data;  // salt, verifier, encrypted data and code
};

// Entries by the central directory; the data through each local header.
std::vector<AesEntry> ReadAesEntries(const Bytes& zip) {
  std::vector<AesEntry> out;
  for (size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (U32(zip, at) != 0x02014b50) continue;
    AesEntry e;
    e.flags = U16(zip, at + 8);
    e.method = U16(zip, at + 10);
    e.crc = U32(zip, at + 16);
    const uint32_t csize = U32(zip, at + 20);
    e.usize = U32(zip, at + 24);
    const size_t nameLen = U16(zip, at + 28), extraLen = U16(zip, at + 30);
    e.name.assign(reinterpret_cast<const char*>(&zip[at + 46]), nameLen);
    for (size_t x = at + 46 + nameLen; x + 4 <= at + 46 + nameLen + extraLen; x += 4 + U16(zip, x + 2))
      if (U16(zip, x) == AES_EXTRA_ID) {
        e.version = U16(zip, x + 4);
        EXPECT_EQ(zip[x + 6], 'A');
        EXPECT_EQ(zip[x + 7], 'E');
        e.strength = zip[x + 8];
        e.realMethod = U16(zip, x + 9);
      }
    const size_t local = U32(zip, at + 42);
    const size_t data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    e.data.assign(zip.begin() + data, zip.begin() + data + csize);
    out.push_back(e);
  }
  return out;
}

bool RawInflate(const Bytes& in, size_t size, Bytes* out) {
  out->assign(size, 0);
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(size);
  int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END && z.avail_out == 0;
}

Bytes RawDeflate(const Bytes& in) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t Crc(const Bytes& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

class AesArchives : public ZipAesTest {
 protected:
  void SetUp() override {
    ZipAesTest::SetUp();
    dir_ = MakeScratchFolder("tarvok-aes");
    ASSERT_FALSE(dir_.empty());
    // Small and over 64 KiB, compressible and not; random.bin passes the
    // counter's carries out of its first two bytes (over 1 MiB: 65,536
    // blocks).
    files_ = {{"text.txt", SystemText(200000)},
              {"random.bin", RandomBytes((1u << 20) + 4099, 4)},
              {"small.txt", TextBytes(100, 1)},
              {"empty.txt", Bytes()}};
    for (auto& f : files_) WriteFileBytes(dir_ + "/" + f.name, f.data);
  }
  void TearDown() override {
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    ZipAesTest::TearDown();
  }

  int Run(const std::string& cmd) { return system(("cd '" + dir_ + "' && ( " + cmd + " ) >/dev/null 2>&1").c_str()); }

  const NamedInput* File(const std::string& name) {
    for (auto& f : files_)
      if (f.name == name) return &f;
    return nullptr;
  }

  // Decrypts every entry of the archive on every path and checks the
  // verifier, the code, the data and (AE-1) the CRC. Returns the AE
  // versions and strengths seen.
  std::string CheckArchive(const std::string& zip, const std::string& password) {
    std::vector<AesEntry> entries = ReadAesEntries(ReadFileBytes(dir_ + "/" + zip));
    EXPECT_EQ(entries.size(), files_.size()) << zip;
    std::string seen;
    for (const AesEntry& e : entries) {
      SCOPED_TRACE(zip + ": " + e.name);
      const NamedInput* f = File(e.name);
      EXPECT_NE(f, nullptr);
      if (!f) continue;
      // 7z and bsdtar leave an empty file unencrypted; ours encrypts it
      // (OursReadByPeers).
      if (f->data.empty() && !(e.flags & 1)) continue;
      EXPECT_TRUE(e.flags & 1);
      EXPECT_EQ(e.method, METHOD_AES);
      const uint32_t saltBytes = ZipAesSaltBytes(e.strength);
      EXPECT_NE(saltBytes, 0u);
      if (!saltBytes || e.data.size() < saltBytes + ZIP_AES_VERIFIER_BYTES + ZIP_AES_CODE_BYTES) continue;
      seen += "AE-" + std::to_string(e.version) + "/" + std::to_string(e.strength) + " ";
      Sealed s;
      s.salt.assign(e.data.begin(), e.data.begin() + saltBytes);
      s.verifier.assign(e.data.begin() + saltBytes, e.data.begin() + saltBytes + ZIP_AES_VERIFIER_BYTES);
      s.data.assign(e.data.begin() + saltBytes + ZIP_AES_VERIFIER_BYTES, e.data.end() - ZIP_AES_CODE_BYTES);
      s.code.assign(e.data.end() - ZIP_AES_CODE_BYTES, e.data.end());
      ForEachPath([&] {
        Opened o = Open(e.strength, password, s, {2048, 1000, 1, 65536});
        EXPECT_EQ(o.verifier, ZIP_AES_OK);
        EXPECT_EQ(o.code, ZIP_AES_OK);
        Bytes plain;
        if (e.realMethod == METHOD_DEFLATED) {
          EXPECT_TRUE(RawInflate(o.plain, e.usize, &plain));
        } else {
          EXPECT_EQ(e.realMethod, METHOD_STORED);
          plain = o.plain;
        }
        EXPECT_TRUE(plain == f->data);
        if (e.version == 1) {
          EXPECT_EQ(e.crc, Crc(f->data));
        } else {
          EXPECT_EQ(e.version, 2);
          EXPECT_EQ(e.crc, 0u);
        }
        // One wrong password of one entry: refused by the verifier.
        EXPECT_EQ(Open(e.strength, password + "x", s, {2048}).verifier, ZIP_AES_WRONG_PASSWORD);
      });
    }
    return seen;
  }

  std::string dir_;
  std::vector<NamedInput> files_;
};

TEST_F(AesArchives, SevenZipMade) {
  const std::string all = "text.txt random.bin small.txt empty.txt";
  struct Case {
    const char *zip, *options, *password;
    uint32_t strength;
  } const cases[] = {
      {"a128.zip", "-mem=AES128", "p4ssw0rd", ZIP_AES_128},
      // 7z refuses passwords outside ASCII for these methods.
      {"a192.zip", "-mem=AES192", "Ae-192 ~!@#$%^&*()", ZIP_AES_192},
      {"a256.zip", "-mem=AES256",
       "a much longer password, past one SHA-1 block of sixty-four bytes, to be hashed first", ZIP_AES_256},
      {"a256stored.zip", "-mem=AES256 -mx=0", "stored", ZIP_AES_256},
      {"a128stored.zip", "-mem=AES128 -mx=0", "stored", ZIP_AES_128},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("7z a -tzip ") + c.options + " '-p" + c.password + "' " + c.zip + " " + all), 0) << c.zip;
    std::string seen = CheckArchive(c.zip, c.password);
    EXPECT_NE(seen.find("/" + std::to_string(c.strength)), std::string::npos) << seen;
  }
}

TEST_F(AesArchives, BsdtarMade) {
  const std::string all = "text.txt random.bin small.txt empty.txt";
  struct Case {
    const char *zip, *options;
    uint32_t strength;
  } const cases[] = {
      {"b256.zip", "zip:encryption=aes256", ZIP_AES_256},
      {"b128.zip", "zip:encryption=aes128", ZIP_AES_128},
      {"b256stored.zip", "zip:encryption=aes256,zip:compression=store", ZIP_AES_256},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("bsdtar --format zip --options ") + c.options + " --passphrase 'bsd pass' -cf " + c.zip +
                  " " + all),
              0)
        << c.zip;
    std::string seen = CheckArchive(c.zip, "bsd pass");
    EXPECT_NE(seen.find("/" + std::to_string(c.strength)), std::string::npos) << seen;
  }
}

// A minimal archive of our own: each file once per strength, AE-2 stored
// and AE-1 deflated, encrypted in 2 KiB pieces.
Bytes OurArchive(const std::vector<NamedInput>& files, const std::string& password) {
  Bytes zip, central;
  uint32_t count = 0, seed = 100;
  for (uint32_t strength : {ZIP_AES_128, ZIP_AES_192, ZIP_AES_256})
    for (const NamedInput& f : files)
      for (uint16_t version : {1, 2}) {
        const std::string name = "s" + std::to_string(strength) + "v" + std::to_string(version) + "_" + f.name;
        const uint16_t real = version == 1 ? METHOD_DEFLATED : METHOD_STORED;
        const Bytes packed = real == METHOD_DEFLATED ? RawDeflate(f.data) : f.data;
        const Sealed s = Seal(strength, password, packed, RandomBytes(ZipAesSaltBytes(strength), seed++), 2048);
        Bytes body(s.salt);
        body.insert(body.end(), s.verifier.begin(), s.verifier.end());
        body.insert(body.end(), s.data.begin(), s.data.end());
        body.insert(body.end(), s.code.begin(), s.code.end());
        const uint32_t crc = version == 1 ? Crc(f.data) : 0;
        Bytes extra;
        Put16(extra, AES_EXTRA_ID);
        Put16(extra, 7);
        Put16(extra, version);
        extra.push_back('A');
        extra.push_back('E');
        extra.push_back(static_cast<uint8_t>(strength));
        Put16(extra, real);
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        auto common = [&](Bytes& b) {
          Put16(b, 51);  // needs 5.1
          Put16(b, 1);   // encrypted
          Put16(b, METHOD_AES);
          Put16(b, 0x6000);  // 12:00
          Put16(b, 0x5A21);  // 2025-01-01
          Put32(b, crc);
          Put32(b, static_cast<uint32_t>(body.size()));
          Put32(b, static_cast<uint32_t>(f.data.size()));
          Put16(b, static_cast<uint32_t>(name.size()));
          Put16(b, static_cast<uint32_t>(extra.size()));
        };
        Put32(zip, 0x04034b50);
        common(zip);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), extra.begin(), extra.end());
        zip.insert(zip.end(), body.begin(), body.end());
        Put32(central, 0x02014b50);
        Put16(central, 51);
        common(central);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, 0);  // external attributes
        Put32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
        central.insert(central.end(), extra.begin(), extra.end());
        ++count;
      }
  const uint32_t centralAt = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  Put32(zip, 0x06054b50);
  Put32(zip, 0);
  Put16(zip, count);
  Put16(zip, count);
  Put32(zip, static_cast<uint32_t>(central.size()));
  Put32(zip, centralAt);
  Put16(zip, 0);
  return zip;
}

TEST_F(AesArchives, OursReadByPeers) {
  WriteFileBytes(dir_ + "/ours.zip", OurArchive(files_, "our secret"));
  EXPECT_EQ(Run("7z t '-pour secret' ours.zip"), 0);
  EXPECT_NE(Run("7z t '-pour secreT' ours.zip"), 0);
  ASSERT_EQ(Run("mkdir seven bsd && 7z x -oseven '-pour secret' ours.zip && cd bsd && bsdtar -xf ../ours.zip "
                "--passphrase 'our secret'"),
            0);
  for (const char* tool : {"seven", "bsd"})
    for (uint32_t strength : {ZIP_AES_128, ZIP_AES_192, ZIP_AES_256})
      for (int version : {1, 2})
        for (const NamedInput& f : files_) {
          const std::string name =
              std::string(tool) + "/s" + std::to_string(strength) + "v" + std::to_string(version) + "_" + f.name;
          EXPECT_TRUE(ReadFileBytes(dir_ + "/" + name) == f.data) << name;
        }
}

}  // namespace
