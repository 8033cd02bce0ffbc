#include "tests/codecs/stream_double.h"

#include <string.h>

#include <memory>

#include "codecs/traditional_crypt.h"
#include "codecs/inflate.h"

InputCursorRecord InputCursor;
OutputWindowRecord OutputWindow;
StreamDouble Stream;

static std::vector<uint8_t> inputBuffer, outputBuffer, windowBuffer;

void StreamBuffersInit() {
  if (!windowBuffer.empty()) return;
  inputBuffer.assign(IO_BUFFER_ALLOC, 0);
  outputBuffer.assign(IO_BUFFER_ALLOC, 0);
  windowBuffer.assign(INFLATE_WINDOW_ALLOC, 0);
  InputCursor.buffer = inputBuffer.data();
  OutputWindow.buffer = outputBuffer.data();
  InflateWindow = windowBuffer.data();
}

static void ClearCounters() {
  Stream.bytesDelivered = Stream.endReports = Stream.flushes = 0;
  Stream.output.clear();
  Stream.flushSizes.clear();
}

int NextByte(uint16_t* cell) {
  int32_t v = InputCursor.bytesLeft--;
  if (v == 0 && RefillInput() == 0) {
    ++Stream.endReports;
    return 0;
  }
  if (v < 0) {  // used up and not refilled (memory mode after the end)
    InputCursor.bytesLeft = -1;
    ++Stream.endReports;
    return 0;
  }
  *cell = *InputCursor.readPos++;
  ++Stream.bytesDelivered;
  return 8;
}

int32_t RefillInput() {
  if (InputCursor.memoryMode) {
    InputCursor.bytesLeft = 0;
    return 0;
  }
  size_t remaining = Stream.source.size() - Stream.sourcePos;
  if (remaining == 0) {
    InputCursor.bytesLeft = 0;
    return 0;
  }
  uint32_t count = remaining < Stream.chunk ? static_cast<uint32_t>(remaining) : Stream.chunk;
  memcpy(InputCursor.buffer, Stream.source.data() + Stream.sourcePos, count);
  Stream.sourcePos += count;
  InputCursor.readPos = InputCursor.buffer;
  if (Stream.decrypt) DecryptBuffer(InputCursor.buffer, count);
  InputCursor.bytesLeft = static_cast<int32_t>(count) - 1;
  return static_cast<int32_t>(count);
}

void FlushOutput() {
  ++Stream.flushes;
  if (InputCursor.memoryMode) {
    OutputWindow.fill = 0;
    return;
  }
  Stream.flushSizes.push_back(OutputWindow.fill);
  Stream.output.insert(Stream.output.end(), OutputWindow.buffer, OutputWindow.buffer + OutputWindow.fill);
  OutputWindow.writePos = OutputWindow.buffer;
  OutputWindow.fill = 0;
}

void BeginArchive(const std::vector<uint8_t>& data, uint32_t chunk) {
  StreamBuffersInit();
  ClearCounters();
  Stream.source = data;
  Stream.sourcePos = 0;
  Stream.chunk = chunk;
  InputCursor.memoryMode = 0;
  InputCursor.memoryLimit = nullptr;
  InputCursor.bytesLeft = 0;
  InputCursor.readPos = InputCursor.buffer;
  OutputWindow.writePos = OutputWindow.buffer;
  OutputWindow.fill = 0;
}

void EndArchive() {
  Stream.output.insert(Stream.output.end(), OutputWindow.buffer, OutputWindow.buffer + OutputWindow.fill);
  OutputWindow.fill = 0;
  OutputWindow.writePos = OutputWindow.buffer;
}

void BeginMemory(const uint8_t* blob, size_t size, uint8_t* dest, size_t capacity) {
  StreamBuffersInit();
  ClearCounters();
  InputCursor.readPos = blob;
  InputCursor.bytesLeft = static_cast<int32_t>(size);
  InputCursor.memoryMode = 1;
  InputCursor.memoryLimit = dest + capacity;
  OutputWindow.writePos = dest;
  OutputWindow.fill = 0;
}

void EndMemory() {
  InputCursor.memoryMode = 0;
  InputCursor.readPos = nullptr;
  InputCursor.memoryLimit = nullptr;
  OutputWindow.writePos = OutputWindow.buffer;
  OutputWindow.fill = 0;
}

MemoryResult InflateInMemory(const std::vector<uint8_t>& stream, size_t capacity) {
  // Separate heap blocks of exact size: reading or writing past either end
  // is reported by AddressSanitizer.
  std::unique_ptr<uint8_t[]> blob(new uint8_t[stream.size() ? stream.size() : 1]);
  if (!stream.empty()) memcpy(blob.get(), stream.data(), stream.size());
  std::unique_ptr<uint8_t[]> dest(new uint8_t[capacity ? capacity : 1]());
  BeginMemory(blob.get(), stream.size(), dest.get(), capacity);
  MemoryResult r;
  r.result = Inflate();
  size_t written = static_cast<size_t>(OutputWindow.writePos - dest.get());
  r.out.assign(dest.get(), dest.get() + written);
  r.bytesDelivered = Stream.bytesDelivered;
  r.endReports = Stream.endReports;
  r.consumed = static_cast<size_t>(InputCursor.readPos - blob.get());
  EndMemory();
  return r;
}

ArchiveResult InflateInArchive(const std::vector<uint8_t>& stream, uint32_t chunk) {
  BeginArchive(stream, chunk);
  ArchiveResult r;
  r.result = Inflate();
  EndArchive();
  r.out = Stream.output;
  r.bytesDelivered = Stream.bytesDelivered;
  r.endReports = Stream.endReports;
  r.consumed = Stream.sourcePos - static_cast<size_t>(InputCursor.bytesLeft > 0 ? InputCursor.bytesLeft : 0);
  return r;
}
