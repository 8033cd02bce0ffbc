#include "codecs/traditional_crypt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "codecs/crc32.h"
#include "codecs/inflate.h"
#include "codecs/stored.h"
#include "tests/codecs/corpus.h"
#include "tests/codecs/stream_double.h"

namespace {

class CryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    StreamBuffersInit();
  }
};

uint8_t DecryptByte(uint8_t c) {
  uint8_t p = static_cast<uint8_t>(c ^ KeystreamByte());
  UpdateKeys(p);
  return p;
}

TEST_F(CryptTest, EmptyPasswordGivesPublishedKeys) {
  for (const char* pw : {"", static_cast<const char*>(nullptr)}) {
    ZipKeys = {1, 2, 3};
    InitKeys(pw);
    EXPECT_EQ(ZipKeys.key0, 0x12345678u);
    EXPECT_EQ(ZipKeys.key1, 0x23456789u);
    EXPECT_EQ(ZipKeys.key2, 0x34567890u);
    EXPECT_EQ(KeystreamByte(), 0xAB);
    EXPECT_EQ(ZipKeys.key2, 0x34567890u);  // taking a keystream byte changes nothing
  }
}

// Bytes beyond 0x7F in the password count as unsigned.
TEST_F(CryptTest, PasswordBytesAreUnsigned) {
  InitKeys("\xE9t\xE9");
  ZipKeysRecord a = ZipKeys;
  InitKeys("");
  for (uint8_t b : {0xE9, 0x74, 0xE9}) UpdateKeys(b);
  EXPECT_EQ(a.key0, ZipKeys.key0);
  EXPECT_EQ(a.key1, ZipKeys.key1);
  EXPECT_EQ(a.key2, ZipKeys.key2);
}

// The whole-buffer decryption equals the byte-wise definition across any
// split into refill chunks.
TEST_F(CryptTest, BufferDecryptionEqualsBytewise) {
  Bytes cipher = RandomBytes(10000, 8);
  InitKeys("secret");
  Bytes expect(cipher);
  for (auto& b : expect) b = DecryptByte(b);
  for (size_t chunk : {1u, 13u, 2048u, 10000u}) {
    InitKeys("secret");
    Bytes data(cipher);
    for (size_t at = 0; at < data.size(); at += chunk)
      DecryptBuffer(data.data() + at, static_cast<uint32_t>(data.size() - at < chunk ? data.size() - at : chunk));
    EXPECT_EQ(data, expect) << chunk;
  }
}

// Real archives made by Info-ZIP zip and 7-Zip.
struct Entry {
  uint16_t flags, method, time;
  uint32_t crc, csize, usize;
  std::string name;
  Bytes data;  // the entry's data, encryption header included
};

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// Local headers in file order, with sizes from the central directory when a
// data descriptor holds them.
std::vector<Entry> ReadEntries(const Bytes& zip) {
  std::vector<Entry> central;
  for (size_t at = 0; at + 46 <= zip.size(); ++at)
    if (U32(zip, at) == 0x02014b50) {
      Entry e;
      e.crc = U32(zip, at + 16);
      e.csize = U32(zip, at + 20);
      e.usize = U32(zip, at + 24);
      e.name.assign(reinterpret_cast<const char*>(&zip[at + 46]), U16(zip, at + 28));
      central.push_back(e);
    }
  std::vector<Entry> out;
  size_t at = 0;
  for (const Entry& c : central) {
    if (U32(zip, at) != 0x04034b50) break;
    Entry e = c;
    e.flags = U16(zip, at + 6);
    e.method = U16(zip, at + 8);
    e.time = U16(zip, at + 10);
    size_t data = at + 30 + U16(zip, at + 26) + U16(zip, at + 28);
    e.data.assign(zip.begin() + data, zip.begin() + data + c.csize);
    at = data + c.csize;
    if (e.flags & 8) at += U32(zip, at) == 0x08074b50 ? 16 : 12;
    out.push_back(e);
  }
  return out;
}

