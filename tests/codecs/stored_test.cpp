// The stored method's copy: every byte from the source to the sink, in the
// pieces that inflate would push (the window whenever it is full, then the
// rest), whatever the size of the source's chunks.
#include "codecs/stored.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/memory_streams.h"
#include "tests/codecs/corpus.h"
#include "tests/codecs/stream_double.h"

namespace {

TEST(CopyStored, PiecesOfTheWindowWhateverTheChunks) {
  StreamBuffersInit();
  for (size_t size : {0u, 1u, 2048u, 32767u, 32768u, 32769u, 70000u}) {
    const Bytes data = RandomBytes(size, static_cast<uint32_t>(size));
    std::vector<uint32_t> pieces(size / 32768, 32768);
    if (size % 32768) pieces.push_back(static_cast<uint32_t>(size % 32768));
    // Chunks of a few bytes, the archive's 2048, and chunks that run over
    // the window's end.
    for (uint32_t chunk : {7u, 2048u, 5000u, 40000u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in chunks of " + std::to_string(chunk));
      ByteSource* source = ArchiveSource(data, chunk);
      EXPECT_EQ(CopyStored(source, ArchiveSink()), CODEC_OK);
      EXPECT_TRUE(Stream.output == data);
      EXPECT_EQ(Stream.pushSizes, pieces);
      EXPECT_EQ(Stream.endReports, 1u);
    }
  }
}

// From memory into a smaller destination: what fits, nothing past its end
// (the heap block has exactly the room, when there is any).
TEST(CopyStored, IntoMemory) {
  StreamBuffersInit();
  const Bytes data = TextBytes(50000, 5);
  for (uint32_t room : {0u, 100u, 32768u, 49999u, 50000u}) {
    SCOPED_TRACE(room);
    std::vector<uint8_t> dest(room ? room : 1);
    MemorySource source;
    MemorySink sink;
    OpenMemorySource(&source, data.data(), static_cast<uint32_t>(data.size()));
    OpenMemorySink(&sink, dest.data(), room);
    EXPECT_EQ(CopyStored(&source, &sink), CODEC_OK);
    EXPECT_EQ(sink.next, dest.data() + room);
    EXPECT_TRUE(Bytes(dest.begin(), dest.begin() + room) == Bytes(data.begin(), data.begin() + room));
  }
}

}  // namespace
