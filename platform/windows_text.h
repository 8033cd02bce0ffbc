// UTF-8 text at the Windows edge: the conversions that the platform seam
// and the dialogs use around the wide functions.
#pragma once
#include <windows.h>

#include "platform/platform.h"

// Converts the NUL-ended `text` (UTF-8, or the ANSI code page with CP_ACP)
// into `wide`, which holds `units` units with the NUL. A text that does not
// fit leaves `wide` empty. Returns `wide`.
WCHAR* WideFromText(const char* text, WCHAR* wide, int units, UINT codePage = CP_UTF8);
// Converts the NUL-ended `wide` into UTF-8 in `text` (`size` bytes with the
// NUL). False, and `text` empty, when it does not fit or holds a lone
// surrogate, which has no UTF-8 form.
bool Utf8FromWide(const WCHAR* wide, char* text, int size);
// The wide form of a UTF-8 path for the file functions: absolute and
// normalised, with the \\?\ prefix when it is long; empty when it cannot
// be converted (every file function refuses that). One buffer, reused by
// the next call.
const WCHAR* WideFilePath(const char* path);
// SetWindowTextW with the UTF-8 `text` (or one in the ANSI code page, with
// CP_ACP).
void SetWindowUtf8(HWND window, const char* text, UINT codePage = CP_UTF8);

// Room for the wide form of any path that the seam takes (a UTF-8 text of
// n bytes has at most n UTF-16 units) and of any formatted text.
enum : int { WIDE_TEXT_UNITS = PATH_TEXT_SIZE };
static_assert(static_cast<uint32_t>(WIDE_TEXT_UNITS) >= FORMAT_TEXT_SIZE + 16, "a formatted text and a suffix");
