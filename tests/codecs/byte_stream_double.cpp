#include "tests/codecs/byte_stream_double.h"

#include <stdlib.h>
#include <string.h>

ChunkSource::ChunkSource(const uint8_t* data, size_t size, std::vector<uint32_t> chunks)
    : data_(data), size_(size), chunks_(std::move(chunks)) {
  pull = Pull;
}

ChunkSource::~ChunkSource() { free(block_); }

uint32_t ChunkSource::Pull(ByteSource* self, const uint8_t** data) {
  ChunkSource* s = static_cast<ChunkSource*>(self);
  free(s->block_);
  s->block_ = nullptr;
  if (s->pos_ == s->size_) {
    ++s->endReports_;
    return 0;
  }
  uint32_t n = s->chunks_[s->next_++ % s->chunks_.size()];
  if (n > s->size_ - s->pos_) n = static_cast<uint32_t>(s->size_ - s->pos_);
  s->block_ = static_cast<uint8_t*>(malloc(n));
  memcpy(s->block_, s->data_ + s->pos_, n);
  s->pos_ += n;
  *data = s->block_;
  return n;
}

CollectSink::CollectSink() { push = Push; }

void CollectSink::Push(ByteSink* self, const uint8_t* data, uint32_t count) {
  CollectSink* s = static_cast<CollectSink*>(self);
  s->out.insert(s->out.end(), data, data + count);
  s->pushes.push_back(count);
}
