/* The unsafe way to load a library, for the control cases of the planting
   tests: loads each library named on the command line with a plain
   LoadLibraryA (the program's own folder comes first in that search) and
   prints one line per name, "NAME loaded PATH" or "NAME failed ERROR".
   With "--safe" first, it restricts the search to the system folder
   (SetDefaultDllDirectories) before loading, the way the stub starts. */
#include <windows.h>
#include <stdio.h>

typedef BOOL(WINAPI* SetDirsFn)(DWORD);

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && lstrcmpA(argv[1], "--safe") == 0) {
    first = 2;
    SetDirsFn set =
        (SetDirsFn)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    if (!set || !set(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */)) {
      printf("--safe failed\n");
      return 1;
    }
  }
  for (int i = first; i < argc; ++i) {
    HMODULE module = LoadLibraryA(argv[i]);
    if (!module) {
      printf("%s failed %lu\n", argv[i], (unsigned long)GetLastError());
      continue;
    }
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    path[n < MAX_PATH ? n : 0] = 0;
    printf("%s loaded %s\n", argv[i], path);
  }
  fflush(stdout);
  return 0;
}
