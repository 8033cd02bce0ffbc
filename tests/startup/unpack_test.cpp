// Unpacking of the packed texts and dialog templates: the message table
// comes out as messages.txt says, the templates as the dialog tables say,
// and no decoder write leaves the work buffer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "packed_resources.h"
#include "platform/host_user.h"
#include "base/messages.h"
#include "ui/unpack.h"
#include "startup_support.h"
#include "tests/support/zip_build.h"

namespace {

// The texts as messages.txt holds them ("id<TAB>name<TAB>text"), with "\n"
// turned into line feeds.
std::vector<std::string> SourceTexts() {
  std::ifstream in(TARVOK_SOURCE_DIR "/ui/resources/messages.txt");
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string text = line.substr(line.find('\t', line.find('\t') + 1) + 1);
    for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    texts.push_back(text);
  }
  return texts;
}

TEST(UnpackMessages, TextsAndMainDialogTemplate) {
  EnsureMessages();
  ASSERT_NE(MessageStore, nullptr);
  std::vector<std::string> texts = SourceTexts();
  ASSERT_EQ(texts.size(), 52u);
  for (int id = 0; id < 52; ++id)
    EXPECT_EQ(std::string(MessageText(static_cast<MessageId>(id))), texts[id]) << "id " << id;
  for (int id = 1; id < MESSAGE_COUNT; ++id) EXPECT_EQ(MessageText(static_cast<MessageId>(id))[-1], 0) << "id " << id;

  EXPECT_EQ(strncmp(MessageText(MSG_INCOMPLETE), "This is an incomplete self-extractor;", 37), 0);
  EXPECT_STREQ(MessageText(MSG_NOAUTO), "NOAUTO");
  EXPECT_STREQ(MessageText(MSG_AUTO), "AUTO");
  EXPECT_EQ(MessageText(MSG_MAIN_DIALOG), MessageStore + TEXT_PART_LENGTH);

  const uint8_t* dialog = reinterpret_cast<const uint8_t*>(MessageText(MSG_MAIN_DIALOG));
  const uint8_t style[4] = {0xC4, 0x00, 0xC8, 0x90};
  EXPECT_EQ(memcmp(dialog, style, 4), 0);
  EXPECT_EQ(dialog[8] | dialog[9] << 8, 14) << "control count";
  // Start-up copies 1024 bytes from here: the template, then zeros, all
  // inside the store.
  ASSERT_GE(MessageStoreSize, TEXT_PART_LENGTH + 1024);
  for (uint32_t i = MAIN_DIALOG_TEMPLATE_SIZE; i < 1024; ++i) ASSERT_EQ(dialog[i], 0) << i;
  // The guard bytes sit at the end of the store, untouched.
  EXPECT_EQ(static_cast<uint8_t>(MessageStore[MessageStoreSize - 2]), 0xDE);
  EXPECT_EQ(static_cast<uint8_t>(MessageStore[MessageStoreSize - 1]), 0xAD);
}

