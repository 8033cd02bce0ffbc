// A ByteSource and a ByteSink (codecs/codec.h) over memory, for the tests
// and benchmarks of the decoders that use them.
//
// The source hands out its data in chunks of sizes taken in turn from a
// list, each chunk in a heap block of its own and exactly its size, freed
// at the next pull: under AddressSanitizer a decoder that reads past a
// chunk, or keeps reading a chunk after the next pull, is caught.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "codecs/codec.h"

class ChunkSource : public ByteSource {
 public:
  // `chunks` (sizes >= 1) is used in turn and then again from the start.
  ChunkSource(const uint8_t* data, size_t size, std::vector<uint32_t> chunks = {2048});
  explicit ChunkSource(const std::vector<uint8_t>& data, std::vector<uint32_t> chunks = {2048})
      : ChunkSource(data.data(), data.size(), std::move(chunks)) {}
  ~ChunkSource();
  ChunkSource(const ChunkSource&) = delete;
  ChunkSource& operator=(const ChunkSource&) = delete;

  size_t delivered() const { return pos_; }
  // Pulls answered with the end of the input.
  int endReports() const { return endReports_; }

 private:
  static uint32_t Pull(ByteSource* self, const uint8_t** data);
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<uint32_t> chunks_;
  size_t next_ = 0;
  uint8_t* block_ = nullptr;
  int endReports_ = 0;
};

// Collects the output, and the size of every push.
class CollectSink : public ByteSink {
 public:
  CollectSink();
  std::vector<uint8_t> out;
  std::vector<uint32_t> pushes;

 private:
  static void Push(ByteSink* self, const uint8_t* data, uint32_t count);
};
