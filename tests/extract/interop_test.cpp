// Archives made by other archivers extract byte-identical, with the same
// file times and folders as Info-ZIP unzip's own extraction of them.
#include <gtest/gtest.h>

#include "extract_support.h"

namespace {

struct Producer {
  const char* name;
  const char* program;   // must be on the PATH
  const char* command;   // run in the source folder; $Z is the archive
  const char* password;  // for encrypted archives
};

// Each of these writes the real sizes and CRC into the local headers.
const Producer kProducers[] = {
    {"InfoZipStored", "zip", "zip -q -r -0 \"$Z\" .", nullptr},
    {"InfoZipBest", "zip", "zip -q -r -9 \"$Z\" .", nullptr},
    {"InfoZipEncrypted", "zip", "zip -q -r -e -P 'pass word' \"$Z\" .", "pass word"},
    {"SevenZipDeflate", "7zz", "7zz a -tzip -bd -mx=9 \"$Z\" . >/dev/null", nullptr},
    {"SevenZipStored", "7zz", "7zz a -tzip -bd -mx=0 \"$Z\" . >/dev/null", nullptr},
    {"PythonDeflated", "python3",
     "python3 -c 'import zipfile,os,sys\n"
     "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED,compresslevel=6)\n"
     "for r,ds,fs in sorted(os.walk(\".\")):\n"
     " ds.sort()\n"
     " for n in ds+sorted(fs): z.write(os.path.join(r,n)[2:])\n"
     "z.close()' \"$Z\"",
     nullptr},
    {"PythonStored", "python3",
     "python3 -c 'import zipfile,os,sys\n"
     "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_STORED)\n"
     "for r,ds,fs in os.walk(\".\"):\n"
     " for n in ds+fs: z.write(os.path.join(r,n)[2:])\n"
     "z.close()' \"$Z\"",
     nullptr},
    {"FastJar", "fastjar", "fastjar cfM \"$Z\" *", nullptr},
    {"JarStored", "jar", "jar cf0M \"$Z\" *", nullptr},
};

// The source tree: sizes around the 2048-byte window, an empty file, a file
// of several windows that compresses well and one that does not, nested
// folders and an empty folder; every file with its own even-second time.
void MakeSourceTree(const fs::path& src) {
  WriteTimedFiles(src,
                  {
                      {"empty.txt", ""},
                      {"small.txt", TextBytes(100, 1)},
                      {"exact2048.bin", NoiseBytes(2048, 2)},
                      {"over2049.bin", NoiseBytes(2049, 3)},
                      {"big.txt", TextBytes(300000, 4)},
                      {"noise.bin", NoiseBytes(70000, 5)},
                      {"sub/deeper/nested.txt", TextBytes(5000, 6)},
                  },
                  "2021-03-04 05:%02d:08");
  fs::create_directories(src / "emptydir");
}

class Interop : public ::testing::TestWithParam<Producer> {};

TEST_P(Interop, ExtractsLikeInfoZipUnzip) {
  const Producer& p = GetParam();
  if (!HaveProgram(p.program) || !HaveProgram("unzip")) GTEST_SKIP() << p.program << " missing";
  TempDir dir;
  fs::path src = dir / "src", zip = dir / "archive.zip", ref = dir / "ref", out = dir / "out";
  MakeSourceTree(src);
  std::string cmd = p.command;
  cmd.replace(cmd.find("$Z"), 2, zip.string());
  ASSERT_EQ(0, Shell("cd '" + src.string() + "' && " + cmd));
  std::string pw = p.password ? std::string(" -P '") + p.password + "'" : "";
  ASSERT_EQ(0, Shell("unzip -q -o" + pw + " '" + zip.string() + "' -d '" + ref.string() + "'"));

  RunOutcome r = RunArchive(zip, out, p.password);
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(7, r.files);
  EXPECT_EQ("", CompareTrees(ref, out));

  // The same archive behind a stub image, read from its archive start.
  fs::path sfx = dir / "archive.exe", out2 = dir / "out2";
  WriteBytes(sfx, WrapAsSelfExtractor(ReadBytes(zip), 0));
  r = RunArchive(sfx, out2, p.password);
  ASSERT_EQ(EXIT_UNZIPPED, r.code) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ("", CompareTrees(ref, out2));
}

INSTANTIATE_TEST_SUITE_P(Producers, Interop, ::testing::ValuesIn(kProducers),
                         [](const auto& info) { return std::string(info.param.name); });

// Writers that defer the sizes (and often the CRC) to a data descriptor
// after the data leave zeros in the local header. The walker uses the local
// header's values alone, so such an archive cannot be extracted: the run
// ends with a fatal message and nothing lands outside the folder.
struct DeferredWriter {
  const char* name;
  const char* program;
  const char* command;
};
const DeferredWriter kDeferred[] = {
    {"BsdtarDeflate", "bsdtar", "bsdtar --format zip -cf \"$Z\" small.txt big.txt"},
    {"BsdtarStore", "bsdtar", "bsdtar --format zip --options zip:compression=store -cf \"$Z\" small.txt big.txt"},
    {"InfoZipToPipe", "zip", "zip -q - small.txt big.txt | cat > \"$Z\""},
    {"JarDeflate", "jar", "jar cfM \"$Z\" small.txt big.txt"},
};

class Deferred : public ::testing::TestWithParam<DeferredWriter> {};

TEST_P(Deferred, IsRefusedWithAMessage) {
  const DeferredWriter& p = GetParam();
  if (!HaveProgram(p.program)) GTEST_SKIP() << p.program << " missing";
  TempDir dir;
  fs::path src = dir / "src", zip = dir / "archive.zip", out = dir / "out";
  WriteBytes(src / "small.txt", TextBytes(100, 1));
  WriteBytes(src / "big.txt", TextBytes(300000, 4));
  std::string cmd = p.command;
  cmd.replace(cmd.find("$Z"), 2, zip.string());
  ASSERT_EQ(0, Shell("cd '" + src.string() + "' && " + cmd));
  RunOutcome r = RunArchive(zip, out);
  EXPECT_EQ(EXIT_FAILED, r.code);
  ASSERT_EQ(1u, r.errors.size());
  const std::string& e = r.errors[0];
  EXPECT_TRUE(e.rfind("Invalid ZIP header.", 0) == 0 || e.rfind("ZIP damaged: file ", 0) == 0) << e;
  for (const std::string& rel : ListTree(dir.path))
    EXPECT_TRUE(rel.rfind("src", 0) == 0 || rel.rfind("out", 0) == 0 || rel == "archive.zip") << rel;
}

INSTANTIATE_TEST_SUITE_P(Writers, Deferred, ::testing::ValuesIn(kDeferred),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
