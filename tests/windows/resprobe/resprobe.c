/* Reads a stub's Windows resources through the system's own interfaces and
   prints what they give, one "key=value" line each (tests/wine/
   test_resources.py compares them):

     resprobe64 manifest FILE.exe   activation context from the manifest
                                    (resource 1): run level, supported
                                    systems, window settings, comctl32
     resprobe64 version FILE.exe    version information (version.dll)
     resprobe64 icon FILE.exe       icon 1 as LoadImage makes it, and
                                    three of its pixels drawn on white

   A call that fails prints "KEY_error=CODE" (GetLastError). */
#define WIN32_LEAN_AND_MEAN
#define _WIN32_WINNT 0x0A00
#include <windows.h>
#include <shlwapi.h>

#include <stdio.h>
#include <wchar.h>

static const WCHAR WS2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
static const WCHAR WS2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

static void setting(HANDLE ctx, const WCHAR* ns, const WCHAR* name) {
  WCHAR value[128];
  SIZE_T written = 0;
  if (QueryActCtxSettingsW(0, ctx, ns, name, value, 128, &written))
    printf("%ls=%ls\n", name, value);
  else
    printf("%ls_error=%lu\n", name, GetLastError());
}

static int manifest(const WCHAR* path) {
  ACTCTXW act;
  ZeroMemory(&act, sizeof act);
  act.cbSize = sizeof act;
  act.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  act.lpSource = path;
  act.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE ctx = CreateActCtxW(&act);
  if (ctx == INVALID_HANDLE_VALUE) {
    printf("actctx_error=%lu\n", GetLastError());
    return 1;
  }
  printf("actctx=ok\n");

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level;
  if (QueryActCtxW(0, ctx, NULL, RunlevelInformationInActivationContext, &level, sizeof level, NULL))
    printf("run_level=%d\nui_access=%lu\n", (int)level.RunLevel, level.UiAccess);
  else
    printf("run_level_error=%lu\n", GetLastError());

  /* The compatibility section as raw bytes: the test finds each
     supported-system id in it (the record layout differs between
     versions). */
  BYTE compat[1024];
  SIZE_T got = 0;
  if (QueryActCtxW(0, ctx, NULL, CompatibilityInformationInActivationContext, compat, sizeof compat, &got)) {
    printf("compatibility=");
    for (SIZE_T i = 0; i < got && i < sizeof compat; ++i) printf("%02x", compat[i]);
    printf("\n");
  } else {
    printf("compatibility_error=%lu\n", GetLastError());
  }

  setting(ctx, WS2005, L"dpiAware");
  setting(ctx, WS2016, L"dpiAwareness");
  setting(ctx, WS2016, L"longPathAware");

  ULONG_PTR cookie = 0;
  if (!ActivateActCtx(ctx, &cookie)) {
    printf("activate_error=%lu\n", GetLastError());
    return 1;
  }
  ACTCTX_SECTION_KEYED_DATA data;
  ZeroMemory(&data, sizeof data);
  data.cbSize = sizeof data;
  if (FindActCtxSectionStringW(0, NULL, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll", &data))
    printf("comctl32_redirected=1\n");
  else
    printf("comctl32_redirected_error=%lu\n", GetLastError());
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  typedef HRESULT(WINAPI * DllGetVersionProc)(DLLVERSIONINFO*);
  DllGetVersionProc getVersion = comctl ? (DllGetVersionProc)(void*)GetProcAddress(comctl, "DllGetVersion") : NULL;
  DLLVERSIONINFO version;
  ZeroMemory(&version, sizeof version);
  version.cbSize = sizeof version;
  if (getVersion && getVersion(&version) == S_OK)
    printf("comctl32_version=%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion);
  else
    printf("comctl32_version_error=%lu\n", GetLastError());
  DeactivateActCtx(0, cookie);
  ReleaseActCtx(ctx);
  return 0;
}

static int version(const WCHAR* path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (!size) {
    printf("version_error=%lu\n", GetLastError());
    return 1;
  }
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
  if (!block || !GetFileVersionInfoW(path, 0, size, block)) {
    printf("version_error=%lu\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (VerQueryValueW(block, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed)
    printf("file_version=%u.%u.%u.%u\nproduct_version_fixed=%u.%u.%u.%u\nfile_type=%lu\n",
           (unsigned)HIWORD(fixed->dwFileVersionMS), (unsigned)LOWORD(fixed->dwFileVersionMS),
           (unsigned)HIWORD(fixed->dwFileVersionLS), (unsigned)LOWORD(fixed->dwFileVersionLS),
           (unsigned)HIWORD(fixed->dwProductVersionMS), (unsigned)LOWORD(fixed->dwProductVersionMS),
           (unsigned)HIWORD(fixed->dwProductVersionLS), (unsigned)LOWORD(fixed->dwProductVersionLS), fixed->dwFileType);
  WORD* translation = NULL;
  if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &length) && length >= 4) {
    printf("translation=%04x%04x\n", translation[0], translation[1]);
    static const WCHAR* const keys[] = {L"ProductName", L"FileDescription", L"OriginalFilename", L"ProductVersion"};
    for (int i = 0; i < 4; ++i) {
      WCHAR query[80];
      WCHAR* text = NULL;
      swprintf(query, 80, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], keys[i]);
      if (VerQueryValueW(block, query, (void**)&text, &length))
        printf("%ls=%ls\n", keys[i], text);
      else
        printf("%ls_error=missing\n", keys[i]);
    }
  } else {
    printf("translation_error=missing\n");
  }
  return 0;
}

static int icon(const WCHAR* path) {
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    printf("icon_error=%lu\n", GetLastError());
    return 1;
  }
  HICON handle = (HICON)LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0);
  if (!handle) {
    printf("icon_error=%lu\n", GetLastError());
    return 1;
  }
  ICONINFO info;
  BITMAP bitmap;
  if (!GetIconInfo(handle, &info) || !info.hbmColor || !GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
    printf("icon_info_error=%lu\n", GetLastError());
    return 1;
  }
  printf("icon_size=%ldx%ld\n", (long)bitmap.bmWidth, (long)bitmap.bmHeight);
  /* Two pixels drawn on white: a corner (transparent) and one inside the
     box (opaque). */
  HDC screen = GetDC(NULL);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, 32, 32);
  HGDIOBJ old = SelectObject(dc, canvas);
  RECT all = {0, 0, 32, 32};
  FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
  DrawIconEx(dc, 0, 0, handle, 32, 32, 0, NULL, DI_NORMAL);
  COLORREF corner = GetPixel(dc, 0, 0), box = GetPixel(dc, 5, 20), arrow = GetPixel(dc, 15, 3);
  printf("pixel_corner=%06lx\npixel_box=%06lx\npixel_arrow=%06lx\n", (unsigned long)corner, (unsigned long)box,
         (unsigned long)arrow);
  SelectObject(dc, old);
  DeleteObject(canvas);
  DeleteDC(dc);
  ReleaseDC(NULL, screen);
  return 0;
}

int wmain(int argc, WCHAR** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc >= 3 && !wcscmp(argv[1], L"manifest")) return manifest(argv[2]);
  if (argc >= 3 && !wcscmp(argv[1], L"version")) return version(argv[2]);
  if (argc >= 3 && !wcscmp(argv[1], L"icon")) return icon(argv[2]);
  fprintf(stderr, "usage: resprobe manifest|version|icon FILE.exe\n");
  return 2;
}
