/* A planted library: when any process loads it, it leaves a marker file
   beside itself (its own path plus ".loaded") holding the path of the
   program that loaded it, then stays loaded. One source, built under
   every name that a program might look for in its own folder. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char path[MAX_PATH + 16];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return TRUE;
  lstrcpyA(path + n, ".loaded");
  HANDLE marker = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker == INVALID_HANDLE_VALUE) return TRUE;
  char program[MAX_PATH + 2];
  DWORD m = GetModuleFileNameA(NULL, program, MAX_PATH);
  if (m > MAX_PATH) m = 0;
  program[m++] = '\r';
  program[m++] = '\n';
  DWORD written;
  WriteFile(marker, program, m, &written, NULL);
  CloseHandle(marker);
  return TRUE;
}
