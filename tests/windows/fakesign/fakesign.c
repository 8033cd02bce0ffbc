/* A stand-in for osslsigncode under Wine, where no Windows build of it is
   at hand: the tests put it into a folder on PATH as osslsigncode.exe.

   With TARVOK_FAKESIGN_LOG set, it first writes its arguments to that file,
   one per line in UTF-8, so that a test sees how they were quoted.
   Without TARVOK_FAKESIGN_EXIT it "signs" by copying the file named after
   -in to the one named after -out (which must not exist) and exits with 0.
   With it, it writes TARVOK_FAKESIGN_SAY (if set) on standard error and
   exits with that code, writing nothing. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void LogArguments(const wchar_t* log, int argc, wchar_t** argv) {
  FILE* f = _wfopen(log, L"wb");
  if (!f) return;
  for (int i = 1; i < argc; ++i) {
    char text[4 * MAX_PATH];
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text, sizeof text, NULL, NULL);
    if (n > 0) fprintf(f, "%s\n", text);
  }
  fclose(f);
}

static const wchar_t* After(int argc, wchar_t** argv, const wchar_t* option) {
  for (int i = 1; i + 1 < argc; ++i)
    if (wcscmp(argv[i], option) == 0) return argv[i + 1];
  return NULL;
}

int wmain(int argc, wchar_t** argv) {
  const wchar_t* log = _wgetenv(L"TARVOK_FAKESIGN_LOG");
  if (log && *log) LogArguments(log, argc, argv);
  const wchar_t* code = _wgetenv(L"TARVOK_FAKESIGN_EXIT");
  if (code && *code) {
    const char* say = getenv("TARVOK_FAKESIGN_SAY");
    if (say && *say) fprintf(stderr, "%s\n", say);
    return _wtoi(code);
  }
  const wchar_t* in = After(argc, argv, L"-in");
  const wchar_t* out = After(argc, argv, L"-out");
  if (!in || !out || !CopyFileW(in, out, TRUE)) {
    fprintf(stderr, "fakesign: cannot copy -in to -out (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
