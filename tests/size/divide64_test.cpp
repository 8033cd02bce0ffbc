// The i686 stub's 64-bit division helper against the host's `/`.
#include "platform/divide64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(DivideSigned64, EdgeValues) {
  const int64_t values[] = {0,
                            1,
                            -1,
                            2,
                            -2,
                            3,
                            7,
                            -7,
                            100,
                            -100,
                            65535,
                            -65536,
                            INT32_MAX,
                            INT32_MIN,
                            0xFFFFFFFFll,
                            1ll << 32,
                            -(1ll << 32),
                            INT64_MAX,
                            INT64_MIN + 1,
                            INT64_MAX / 3,
                            INT64_MIN};
  for (int64_t a : values)
    for (int64_t b : values) {
      if (b == 0 || (a == INT64_MIN && b == -1)) continue;
      ASSERT_EQ(DivideSigned64(a, b), a / b) << a << " / " << b;
    }
}

TEST(DivideSigned64, RandomOperandsOfEveryWidth) {
  std::mt19937_64 random(8);
  for (int i = 0; i < 200000; ++i) {
    int64_t a = static_cast<int64_t>(random()) >> (random() % 64);
    int64_t b = static_cast<int64_t>(random()) >> (random() % 64);
    if (b == 0 || (a == INT64_MIN && b == -1)) continue;
    ASSERT_EQ(DivideSigned64(a, b), a / b) << a << " / " << b;
  }
}

// Operands of the shape that the meter's split divided when it still used
// this helper: width * position / range.
TEST(DivideSigned64, MeterSplit) {
  for (int64_t width : {0, 1, 199, 400, 32767})
    for (int64_t pos : {0, 1, 50, 99, 100, 65535})
      for (int64_t range : {1, 3, 100, 65535}) ASSERT_EQ(DivideSigned64(width * pos, range), width * pos / range);
}

}  // namespace
