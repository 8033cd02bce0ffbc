/* The unsafe way to load a library, for the control cases of the planting
   tests: loads each library named on the command line with a plain
   LoadLibraryA (the program's own folder comes first in that search) and
   prints one line per name, "NAME loaded PATH" or "NAME failed ERROR". */
#include <windows.h>
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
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
