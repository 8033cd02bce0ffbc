// Today's payloads from other archivers: AES-encrypted entries (AE-1 and
// AE-2, every key strength) and ZIP64 records (forced extra fields, more
// than 65,535 entries, an archive past 4 GiB), extracted by the core on the
// host and compared with the files they were made from. An entry that fails
// its authentication code or is opened with a wrong password leaves
// nothing behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/config.h"
#include "extract_support.h"

namespace {

const char kPassword[] = "pass word";

// Files of even-second times (the archive keeps DOS times), a nested one,
// an empty one, one that compresses and one that does not.
void MakeSourceTree(const fs::path& src) {
  WriteTimedFiles(src,
                  {
                      {"empty.txt", ""},
                      {"small.txt", TextBytes(19, 1)},  // under 20 bytes: 7-Zip writes AE-2
                      {"big.txt", TextBytes(300000, 4)},
                      {"noise.bin", NoiseBytes(70000, 5)},
                      {"sub/deeper/nested.txt", TextBytes(5000, 6)},
                  },
                  "2022-05-06 07:%02d:10");
}

struct Producer {
  const char* name;
  const char* program;
  const char* command;  // run in the source folder; $Z is the archive
  bool encrypted;
};

const char kPythonZip64[] =
    "python3 -c 'import zipfile,os,sys\n"
    "z=zipfile.ZipFile(sys.argv[1],\"w\")\n"
    "for r,ds,fs in sorted(os.walk(\".\")):\n"
    " ds.sort()\n"
    " for n in sorted(fs):\n"
    "  p=os.path.join(r,n)[2:]\n"
    "  i=zipfile.ZipInfo.from_file(p)\n"
    "  i.compress_type=int(sys.argv[2])\n"
    "  with open(p,\"rb\") as f, z.open(i,\"w\",force_zip64=True) as w: w.write(f.read())\n"
    "z.close()' \"$Z\" ";

const std::string kPythonZip64Stored = std::string(kPythonZip64) + "0";
const std::string kPythonZip64Deflated = std::string(kPythonZip64) + "8";

const Producer kProducers[] = {
    {"SevenZipAes256", "7zz", "7zz a -tzip -bd -mem=AES256 -p'pass word' \"$Z\" . >/dev/null", true},
    {"SevenZipAes192", "7zz", "7zz a -tzip -bd -mem=AES192 -p'pass word' \"$Z\" . >/dev/null", true},
    {"SevenZipAes128Stored", "7zz", "7zz a -tzip -bd -mx=0 -mem=AES128 -p'pass word' \"$Z\" . >/dev/null", true},
    {"PythonZip64Stored", "python3", kPythonZip64Stored.c_str(), false},
    {"PythonZip64Deflated", "python3", kPythonZip64Deflated.c_str(), false},
};

class Payloads : public ::testing::TestWithParam<Producer> {};

TEST_P(Payloads, ExtractExactly) {
  const Producer& p = GetParam();
  if (!HaveProgram(p.program)) GTEST_SKIP() << p.program << " missing";
  TempDir dir;
  fs::path src = dir / "src", zip = dir / "archive.zip";
  MakeSourceTree(src);
  std::string cmd = p.command;
  cmd.replace(cmd.find("$Z"), 2, zip.string());
  ASSERT_EQ(0, Shell("cd '" + src.string() + "' && " + cmd));
  const char* password = p.encrypted ? kPassword : nullptr;

  RunOutcome r = RunArchive(zip, dir / "out", password);
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ(5, r.files);
  EXPECT_EQ("", CompareTrees(src, dir / "out"));

  // Behind a stub image, and in test mode (nothing written).
  WriteBytes(dir / "archive.exe", WrapAsSelfExtractor(ReadBytes(zip), 0));
  r = RunArchive(dir / "archive.exe", dir / "out2", password);
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ("", CompareTrees(src, dir / "out2"));
  r = RunArchive(zip, dir / "out3", password, {}, false, true);
  EXPECT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_FALSE(fs::exists(dir / "out3" / "big.txt"));
}

INSTANTIATE_TEST_SUITE_P(Producers, Payloads, ::testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.name); });

