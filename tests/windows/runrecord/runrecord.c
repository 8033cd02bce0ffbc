/* The program that the installer-mode tests put into a self-extractor:
   writes its current folder and its command line, one per line in UTF-8,
   into the file named by its first argument (outside the unzip folder),
   and ends with exit code 7.

   With a second argument "--link TARGET" it first makes "link" in its
   current folder a directory link to TARGET, so that a test can see that
   the removal of the unzip folder does not follow it; a third line says
   whether the link was made.

   With "--descendants N" (N >= 1) it first starts a copy of itself that
   starts the next, N deep, and ends at once; the last one waits a moment,
   then reads data\readme.txt from the current folder (the unzip folder)
   and adds "descendant read: TEXT" or "descendant could not read" to the
   record: a test sees whether the folder outlived the program for the
   processes it started. "--breakaway" after N starts the first of them
   outside the job the program runs in (CREATE_BREAKAWAY_FROM_JOB). */
#include <windows.h>

/* A small count from the command line (the digits of text). */
static int Count(const WCHAR* text) {
  int n = 0;
  while (*text >= '0' && *text <= '9') n = n * 10 + (*text++ - '0');
  return n;
}

enum { DESCENDANT_WAIT_MS = 1500 };

static void Put(HANDLE file, const WCHAR* text) {
  char utf8[4 * MAX_PATH * 4];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  DWORD written = 0;
  if (n > 1) WriteFile(file, utf8, (DWORD)(n - 1), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
}

/* Starts "runrecord --as-descendant RECORD DEPTH" with the given flags. */
static int StartDescendant(const WCHAR* record, int depth, DWORD flags) {
  WCHAR self[MAX_PATH * 4], line[MAX_PATH * 12];
  GetModuleFileNameW(NULL, self, MAX_PATH * 4);
  wsprintfW(line, L"\"%s\" --as-descendant \"%s\" %d", self, record, depth);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(self, line, NULL, NULL, FALSE, flags, NULL, NULL, &startup, &process)) return 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

static int Descendant(const WCHAR* record, int depth) {
  if (depth > 1) return StartDescendant(record, depth - 1, 0) ? 0 : 6;
  Sleep(DESCENDANT_WAIT_MS);
  char text[256] = "descendant could not read";
  HANDLE data = CreateFileW(L"data\\readme.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (data != INVALID_HANDLE_VALUE) {
    DWORD n = 0;
    lstrcpyA(text, "descendant read: ");
    int at = lstrlenA(text);
    ReadFile(data, text + at, (DWORD)(sizeof text - at - 1), &n, NULL);
    text[at + n] = 0;
    while (n && (text[at + n - 1] == '\n' || text[at + n - 1] == '\r')) text[at + --n] = 0;
    CloseHandle(data);
  }
  /* The record may still be open for a moment in the first program. */
  for (int i = 0; i < 100; ++i) {
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written;
      WriteFile(file, text, (DWORD)lstrlenA(text), &written, NULL);
      WriteFile(file, "\n", 1, &written, NULL);
      CloseHandle(file);
      return 0;
    }
    Sleep(20);
  }
  return 5;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR args, int show) {
  (void)instance;
  (void)previous;
  (void)args;
  (void)show;
  int argc = 0;
  WCHAR** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 3;
  if (argc == 4 && !lstrcmpW(argv[1], L"--as-descendant")) return Descendant(argv[2], Count(argv[3]));
  int linking = argc >= 4 && !lstrcmpW(argv[2], L"--link");
  int linked = linking && CreateSymbolicLinkW(L"link", argv[3], SYMBOLIC_LINK_FLAG_DIRECTORY);
  if (argc >= 4 && !lstrcmpW(argv[2], L"--descendants")) {
    DWORD flags = argc >= 5 && !lstrcmpW(argv[4], L"--breakaway") ? CREATE_BREAKAWAY_FROM_JOB : 0;
    if (!StartDescendant(argv[1], Count(argv[3]), flags)) return 6;
  }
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
