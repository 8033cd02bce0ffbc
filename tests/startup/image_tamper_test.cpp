// Tamper sweep over real self-extractors: the builder wraps a few files with
// each built stub, in both CRC modes, and every byte of the result is
// changed in turn. Each change is judged by the same image checks the stub
// runs at start-up, with StubConfig taken from the changed file, as the stub
// would see its own copy of it:
//
//  - inside the covered stretch [start, archiveStart): the image CRC refuses
//    it with the header-corrupt box. That includes the marker, the stored
//    CRC field (the stored value no longer matches) and the header strings.
//  - in front of the stretch (only when the CRC skips the PE headers): the
//    image CRC passes, except for e_lfanew (bytes 60-63), which moves the
//    start of the stretch and is refused; the entry-point test then fails
//    only for the 4 bytes of AddressOfEntryPoint.
//  - the archive, from archiveStart to the end of the file: the image CRC
//    passes; the end-record test fails only for the 4 signature bytes at
//    endRecordOffset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/crc32.h"
#include "extract/run_state.h"
#include "platform/platform.h"
#include "base/config.h"
#include "base/globals.h"
#include "startup/image_checks.h"
#include "base/messages.h"
#include "base/signatures.h"
#include "startup_support.h"

extern char** environ;

// Every run of the image check allocates and frees a copy of the image; a
// small quarantine lets the sanitizer reuse those pages instead of
// touching fresh ones each time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

namespace fs = std::filesystem;

enum : uint32_t {
  LFANEW_OFFSET = 60,
  ENTRY_POINT_FIELD = 40,  // AddressOfEntryPoint, from e_lfanew
  CRC_FIELD = 8,           // imageCrc, from the marker
};

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Mode {
  const char* stub;
  bool wholeImage;
};

// Keeps the test names stable (no addresses in them).
void PrintTo(const Mode& m, std::ostream* os) {
  *os << m.stub << (m.wholeImage ? ", whole image" : ", after the PE headers");
}

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  std::string name = info.param.stub;
  return name.substr(0, name.find('.')) + (info.param.wholeImage ? "_whole_image" : "_skip_headers");
}

class ImageTamper : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    stub_ = std::string(TARVOK_OUT_DIR "/") + GetParam().stub;
    if (!fs::exists(stub_)) GTEST_SKIP() << GetParam().stub << " not built";
    dir_ = fs::temp_directory_path() / ("tarvok_tamper_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "in" / "docs");
    std::ofstream(dir_ / "in" / "readme.txt") << "Tamper sweep.\r\n";
    std::ofstream text(dir_ / "in" / "docs" / "manual.txt");
    for (int i = 0; i < 200; ++i) text << "line " << i % 7 << " of the manual\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The builder's output for this stub and mode, read back.
  std::vector<uint8_t> Build() {
    std::string out = (dir_ / "sfx.exe").string();
    std::vector<std::string> args = {TARVOK_MKSFX,
                                     "--stub",
                                     stub_,
                                     "-o",
                                     out,
                                     "--folder",
                                     "C:\\Tamper",
                                     "--caption",
                                     "Tamper",
                                     "--info",
                                     "covered header strings",
                                     "--prompt",
                                     "Go?"};
    if (GetParam().wholeImage) args.push_back("--crc-whole-image");
    args.push_back((dir_ / "in").string() + "/");
    EXPECT_EQ(RunProgram(args), 0) << "mksfx failed";
    bool found = false;
    return ReadWholeFile(out, &found);
  }

  std::string stub_;
  fs::path dir_;
};

