// Unpacking of the texts and dialog templates held packed in the stub's
// data. Both run the inflate decoder from a memory source over the packed
// blob into a memory sink over a work buffer (codecs/memory_streams.h), and
// no decoder write ever leaves that buffer.
#pragma once
#include <stdint.h>

// Unpacks the message table and the main dialog template into MessageStore.
// Returns only on success; a failure ends in HeaderCorrupt.
void UnpackMessages();

// Unpacks the password dialog template into a fresh zero-filled block of
// PasswordTemplateBlockSize bytes and returns it; the caller runs the dialog
// on it and hands it back to ReleasePasswordTemplate. No memory for the
// block: FatalError("no memory for resources").
void* UnpackPasswordTemplate();
void ReleasePasswordTemplate(void* block);

// Runs the inflate decoder over one packed blob: the output lands in
// [dest, dest + room) and never beyond, whatever the stream says. No memory
// for the decoder's tables: FatalError("not enough memory").
void InflateIntoMemory(const uint8_t* packed, uint32_t packedSize, uint8_t* dest, uint32_t room);

extern const uint32_t MessageStoreSize;
extern const uint32_t PasswordTemplateBlockSize;
