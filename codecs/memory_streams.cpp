#include "codecs/memory_streams.h"

static uint32_t PullBlob(ByteSource* self, const uint8_t** data) {
  MemorySource* s = static_cast<MemorySource*>(self);
  const uint32_t count = s->left;
  *data = s->blob;
  s->left = 0;
  return count;
}

void OpenMemorySource(MemorySource* source, const uint8_t* blob, uint32_t size) {
  source->pull = PullBlob;
  source->blob = blob;
  source->left = size;
}

static void PushIntoRoom(ByteSink* self, const uint8_t* data, uint32_t count) {
  MemorySink* s = static_cast<MemorySink*>(self);
  const size_t room = static_cast<size_t>(s->end - s->next);
  const size_t copy = count < room ? count : room;
  __builtin_memcpy(s->next, data, copy);
  s->next += copy;
}

void OpenMemorySink(MemorySink* sink, uint8_t* dest, uint32_t room) {
  sink->push = PushIntoRoom;
  sink->next = dest;
  sink->end = dest + room;
}
