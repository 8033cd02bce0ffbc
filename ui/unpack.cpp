#include "ui/unpack.h"

#include "codecs/inflate.h"
#include "codecs/stream.h"
#include "packed_resources.h"
#include "platform/platform.h"
#include "base/abort.h"
#include "base/messages.h"

// Zero bytes kept after each unpacked blob.
enum : uint32_t { UNPACK_HEADROOM = 16, GUARD_BYTES = 2 };

// Start-up copies 1024 bytes from the main dialog template into the
// dialog's block, so the store reaches at least that far past the texts.
static constexpr uint32_t kMessageDataSize =
    MESSAGES_UNPACKED_SIZE + UNPACK_HEADROOM > TEXT_PART_LENGTH + 1024
        ? MESSAGES_UNPACKED_SIZE + UNPACK_HEADROOM
        : TEXT_PART_LENGTH + 1024;
// The last byte of the data is a NUL in an intact store: MessageText relies
// on it to end any text inside the store, so it is kept one after unpacking.
static_assert(kMessageDataSize > MESSAGES_UNPACKED_SIZE, "the store ends in a NUL");
const uint32_t MessageStoreSize = kMessageDataSize + GUARD_BYTES;
const uint32_t PasswordTemplateBlockSize = PASSWORD_TEMPLATE_SIZE + UNPACK_HEADROOM;

static const char kNoMemoryForResources[] = "no memory for resources";

void InflateIntoMemory(const uint8_t* packed, uint32_t packedSize, uint8_t* dest, uint32_t room) {
  InputCursor.readPos = packed;
  InputCursor.bytesLeft = static_cast<int32_t>(packedSize);
  InputCursor.memoryMode = 1;
  InputCursor.memoryLimit = dest + room;
  OutputWindow.writePos = dest;
  OutputWindow.fill = 0;
  Inflate();  // a damaged stream leaves the rest of the buffer zero
  InputCursor.memoryMode = 0;
  InputCursor.memoryLimit = nullptr;
  InputCursor.readPos = nullptr;
  InputCursor.bytesLeft = 0;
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
  OutputWindow.writePos = nullptr;
  return block;
}

void ReleasePasswordTemplate(void* block) {
  if (block) MemFree(block);
}
