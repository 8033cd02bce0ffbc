#include "ui/unpack.h"

#include "codecs/inflate.h"
#include "codecs/memory_streams.h"
#include "extract/methods.h"
#include "packed_resources.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/messages.h"

// Zero bytes kept after each unpacked blob.
enum : uint32_t { UNPACK_HEADROOM = 16, GUARD_BYTES = 2 };

// Start-up copies 1024 bytes from the main dialog template into the
// dialog's block, so the store reaches at least that far past the texts.
static constexpr uint32_t kMessageDataSize = MESSAGES_UNPACKED_SIZE + UNPACK_HEADROOM > TEXT_PART_LENGTH + 1024
                                                 ? MESSAGES_UNPACKED_SIZE + UNPACK_HEADROOM
                                                 : TEXT_PART_LENGTH + 1024;
// The last byte of the data is a NUL in an intact store: MessageText relies
// on it to end any text inside the store, so it is kept one after unpacking.
static_assert(kMessageDataSize > MESSAGES_UNPACKED_SIZE, "the store ends in a NUL");
const uint32_t MessageStoreSize = kMessageDataSize + GUARD_BYTES;
const uint32_t PasswordTemplateBlockSize = PASSWORD_TEMPLATE_SIZE + UNPACK_HEADROOM;

static const char kNoMemoryForResources[] = "no memory for resources";

// One copy for both unpacks: inlined into each, its source, sink and check
// cost the stub about 50 bytes more.
__attribute__((noinline)) void InflateIntoMemory(const uint8_t* packed, uint32_t packedSize, uint8_t* dest,
                                                 uint32_t room) {
  MemorySource source;
  MemorySink sink;
  OpenMemorySource(&source, packed, packedSize);
  OpenMemorySink(&sink, dest, room);
  // A damaged stream leaves the rest of the buffer zero; running out of
  // memory for its tables is shown as the extraction shows it.
  if (Inflate(&source, &sink) == CODEC_NO_MEMORY) FatalError(kDecoderNoMemoryText);
}

void UnpackMessages() {
  uint8_t* work = static_cast<uint8_t*>(MemAlloc(MessageStoreSize));
  if (!work) HeaderCorrupt();
  work[kMessageDataSize] = 0xDE;
  work[kMessageDataSize + 1] = 0xAD;
  InflateIntoMemory(PackedResources.messages, PACKED_MESSAGES_SIZE, work, kMessageDataSize);
  if (work[kMessageDataSize] != 0xDE || work[kMessageDataSize + 1] != 0xAD) {
    MemFree(work);
    HeaderCorrupt();
  }
  work[kMessageDataSize - 1] = 0;
  // The texts are plain ASCII, the same in the OEM and ANSI code pages, so
  // they are used as unpacked; the work buffer becomes the store.
  MessageStore = reinterpret_cast<char*>(work);
}

void* UnpackPasswordTemplate() {
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(PasswordTemplateBlockSize));
  if (!block) FatalError(kNoMemoryForResources);
  InflateIntoMemory(PackedResources.passwordTemplate, PACKED_PASSWORD_SIZE, block, PasswordTemplateBlockSize);
  return block;
}

void ReleasePasswordTemplate(void* block) {
  if (block) MemFree(block);
}