// One file in a folder, encrypted by 7-Zip with AES-256: a wrong password
// creates neither the file nor its folder; damage to the ciphertext or to
// the authentication code removes the file written for the entry.
TEST(AesEntries, WrongPasswordOrDamageLeavesNothing) {
  if (!HaveProgram("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  fs::path src = dir / "src", zip = dir / "aes.zip";
  WriteBytes(src / "sub" / "data.bin", NoiseBytes(40000, 9));
  ASSERT_EQ(0, Shell("cd '" + src.string() + "' && 7zz a -tzip -bd -mem=AES256 -p'pass word' '" + zip.string() +
                     "' sub/data.bin >/dev/null"));
  const std::string good = ReadBytes(zip);
  // One entry, no data descriptor: the authentication code is the last ten
  // bytes before the central directory.
  ASSERT_GE(good.size(), 22u);
  const std::string end = good.substr(good.size() - 22);
  const uint32_t central = static_cast<uint8_t>(end[16]) | static_cast<uint8_t>(end[17]) << 8 |
                           static_cast<uint8_t>(end[18]) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(end[19])) << 24;
  ASSERT_LT(central, good.size());

  {
    SCOPED_TRACE("wrong password");
    RunOutcome r = RunArchive(zip, dir / "wrong", "pass w0rd");
    EXPECT_EQ(EXIT_FAILED, r.code);
    EXPECT_EQ("Incorrect password specified", FirstError(r).substr(0, 28));
    EXPECT_FALSE(fs::exists(dir / "wrong" / "sub"));
  }
  const std::string bad =
      "ZIP damaged: file %s fails its authentication check and was removed.  Possible cause: file transfer error.";
  struct Damage {
    const char* what;
    uint32_t at;
  };
  const Damage damages[] = {
      {"ciphertext", central / 2},
      {"authentication code", central - 1},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string damaged = good;
    damaged[d.at] = static_cast<char>(damaged[d.at] ^ 0x20);
    WriteBytes(dir / "damaged.zip", damaged);
    fs::path out = dir / (std::string("out-") + d.what);
    RunOutcome r = RunArchive(dir / "damaged.zip", out, kPassword);
    EXPECT_EQ(EXIT_FAILED, r.code);
    std::string expected = bad;
    expected.replace(expected.find("%s"), 2, WindowsPath(out / "sub" / "data.bin"));
    EXPECT_EQ(expected, FirstError(r));
    EXPECT_FALSE(fs::exists(out / "sub" / "data.bin"));
  }
}

// Python's zipfile writes the ZIP64 end record and its locator once the
// entries pass 65,535; every one of them lands.
TEST(Zip64Archives, MoreThan65535Entries) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  fs::path zip = dir / "many.zip";
  ASSERT_EQ(0, Shell("python3 -c 'import zipfile,sys\n"
                     "z=zipfile.ZipFile(sys.argv[1],\"w\")\n"
                     "for i in range(70000): z.writestr(\"d%02d/f%05d.txt\" % (i // 1000, i), str(i))\n"
                     "z.close()' '" +
                     zip.string() + "'"));
  RunOutcome r = RunArchive(zip, dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ(70000, r.files);
  EXPECT_EQ("69999", ReadBytes(dir / "out" / "d69" / "f69999.txt"));
  EXPECT_EQ("0", ReadBytes(dir / "out" / "d00" / "f00000.txt"));
}

// An archive past 4 GiB: a stored entry of 4 GiB + 4 KiB of zeros (a hole
// in a sparse file), then an entry whose offset needs 64 bits, recorded in
// ZIP64 extra fields, a ZIP64 end record and its locator.
TEST(Zip64Archives, PastFourGiB) {
  if (!HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  fs::path zip = dir / "huge.zip";
  ASSERT_EQ(
      0,
      Shell("python3 - '" + zip.string() +
            "' <<'EOF'\n"
            "import struct,sys,zlib\n"
            "N=(1<<32)+4096\n"
            "crc=0\n"
            "chunk=bytes(1<<24)\n"
            "left=N\n"
            "while left:\n"
            "  k=min(left,len(chunk)); crc=zlib.crc32(chunk[:k],crc); left-=k\n"
            "tail=b'after the hole\\n'\n"
            "dos=(0<<11)|(0<<5), (42<<9)|(1<<5)|1\n"
            "f=open(sys.argv[1],'wb')\n"
            "def local(name,crc,size,z64):\n"
            "  ex=struct.pack('<HHQQ',1,16,size,size) if z64 else b''\n"
            "  s=0xFFFFFFFF if z64 else size\n"
            "  return struct.pack('<IHHHHHIIIHH',0x04034b50,45,0,0,dos[0],dos[1],crc,s,s,len(name),len(ex))+name+ex\n"
            "f.write(local(b'zeros.bin',crc,N,True)); f.seek(N,1)\n"
            "off2=f.tell(); tcrc=zlib.crc32(tail)\n"
            "f.write(local(b'after.txt',tcrc,len(tail),False)+tail)\n"
            "cd=f.tell()\n"
            "def central(name,crc,size,off,z64size):\n"
            "  ex=b''\n"
            "  if z64size: ex+=struct.pack('<QQ',size,size)\n"
            "  ex+=struct.pack('<Q',off) if off>=0xFFFFFFFF else b''\n"
            "  ex=struct.pack('<HH',1,len(ex))+ex if ex else b''\n"
            "  s=0xFFFFFFFF if z64size else size\n"
            "  o=0xFFFFFFFF if off>=0xFFFFFFFF else off\n"
            "  return "
            "struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,45,45,0,0,dos[0],dos[1],crc,s,s,len(name),len(ex),0,0,0,0,o)+"
            "name+ex\n"
            "c=central(b'zeros.bin',crc,N,0,True)+central(b'after.txt',tcrc,len(tail),off2,False)\n"
            "f.write(c)\n"
            "e64=f.tell()\n"
            "f.write(struct.pack('<IQHHIIQQQQ',0x06064b50,44,45,45,0,0,2,2,len(c),cd))\n"
            "f.write(struct.pack('<IIQI',0x07064b50,0,e64,1))\n"
            "f.write(struct.pack('<IHHHHIIH',0x06054b50,0,0,2,2,len(c),0xFFFFFFFF,0))\n"
            "EOF"));
  ASSERT_GT(fs::file_size(zip), uint64_t{1} << 32);
  // Python's own reader agrees the archive is sound.
  ASSERT_EQ(0, Shell("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                     "assert z.read(\"after.txt\")==b\"after the hole\\n\"' '" +
                     zip.string() + "'"));
  RunOutcome r = RunArchive(zip, dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ(2, r.files);
  EXPECT_EQ((uint64_t{1} << 32) + 4096, fs::file_size(dir / "out" / "zeros.bin"));
  EXPECT_EQ("after the hole\n", ReadBytes(dir / "out" / "after.txt"));
}

// The archive beside the program (CFG_ARCHIVE_BESIDE): NAME.zip from its
// first byte, the .exe holding the rest; without it, a message that says
// which file is missing.
TEST(ArchiveBeside, ReadFromTheZipOfTheSameName) {
  TempDir dir;
  CraftArchive a;
  a.entries.push_back({"sub/a.txt", TextBytes(5000, 1)});
  a.entries.push_back({"b.txt", TextBytes(10, 2)});
  WriteBytes(dir / "setup.exe", WrapAsSelfExtractor("", 0, 0, CFG_ARCHIVE_BESIDE));
  RunOutcome r = RunArchive(dir / "setup.exe", dir / "none");
  EXPECT_EQ(EXIT_FAILED, r.code);
  EXPECT_EQ("Cannot open " + (dir / "setup.zip").string() +
                ".  It holds the files of this self-extractor: keep it beside this program, under the same name.",
            FirstError(r));
  EXPECT_FALSE(fs::exists(dir / "none"));

  WriteBytes(dir / "setup.zip", BuildZip(a));
  r = RunArchive(dir / "setup.exe", dir / "out");
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << FirstError(r);
  EXPECT_EQ(TextBytes(5000, 1), ReadBytes(dir / "out" / "sub" / "a.txt"));
  EXPECT_EQ(TextBytes(10, 2), ReadBytes(dir / "out" / "b.txt"));
}
}  // namespace
