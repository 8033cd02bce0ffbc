/* The program that the installer-mode tests put into a self-extractor:
   writes its current folder and its command line, one per line in UTF-8,
   into the file named by its first argument (outside the unzip folder),
   and ends with exit code 7.

   With a second argument "--link TARGET" it first makes "link" in its
   current folder a directory link to TARGET, so that a test can see that
   the removal of the unzip folder does not follow it; a third line says
   whether the link was made. */
#include <windows.h>

static void Put(HANDLE file, const WCHAR* text) {
  char utf8[4 * MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  DWORD written = 0;
  if (n > 1) WriteFile(file, utf8, (DWORD)(n - 1), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  (void)instance;
  (void)previous;
  (void)args;
  (void)show;
  int argc = 0;
  WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 3;
  int linking = argc >= 4 && !lstrcmpW(argv[2], L"--link");
  int linked = linking && CreateSymbolicLinkW(L"link", argv[3], SYMBOLIC_LINK_FLAG_DIRECTORY);
  WCHAR folder[MAX_PATH * 4];
  if (!GetCurrentDirectoryW(MAX_PATH * 4, folder)) return 4;
  HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 5;
  Put(file, folder);
  Put(file, GetCommandLineW());
  if (linking) Put(file, linked ? L"link made" : L"no link");
  CloseHandle(file);
  return 7;
}
