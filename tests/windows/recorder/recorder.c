/* A stand-in for the registered archiver: writes the command line it was
   started with into a file beside itself (its own full path with ".txt"
   added) and exits. The Wine tests register it and read the file back. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  (void)instance;
  (void)previous;
  (void)args;
  (void)show;
  char path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  lstrcatA(path, ".txt");
  const char* line = GetCommandLineA();
  /* Written under another name and renamed, so a reader never sees half. */
  char partial[MAX_PATH + 16];
  lstrcpyA(partial, path);
  lstrcatA(partial, ".part");
  HANDLE file = CreateFileA(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  BOOL ok = WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
  CloseHandle(file);
  if (!ok || !MoveFileExA(partial, path, MOVEFILE_REPLACE_EXISTING)) return 3;
  return 0;
}
