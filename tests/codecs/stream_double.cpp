#include "tests/codecs/stream_double.h"

#include <string.h>

#include <memory>

#include "codecs/inflate.h"
#include "codecs/memory_streams.h"
#include "codecs/traditional_crypt.h"

StreamDouble Stream;

namespace {

std::vector<uint8_t> inputBuffer, windowBuffer;

void ClearCounters() {
  Stream.bytesDelivered = Stream.endReports = 0;
  Stream.output.clear();
  Stream.pushSizes.clear();
}

// Counts what a decoder takes from another source.
struct CountingSource : ByteSource {
  ByteSource* inner;
};

uint32_t PullCounted(ByteSource* self, const uint8_t** data) {
  ByteSource* inner = static_cast<CountingSource*>(self)->inner;
  uint32_t n = inner->pull(inner, data);
  Stream.bytesDelivered += n;
  if (!n) ++Stream.endReports;
  return n;
}

// Counts the pieces pushed into another sink.
struct CountingSink : ByteSink {
  ByteSink* inner;
};

void PushCounted(ByteSink* self, const uint8_t* data, uint32_t count) {
  ByteSink* inner = static_cast<CountingSink*>(self)->inner;
  Stream.pushSizes.push_back(count);
  inner->push(inner, data, count);
}

// The archive source: chunks copied into the one input buffer, which the
// next pull overwrites, so that a decoder that keeps using a chunk after
// asking for the next one reads the wrong bytes.
uint32_t PullChunk(ByteSource*, const uint8_t** data) {
  size_t remaining = Stream.source.size() - Stream.sourcePos;
  if (remaining == 0) {
    ++Stream.endReports;
    return 0;
  }
  uint32_t count = remaining < Stream.chunk ? static_cast<uint32_t>(remaining) : Stream.chunk;
  memcpy(inputBuffer.data(), Stream.source.data() + Stream.sourcePos, count);
  Stream.sourcePos += count;
  if (Stream.decrypt) DecryptBuffer(inputBuffer.data(), count);
  Stream.bytesDelivered += count;
  *data = inputBuffer.data();
  return count;
}

void PushCollected(ByteSink*, const uint8_t* data, uint32_t count) {
  Stream.pushSizes.push_back(count);
  Stream.output.insert(Stream.output.end(), data, data + count);
}

ByteSource archiveSource = {PullChunk};
ByteSink archiveSink = {PushCollected};

}  // namespace

void StreamBuffersInit() {
  if (!windowBuffer.empty()) return;
  windowBuffer.assign(INFLATE_WINDOW_ALLOC, 0);
  InflateWindow = windowBuffer.data();
}

ByteSource* ArchiveSource(const std::vector<uint8_t>& data, uint32_t chunk) {
  StreamBuffersInit();
  ClearCounters();
  Stream.source = data;
  Stream.sourcePos = 0;
  Stream.chunk = chunk;
  Stream.decrypt = false;
  inputBuffer.assign(chunk, 0);
  return &archiveSource;
}

ByteSink* ArchiveSink() { return &archiveSink; }

MemoryResult InflateInMemory(const std::vector<uint8_t>& stream, size_t capacity) {
  StreamBuffersInit();
  ClearCounters();
  // Separate heap blocks of exact size: reading or writing past either end
  // is reported by AddressSanitizer.
  std::unique_ptr<uint8_t[]> blob(new uint8_t[stream.size() ? stream.size() : 1]);
  if (!stream.empty()) memcpy(blob.get(), stream.data(), stream.size());
  std::unique_ptr<uint8_t[]> dest(new uint8_t[capacity ? capacity : 1]());
  MemorySource memorySource;
  MemorySink memorySink;
  OpenMemorySource(&memorySource, blob.get(), static_cast<uint32_t>(stream.size()));
  OpenMemorySink(&memorySink, dest.get(), static_cast<uint32_t>(capacity));
  CountingSource source;
  source.pull = PullCounted;
  source.inner = &memorySource;
  CountingSink sink;
  sink.push = PushCounted;
  sink.inner = &memorySink;
  MemoryResult r;
  r.result = Inflate(&source, &sink);
  r.out.assign(dest.get(), memorySink.next);
  r.bytesDelivered = Stream.bytesDelivered;
  r.endReports = Stream.endReports;
  r.consumed = static_cast<size_t>(Stream.bytesDelivered - InflateInputLeft());
  return r;
}

ArchiveResult InflateInArchive(const std::vector<uint8_t>& stream, uint32_t chunk) {
  ByteSource* source = ArchiveSource(stream, chunk);
  ArchiveResult r;
  r.result = Inflate(source, ArchiveSink());
  r.out = Stream.output;
  r.bytesDelivered = Stream.bytesDelivered;
  r.endReports = Stream.endReports;
  r.consumed = static_cast<size_t>(Stream.bytesDelivered - InflateInputLeft());
  return r;
}