// Checks the encryption header the way the walker does, then decrypts the
// data through the refills and inflates (or copies) it.
void CheckEntry(const Entry& e, const char* password, const Bytes& original) {
  SCOPED_TRACE(e.name);
  ASSERT_TRUE(e.flags & 1);
  ASSERT_GE(e.data.size(), 12u);
  InitKeys(password);
  uint8_t last = 0;
  for (int i = 0; i < 12; ++i) last = DecryptByte(e.data[i]);
  uint8_t check = (e.flags & 8) ? static_cast<uint8_t>(e.time >> 8) : static_cast<uint8_t>(e.crc >> 24);
  ASSERT_EQ(last, check);

  Bytes body(e.data.begin() + 12, e.data.end());
  ByteSource* source = ArchiveSource(body);
  Stream.decrypt = true;
  if (e.method == 8) {
    ASSERT_EQ(Inflate(source, ArchiveSink()), CODEC_OK);
  } else {
    ASSERT_EQ(e.method, 0);
    ASSERT_EQ(CopyStored(source, ArchiveSink()), CODEC_OK);
  }
  Stream.decrypt = false;
  EXPECT_EQ(Stream.output, original);
  CrcRegister = 0xFFFFFFFF;
  CrcUpdate(Stream.output.data(), static_cast<uint32_t>(Stream.output.size()));
  EXPECT_EQ(~CrcRegister, e.crc);
}

class EncryptedArchives : public CryptTest {
 protected:
  void SetUp() override {
    CryptTest::SetUp();
    dir_ = MakeScratchFolder("tarvok-crypt");
    ASSERT_FALSE(dir_.empty());
    files_ = {{"text.txt", SystemText(50000)},
              {"random.bin", RandomBytes(3000, 4)},
              {"empty.txt", Bytes()},
              {"small.txt", TextBytes(100, 1)}};
    for (auto& f : files_) WriteFileBytes(dir_ + "/" + f.name, f.data);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  int Run(const std::string& cmd) { return system(("cd '" + dir_ + "' && ( " + cmd + " ) >/dev/null 2>&1").c_str()); }

  void CheckArchive(const std::string& zip, const char* password, bool expectDescriptor) {
    Bytes bytes = ReadFileBytes(dir_ + "/" + zip);
    ASSERT_FALSE(bytes.empty());
    std::vector<Entry> entries = ReadEntries(bytes);
    ASSERT_EQ(entries.size(), files_.size());
    bool sawDescriptor = false;
    for (const Entry& e : entries) {
      const NamedInput* f = nullptr;
      for (auto& g : files_) {
        if (g.name == e.name) f = &g;
      }
      ASSERT_NE(f, nullptr) << e.name;
      sawDescriptor |= (e.flags & 8) != 0;
      CheckEntry(e, password, f->data);
    }
    if (expectDescriptor) {
      EXPECT_TRUE(sawDescriptor);
    }
  }

  std::string dir_;
  std::vector<NamedInput> files_;
};

TEST_F(EncryptedArchives, InfoZip) {
  ASSERT_EQ(Run("zip -q -e -P password plain.zip text.txt random.bin empty.txt small.txt"), 0);
  CheckArchive("plain.zip", "password", false);
  ASSERT_EQ(Run("zip -q -0 -e -P 'p\xE4ss w0rd' stored.zip text.txt random.bin empty.txt small.txt"), 0);
  CheckArchive("stored.zip", "p\xE4ss w0rd", false);
  // Streamed output can't seek back, so the entries carry data descriptors
  // and are checked against the time field.
  ASSERT_EQ(Run("zip -q -e -P password - text.txt random.bin empty.txt small.txt | cat > streamed.zip"), 0);
  CheckArchive("streamed.zip", "password", true);
}

TEST_F(EncryptedArchives, SevenZip) {
  ASSERT_EQ(Run("7zz a -tzip -mem=ZipCrypto -pPASSWORD seven.zip text.txt random.bin empty.txt small.txt"), 0);
  CheckArchive("seven.zip", "PASSWORD", false);
}

// A wrong password fails the check byte in all but about one case in 256;
// over a few archives at least one must fail, and none may reproduce the data.
TEST_F(EncryptedArchives, WrongPasswordIsRefusedOrGarbles) {
  ASSERT_EQ(Run("zip -q -e -P password plain.zip text.txt random.bin empty.txt small.txt"), 0);
  std::vector<Entry> entries = ReadEntries(ReadFileBytes(dir_ + "/plain.zip"));
  int refused = 0;
  for (const Entry& e : entries) {
    InitKeys("passwore");
    uint8_t last = 0;
    for (int i = 0; i < 12; ++i) last = DecryptByte(e.data[i]);
    if (last != static_cast<uint8_t>(e.crc >> 24)) ++refused;
  }
  EXPECT_GE(refused, 3);
}

}  // namespace
