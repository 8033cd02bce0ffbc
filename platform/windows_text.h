// Text at the Windows edge, written once for every Windows program of the
// project (the stub, and the builder built for Windows with its host run of
// the core): UTF-8 to UTF-16 and back around the wide functions, and the
// form of a path that the file functions take at any length.
#pragma once
#include <windows.h>

#include "platform/platform.h"

// Converts the NUL-ended `text` (UTF-8, or the ANSI code page with CP_ACP)
// into `wide`, which holds `units` units with the NUL. A text that does not
// fit, or is not valid in its encoding, leaves `wide` empty. Returns `wide`.
WCHAR* WideFromText(const char* text, WCHAR* wide, int units, UINT codePage = CP_UTF8);
// Converts the NUL-ended `wide` into UTF-8 in `text` (`size` bytes with the
// NUL). False, and `text` empty, when it does not fit or holds a lone
// surrogate, which has no UTF-8 form.
bool Utf8FromWide(const WCHAR* wide, char* text, int size);

// The builder's file names: Windows file names are UTF-16 that need not be
// well formed (a lone surrogate is a valid name). These two keep such a
// name: a lone surrogate becomes its 3-byte form and comes back from it
// unchanged, so that the file can still be named (the check of entry names
// refuses it as not UTF-8). A byte that starts no sequence comes back as
// U+FFFD. Each returns the count written, without a NUL: at most
// `units` (UTF-16 units; never more than `length`) or 3 * `units` bytes.
uint32_t LenientUtf16FromUtf8(const char* text, uint32_t length, WCHAR* wide, uint32_t units);
uint32_t LenientUtf8FromUtf16(const WCHAR* wide, uint32_t units, char* text);

// What LongPathForm puts before a path at most: "\\?\UNC" replaces the
// first "\" of "\\server\share\...", "\\?\" goes before "C:\...".
enum : uint32_t { LONG_PATH_PREFIX_UNITS = 6 };
// The form of `path` that the wide file functions take at any length:
// made absolute and normalised by GetFullPathNameW (no "." or ".." steps,
// "\" only, no doubled separators), which the \\?\ prefix asks of the
// caller, and given the prefix when it is as long as MAX_PATH less an 8.3
// name or longer (Windows then passes it on as it is, with no length
// limit). Written into `out` (`units` units, the prefix's room included);
// returns where the form starts there, empty when `path` is empty or the
// form does not fit (every file function refuses an empty path).
WCHAR* LongPathForm(const WCHAR* path, WCHAR* out, uint32_t units);

// The wide form of a UTF-8 path for the file functions (LongPathForm); one
// buffer, reused by the next call.
const WCHAR* WideFilePath(const char* path);
// SetWindowTextW with the UTF-8 `text` (or one in the ANSI code page, with
// CP_ACP).
void SetWindowUtf8(HWND window, const char* text, UINT codePage = CP_UTF8);

// Room for the wide form of any path that the seam takes (a UTF-8 text of
// n bytes has at most n UTF-16 units) and of any formatted text.
enum : int { WIDE_TEXT_UNITS = PATH_TEXT_SIZE };
static_assert(static_cast<uint32_t>(WIDE_TEXT_UNITS) >= FORMAT_TEXT_SIZE + 16, "a formatted text and a suffix");