// A damaged store (the image CRC not checked): texts without their NULs,
// or with too few. Every item still starts inside the texts, so each text
// and the 1024 bytes copied from the main dialog template stay inside the
// store; the store of exactly that size lets the sanitizer see any read
// past it.
TEST(MessageText, StaysInsideADamagedStore) {
  EnsureMessages();
  EXPECT_EQ(MessageStore[MessageStoreSize - 3], 0) << "the store's last byte before the guard";
  const uint32_t size = TEXT_PART_LENGTH + 1024;
  char* damaged = static_cast<char*>(malloc(size));
  ASSERT_NE(damaged, nullptr);
  char* const intact = MessageStore;
  struct Case {
    const char* what;
    uint32_t nuls;  // NULs at the start of the texts, the rest none
  };
  const Case cases[] = {{"no NUL in the texts", 0}, {"ten texts, then none", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memset(damaged, 'x', size);
    for (uint32_t i = 0; i < c.nuls; ++i) damaged[i * 3] = 0;
    damaged[size - 1] = 0;
    MessageStore = damaged;
    for (int id = 0; id < MESSAGE_COUNT; ++id) {
      const char* text = MessageText(static_cast<MessageId>(id));
      ASSERT_GE(text, damaged) << "id " << id;
      ASSERT_LE(text, damaged + TEXT_PART_LENGTH) << "id " << id;
      EXPECT_LT(text + strlen(text), damaged + size) << "id " << id;
    }
  }
  MessageStore = intact;
  free(damaged);
}

TEST(UnpackPasswordTemplate, SameBytesEveryTime) {
  EnsureMessages();
  FreshStartup startup;
  std::vector<uint8_t> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint8_t* block = static_cast<uint8_t*>(UnpackPasswordTemplate());
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> bytes(block, block + PasswordTemplateBlockSize);
    for (uint32_t i = PASSWORD_TEMPLATE_SIZE; i < PasswordTemplateBlockSize; ++i) EXPECT_EQ(block[i], 0) << i;
    const uint8_t style[4] = {0xC4, 0x00, 0xC8, 0x90};
    EXPECT_EQ(memcmp(block, style, 4), 0);
    EXPECT_EQ(block[8] | block[9] << 8, 4) << "control count";
    // The title follows the empty menu and class: UTF-16 text.
    const char title[] = "Tarvok Self-Extractor - Password";
    for (size_t i = 0; i <= strlen(title); ++i) ASSERT_EQ(block[22 + 2 * i], static_cast<uint8_t>(title[i]));
    if (round == 0)
      first = bytes;
    else
      EXPECT_EQ(bytes, first);
    ReleasePasswordTemplate(block);
  }
  EXPECT_TRUE(Boxes.empty());
}

bool FailEveryAllocation(size_t) { return true; }

void CallUnpackPassword() { UnpackPasswordTemplate(); }

TEST(Unpack, NoMemory) {
  EnsureMessages();
  FreshStartup startup;
  HostUser.allocFault = FailEveryAllocation;
  EXPECT_EQ(RunGuarded(CallUnpackPassword), EXIT_FAILED);
  char* store = MessageStore;
  MessageStore = nullptr;
  EXPECT_EQ(RunGuarded(UnpackMessages), EXIT_FAILED);
  MessageStore = store;
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].text, "no memory for resources");
  EXPECT_EQ(Boxes[1].text, kHeaderCorruptText);
}

// The raw deflate stream of `data`, as bytes.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  const std::string packed = RawDeflate(std::string(data.begin(), data.end()));
  return {packed.begin(), packed.end()};
}

TEST(InflateIntoMemory, WritesStayInsideTheRoom) {
  EnsureMessages();
  std::vector<uint8_t> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  std::vector<uint8_t> packed = Deflate(data);
  // Rooms around the flush sizes of the decoder and the output window; the
  // heap block has exactly the room, so any write past it is caught.
  for (uint32_t room : {1u, 100u, 2047u, 2048u, 2049u, 32768u, 32769u, 99999u, 100000u, 100001u}) {
    SCOPED_TRACE(room);
    uint8_t* dest = static_cast<uint8_t*>(malloc(room));
    memset(dest, 0xEE, room);
    InflateIntoMemory(packed.data(), static_cast<uint32_t>(packed.size()), dest, room);
    uint32_t whole = room < data.size() ? room : static_cast<uint32_t>(data.size());
    EXPECT_EQ(memcmp(dest, data.data(), whole), 0);
    free(dest);
  }
}

TEST(InflateIntoMemory, DamagedStreamsStayInsideTheRoom) {
  EnsureMessages();
  // Streams cut short or with flipped bits, and plain noise: whatever the
  // decoder makes of them lands inside the room (ASan sees any overrun).
  std::vector<uint8_t> data(50000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 ^ i >> 7);
  const std::vector<uint8_t> packed = Deflate(data);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> stream = packed;
    if (round % 3 == 0)
      stream.resize(next() % stream.size());
    else if (round % 3 == 1)
      stream[next() % stream.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    else
      for (uint8_t& b : stream) b = static_cast<uint8_t>(next() >> 16);
    const uint32_t room = 1 + next() % 40000;
    uint8_t* dest = static_cast<uint8_t*>(malloc(room));
    InflateIntoMemory(stream.data(), static_cast<uint32_t>(stream.size()), dest, room);
    free(dest);
  }
}

}  // namespace
