// The unpacked dialog templates, read back item by item the way the dialog
// manager reads a DLGTEMPLATE, against the controls the dialogs must have.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "packed_resources.h"
#include "base/messages.h"
#include "ui/unpack.h"
#include "startup_support.h"

namespace {

struct Control {
  uint16_t id;
  std::string cls;  // "#128".. for the predefined atoms, else the class name
  std::string text;
  uint32_t style;
  int16_t x, y, cx, cy;
  bool operator==(const Control& o) const {
    return id == o.id && cls == o.cls && text == o.text && style == o.style && x == o.x && y == o.y && cx == o.cx &&
           cy == o.cy;
  }
};

std::ostream& operator<<(std::ostream& os, const Control& c) {
  return os << c.id << ' ' << c.cls << " \"" << c.text << "\" " << std::hex << c.style << std::dec << " (" << c.x << ','
            << c.y << ") " << c.cx << 'x' << c.cy;
}

struct Dialog {
  uint32_t style, exStyle;
  int16_t x, y, cx, cy;
  std::string title, font;
  uint16_t points;
  std::vector<Control> controls;
  size_t size;  // bytes up to the end of the last item
};

class Reader {
 public:
  explicit Reader(const uint8_t* p) : base_(p), p_(p) {}
  uint16_t U16() {
    uint16_t v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = U16();
    return v | static_cast<uint32_t>(U16()) << 16;
  }
  int16_t S16() { return static_cast<int16_t>(U16()); }
  std::string Text() {
    std::string s;
    for (uint16_t c; (c = U16()) != 0;) s += static_cast<char>(c);
    return s;
  }
  // A class or title: an atom after 0xFFFF, or a string.
  std::string NameOrAtom() {
    if (p_[0] == 0xFF && p_[1] == 0xFF) {
      p_ += 2;
      return "#" + std::to_string(U16());
    }
    return Text();
  }
  void Align4() {
    while ((p_ - base_) % 4) ++p_;
  }
  size_t Offset() const { return static_cast<size_t>(p_ - base_); }

 private:
  const uint8_t* base_;
  const uint8_t* p_;
};

Dialog Parse(const uint8_t* t) {
  Reader r(t);
  Dialog d;
  d.style = r.U32();
  d.exStyle = r.U32();
  uint16_t count = r.U16();
  d.x = r.S16();
  d.y = r.S16();
  d.cx = r.S16();
  d.cy = r.S16();
  EXPECT_EQ(r.NameOrAtom(), "") << "menu";
  EXPECT_EQ(r.NameOrAtom(), "") << "class";
  d.title = r.Text();
  d.points = r.U16();
  d.font = r.Text();
  for (int i = 0; i < count; ++i) {
    r.Align4();
    Control c;
    c.style = r.U32();
    EXPECT_EQ(r.U32(), 0u) << "extended style";
    c.x = r.S16();
    c.y = r.S16();
    c.cx = r.S16();
    c.cy = r.S16();
    c.id = r.U16();
    c.cls = r.NameOrAtom();
    c.text = r.NameOrAtom();
    EXPECT_EQ(r.U16(), 0) << "creation data";
    d.controls.push_back(c);
  }
  d.size = r.Offset();
  return d;
}

const uint32_t CHILD = 0x50000000;  // WS_CHILD | WS_VISIBLE
const uint32_t GROUP = 0x20000, TAB = 0x10000, BORDER = 0x800000;
const char* const STATIC = "#130";
const char* const BUTTON = "#128";
const char* const EDIT = "#129";

TEST(DialogTemplates, MainDialog) {
  EnsureMessages();
  Dialog d = Parse(reinterpret_cast<const uint8_t*>(MessageText(MSG_MAIN_DIALOG)));
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.x, 94);
  EXPECT_EQ(d.y, 23);
  EXPECT_EQ(d.cx, 230);
  EXPECT_EQ(d.cy, 114);
  EXPECT_EQ(d.title, "");
  EXPECT_EQ(d.points, 8);
  EXPECT_EQ(d.font, "MS Sans Serif");
  const std::vector<Control> expected = {
      {101, STATIC, "", CHILD | 0x80 | GROUP, 6, 6, 162, 24},
      {105, STATIC, "Unzip to &folder: ", CHILD | GROUP, 6, 32, 74, 8},
      {106, EDIT, "", CHILD | BORDER | TAB | 0x80, 6, 40, 108, 12},
      {115, BUTTON, "&Browse...", CHILD | TAB, 118, 39, 50, 14},
      {102, BUTTON, "&Overwrite files without prompting", CHILD | 3 | TAB, 6, 56, 161, 10},
      {111, BUTTON, "", CHILD | 3 | TAB, 6, 70, 166, 10},
      {1, BUTTON, "&Unzip", CHILD | 1 | TAB, 174, 6, 50, 14},
      {113, BUTTON, "Run &Tarvok", CHILD | TAB, 174, 24, 50, 14},
      {2, BUTTON, "&Close", CHILD | TAB, 174, 42, 50, 14},
      {112, BUTTON, "&About", CHILD | TAB, 174, 60, 50, 14},
      {104, BUTTON, "&Help", CHILD | TAB, 174, 78, 50, 14},
      {103, STATIC, "", CHILD | 0x80 | GROUP, 17, 82, 153, 8},
      {109, STATIC, "", CHILD | 1 | 0x80 | GROUP, 0, 101, 230, 8},
      {201, "Meter", "", CHILD | BORDER, 6, 98, 218, 12},
  };
  ASSERT_EQ(d.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(d.controls[i], expected[i]) << "control " << i;
  EXPECT_EQ(d.size, MAIN_DIALOG_TEMPLATE_SIZE);
}

TEST(DialogTemplates, PasswordDialog) {
  EnsureMessages();
  void* block = UnpackPasswordTemplate();
  Dialog d = Parse(static_cast<const uint8_t*>(block));
  ReleasePasswordTemplate(block);
  EXPECT_EQ(d.style, 0x90C800C4u);
  EXPECT_EQ(d.x, 71);
  EXPECT_EQ(d.y, 71);
  EXPECT_EQ(d.cx, 186);
  EXPECT_EQ(d.cy, 76);
  EXPECT_EQ(d.title, "Tarvok Self-Extractor - Password");
  EXPECT_EQ(d.points, 8);
  EXPECT_EQ(d.font, "MS Sans Serif");
  const std::vector<Control> expected = {
      {401, STATIC, "This self-extracting Zip file is password protected.\n\nPlease type the &password:", CHILD | GROUP,
       6, 6, 174, 24},
      {402, EDIT, "", CHILD | BORDER | TAB | 0x20 | 0x80, 6, 38, 174, 12},
      {1, BUTTON, "OK", CHILD | 1 | TAB, 35, 56, 50, 14},
      {2, BUTTON, "Cancel", CHILD | TAB, 101, 56, 50, 14},
  };
  ASSERT_EQ(d.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(d.controls[i], expected[i]) << "control " << i;
  EXPECT_EQ(d.size, PASSWORD_TEMPLATE_SIZE);
}

}  // namespace
