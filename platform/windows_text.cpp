#include "platform/windows_text.h"

#ifndef WC_ERR_INVALID_CHARS
#define WC_ERR_INVALID_CHARS 0x80
#endif

enum : uint32_t {
  // Without the \\?\ prefix CreateDirectoryW takes at most MAX_PATH - 12
  // units (room for an 8.3 name is kept), the other calls MAX_PATH. One
  // limit for all: a path this long or longer gets the prefix.
  SHORT_PATH_UNITS = MAX_PATH - 12,
  DRIVE_PREFIX_UNITS = 4,                     // "\\?\"
  UNC_PREFIX_UNITS = LONG_PATH_PREFIX_UNITS,  // "\\?\UNC" in place of the first "\"
};

WCHAR* WideFromText(const char* text, WCHAR* wide, int units, UINT codePage) {
  if (!MultiByteToWideChar(codePage, 0, text, -1, wide, units)) wide[0] = 0;
  return wide;
}

bool Utf8FromWide(const WCHAR* wide, char* text, int size) {
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, size, nullptr, nullptr)) return true;
  text[0] = 0;
  return false;
}

uint32_t LenientUtf16FromUtf8(const char* text, uint32_t length, WCHAR* wide, uint32_t units) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && n < units;) {
    uint32_t c = p[i];
    const uint32_t bytes = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool whole = bytes > 0 && length - i >= bytes;
    for (uint32_t k = 1; whole && k < bytes; ++k) whole = (p[i + k] & 0xC0) == 0x80;
    if (!whole) {
      wide[n++] = 0xFFFD;
      ++i;
      continue;
    }
    if (bytes > 1) c &= 0xFFu >> (bytes + 1);
    for (uint32_t k = 1; k < bytes; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    i += bytes;
    if (c >= 0x10000) {
      if (units - n < 2) break;
      c -= 0x10000;
      wide[n++] = static_cast<WCHAR>(0xD800 + (c >> 10));
      wide[n++] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    } else {
      wide[n++] = static_cast<WCHAR>(c);
    }
  }
  return n;
}

uint32_t LenientUtf8FromUtf16(const WCHAR* wide, uint32_t units, char* text) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < units; ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00u);
    if (c < 0x80) {
      text[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text[n++] = static_cast<char>(0xC0 | (c >> 6));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text[n++] = static_cast<char>(0xE0 | (c >> 12));
      text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text[n++] = static_cast<char>(0xF0 | (c >> 18));
      text[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return n;
}

WCHAR* LongPathForm(const WCHAR* path, WCHAR* out, uint32_t units) {
  WCHAR* p = out + LONG_PATH_PREFIX_UNITS;
  const DWORD room = units - LONG_PATH_PREFIX_UNITS;
  const DWORD n = path[0] ? GetFullPathNameW(path, room, p, nullptr) : 0;
  if (n == 0 || n >= room) {
    p[0] = 0;
    return p;
  }
  // A full path that starts with "\" is a UNC one ("\\server\share\..."),
  // or a device path ("\\.\", "\\?\") that needs no prefix.
  if (n >= SHORT_PATH_UNITS && !(p[0] == '\\' && (p[2] == '?' || p[2] == '.'))) {
    // "C:\..." becomes "\\?\C:\...", "\\server\..." becomes "\\?\UNC\server\...".
    static const WCHAR kPrefix[] = L"\\\\?\\UNC";
    const bool unc = p[0] == '\\';
    const uint32_t before = unc ? uint32_t{UNC_PREFIX_UNITS} : uint32_t{DRIVE_PREFIX_UNITS};
    p -= before;
    for (uint32_t i = 0; i < (unc ? before + 1 : before); ++i) p[i] = kPrefix[i];
  }
  return p;
}
