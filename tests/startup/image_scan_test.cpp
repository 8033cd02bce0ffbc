// Scans of the built stub images: the configuration marker occurs exactly
// once (the builder and the image check find the block by it), and no
// complete ZIP record signature occurs anywhere (the record walker must not
// take the stub for archive data).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/config.h"
#include "startup_support.h"

namespace {

size_t Count(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  size_t n = 0;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end(); ++it) ++n;
  return n;
}

class StubImage : public ::testing::TestWithParam<const char*> {};

TEST_P(StubImage, MarkerOnceAndNoSignature) {
  bool found = false;
  std::vector<uint8_t> image = ReadWholeFile(std::string(TARVOK_OUT_DIR "/") + GetParam(), &found);
  if (!found) GTEST_SKIP() << GetParam() << " not built";
  EXPECT_EQ(Count(image, {CONFIG_MARKER_BYTES}), 1u);
  const std::vector<uint8_t> signatures[] = {
      {0x50, 0x4B, 0x03, 0x04}, {0x50, 0x4B, 0x01, 0x02}, {0x50, 0x4B, 0x05, 0x06},
      {0x50, 0x4B, 0x30, 0x30}, {0x50, 0x4B, 0x07, 0x08},
  };
  for (const auto& s : signatures) EXPECT_EQ(Count(image, s), 0u) << std::hex << int(s[2]) << ' ' << int(s[3]);
}

INSTANTIATE_TEST_SUITE_P(Built, StubImage, ::testing::Values("stub32.exe", "stub64.exe"));

}  // namespace
