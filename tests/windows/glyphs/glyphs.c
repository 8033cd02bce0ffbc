/* Draws a text through GDI in a font picked the way the stub picks the
   meter's, and prints what came out, for tests/wine: the meter's text on
   the screen is compared pixel by pixel with the same text drawn here.

     glyphs64 FACE HEIGHT TEXT

   The font is FACE with lfHeight HEIGHT (negative: the character height
   in pixels) and DEFAULT_CHARSET, every other field zero. Printed, one
   "key=value" line each:
     face=NAME      the face that the font mapper chose
     missing=N      how many characters of TEXT the font has no glyph for
                    (GetGlyphIndicesW, GGI_MARK_NONEXISTING_GLYPHS)
     ink=ROW        one line per pixel row of the text, cropped to the
                    pixels drawn: '#' drawn, '.' background
   A call that fails prints "error=WHAT" and the exit code is 1. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

enum { MARGIN = 4, WHITE = 0xFFFFFF };

static int fail(const char* what) {
  printf("error=%s\n", what);
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    fputs("usage: glyphs FACE HEIGHT TEXT\n", stderr);
    return 2;
  }
  const wchar_t* text = argv[3];
  int length = (int)wcslen(text);
  LOGFONTW lf;
  ZeroMemory(&lf, sizeof lf);
  lstrcpynW(lf.lfFaceName, argv[1], LF_FACESIZE);
  lf.lfHeight = _wtoi(argv[2]);
  lf.lfCharSet = DEFAULT_CHARSET;
  HFONT font = CreateFontIndirectW(&lf);
  HDC dc = CreateCompatibleDC(NULL);
  if (!font || !dc) return fail("font");
  SelectObject(dc, font);

  WCHAR face[LF_FACESIZE];
  GetTextFaceW(dc, LF_FACESIZE, face);
  printf("face=%ls\n", face);
  WORD* indices = calloc((size_t)length + 1, sizeof *indices);
  if (!indices || GetGlyphIndicesW(dc, text, length, indices, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
    return fail("glyph indices");
  int missing = 0;
  for (int i = 0; i < length; ++i) missing += indices[i] == 0xFFFF;
  printf("missing=%d\n", missing);

  SIZE extent;
  if (!GetTextExtentPoint32W(dc, text, length, &extent)) return fail("extent");
  int width = extent.cx + 2 * MARGIN, height = extent.cy + 2 * MARGIN;
  BITMAPINFO bi;
  ZeroMemory(&bi, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height; /* top-down rows */
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  DWORD* pixels = NULL;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&pixels, NULL, 0);
  if (!bitmap) return fail("bitmap");
  SelectObject(dc, bitmap);
  for (int i = 0; i < width * height; ++i) pixels[i] = WHITE;
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, MARGIN, MARGIN, text, length);
  GdiFlush();

  int left = width, right = -1, top = height, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((pixels[y * width + x] & WHITE) != WHITE) {
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
  for (int y = top; y <= bottom; ++y) {
    fputs("ink=", stdout);
    for (int x = left; x <= right; ++x) putchar((pixels[y * width + x] & WHITE) != WHITE ? '#' : '.');
    putchar('\n');
  }
  return 0;
}