TEST_P(ImageTamper, EveryByteInsideRefusedOutsidePasses) {
  std::vector<uint8_t> image = Build();
  ASSERT_GT(image.size(), 1024u);
  const uint8_t marker[] = {CONFIG_MARKER_BYTES};
  size_t configAt = std::search(image.begin(), image.end(), marker, marker + 8) - image.begin();
  ASSERT_LT(configAt + sizeof(StubConfigRecord), image.size());
  StubConfigRecord built;
  memcpy(&built, &image[configAt], sizeof built);
  const uint32_t lfanew = Get32(image, LFANEW_OFFSET);
  const uint32_t length = built.archiveStart;
  const uint32_t endRecord = built.endRecordOffset;
  ASSERT_EQ((built.flags & CFG_CRC_SKIPS_PE_HEADER) != 0, !GetParam().wholeImage);
  ASSERT_NE(built.imageCrc, 0u);
  ASSERT_NE(endRecord, 0u);
  ASSERT_LT(length, endRecord);
  ASSERT_LE(endRecord + 22u, image.size());
  const uint32_t start = GetParam().wholeImage ? 0 : lfanew + PE_HEADERS_SKIPPED;
  ASSERT_LT(start, configAt);
  ASSERT_LT(built.headerOffset, length);
  ASSERT_GE(built.headerOffset, configAt + sizeof built);

  // One file, changed in place one byte at a time and put back after.
  TempFile file(image);
  int patch = open(file.path(), O_WRONLY);
  ASSERT_GE(patch, 0);
  FreshStartup startup;
  EnsureMessages();
  BuildSignatures();
  BuildCrcTable();
  strcpy(StartupState.SelfPath, file.path());
  RunState.archive = FileOpen(file.path(), OPEN_SHARE_DENY_NONE);
  ASSERT_GT(RunState.archive, 0);

  // The checks as LoadStubImage and StubMain make them; 0 passed, else
  // the abort code. StubConfig is the changed file's own copy.
  auto imageCrc = [&] {
    memcpy(&StubConfig, &image[configAt], sizeof StubConfig);
    Boxes.clear();
    return RunGuarded([] { CheckImageCrc(StubConfig.archiveStart, StubConfig.imageCrc, StubConfig.marker); });
  };
  auto endRecordTest = [&] {
    Boxes.clear();
    return RunGuarded(CheckEndRecord);
  };

  ASSERT_EQ(imageCrc(), 0) << "the untouched file must pass";
  ASSERT_EQ(endRecordTest(), 0);
  ASSERT_EQ(CheckEntryPoint(), 1);

  size_t inside = 0, outside = 0;
  const uint32_t entryField = lfanew + ENTRY_POINT_FIELD;
  // Stops at the first wrong verdict: one byte's trace says enough.
  for (uint32_t at = 0; at < image.size() && !HasFailure(); ++at) {
    const uint8_t mask = static_cast<uint8_t>(1u << (at % 8));
    const uint8_t original = image[at];
    image[at] ^= mask;
    ASSERT_EQ(pwrite(patch, &image[at], 1, at), 1);
    SCOPED_TRACE(testing::Message() << "byte " << at << " ^ 0x" << std::hex << int(mask));
    if (at >= start && at < length) {
      ++inside;
      EXPECT_EQ(imageCrc(), EXIT_FAILED);
      if (Boxes.size() != 1 || Boxes[0].text != kHeaderCorruptText || Boxes[0].flags != BOX_ICONERROR)
        ADD_FAILURE() << "expected the header-corrupt box alone";
    } else if (at < start) {
      ++outside;
      const bool movesStretch = at >= LFANEW_OFFSET && at < LFANEW_OFFSET + 4;
      EXPECT_EQ(imageCrc(), movesStretch ? EXIT_FAILED : 0);
      if (!movesStretch) {
        EXPECT_EQ(CheckEntryPoint(), at >= entryField && at < entryField + 4 ? 0 : 1);
      }
    } else {
      ++outside;
      EXPECT_EQ(imageCrc(), 0);
      memcpy(&StubConfig, &built, sizeof StubConfig);
      EXPECT_EQ(endRecordTest(), at >= endRecord && at < endRecord + SIGNATURE_SIZE ? EXIT_FAILED : 0);
    }
    image[at] = original;
    ASSERT_EQ(pwrite(patch, &image[at], 1, at), 1);
  }
  close(patch);
  EXPECT_EQ(inside, size_t{length - start});
  printf("%s: %zu bytes changed inside the stretch [%u, %u), %zu outside it\n", ModeName({GetParam(), 0}).c_str(),
         inside, start, length, outside);
  RecordProperty("inside", static_cast<int>(inside));
  RecordProperty("outside", static_cast<int>(outside));
}

INSTANTIATE_TEST_SUITE_P(Built, ImageTamper,
                         ::testing::Values(Mode{"stub32.exe", false}, Mode{"stub32.exe", true},
                                           Mode{"stub64.exe", false}, Mode{"stub64.exe", true}),
                         ModeName);

}  // namespace
