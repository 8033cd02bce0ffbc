/* The cost of each Windows call that an extraction makes, one by one, so
   that the stub's time under Wine can be set against the host core's: the
   cancel poll's message check (once per 2 KiB window), the meter's redraw
   (once per 64 KiB), the status line (once per entry), and per file its
   creation, first write, time stamp and close; then 2 KiB reads and 32 KiB
   writes on one file, and the existence check of a missing file (asked per
   file unless overwriting without prompt). Beside the message check it
   times the two cheaper-looking ways to ask whether anything waits
   (GetQueueStatus, GetInputState), to show whether the poll could be made
   cheaper that way.

     wincalls64.exe FOLDER     (FOLDER is made; it is left full of files)

   Prints one line per call: the mean time per call in microseconds. */
#include <windows.h>
#include <stdio.h>

static double Now(void) {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

static void Report(const char* what, double seconds, int count) {
  printf("  %-44s %9.1f us\n", what, seconds / count * 1e6);
}

int main(int argc, char** argv) {
  enum { FILES = 2000, POLLS = 5000, REDRAWS = 300, READS = 5000, WRITES = 500 };
  static char buffer[32768];
  char path[MAX_PATH + 32];
  MSG msg;
  if (argc < 2 || strlen(argv[1]) > MAX_PATH) {
    fprintf(stderr, "usage: wincalls FOLDER\n");
    return 2;
  }
  const char* folder = argv[1];
  CreateDirectoryA(folder, NULL);
  HWND window =
      CreateWindowExA(0, "STATIC", "calls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 100, NULL, NULL, NULL, NULL);
  /* The meter and the status line are child controls of the dialog. */
  HWND control = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, window, NULL, NULL, NULL);
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);

  double start = Now();
  for (int i = 0; i < POLLS; ++i)
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE | PM_NOYIELD)) DispatchMessageA(&msg);
  Report("PeekMessage (cancel poll, per 2 KiB)", Now() - start, POLLS);

  /* Cheaper ways to learn that nothing waits, for comparison. */
  start = Now();
  for (int i = 0; i < POLLS; ++i) GetQueueStatus(QS_ALLINPUT);
  Report("GetQueueStatus (QS_ALLINPUT)", Now() - start, POLLS);
  start = Now();
  for (int i = 0; i < POLLS; ++i) GetInputState();
  Report("GetInputState", Now() - start, POLLS);

  start = Now();
  for (int i = 0; i < REDRAWS; ++i) {
    InvalidateRect(control, NULL, FALSE);
    UpdateWindow(window);
  }
  Report("InvalidateRect + UpdateWindow (meter)", Now() - start, REDRAWS);

  start = Now();
  for (int i = 0; i < REDRAWS; ++i) {
    SetWindowTextA(control, i & 1 ? "Unzipping a.txt" : "Unzipping b.txt");
    InvalidateRect(control, NULL, FALSE);
  }
  Report("SetWindowText + InvalidateRect (status)", Now() - start, REDRAWS);

  SYSTEMTIME st = {2024, 5, 0, 6, 7, 8, 10, 0};
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  double create = 0, write = 0, stamp = 0, close = 0;
  for (int i = 0; i < FILES; ++i) {
    wsprintfA(path, "%s\\f%05d.txt", folder, i);
    double a = Now();
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    double b = Now();
    DWORD done;
    WriteFile(h, buffer, 2048, &done, NULL);
    double c = Now();
    SetFileTime(h, &ft, &ft, &ft);
    double d = Now();
    CloseHandle(h);
    double e = Now();
    create += b - a;
    write += c - b;
    stamp += d - c;
    close += e - d;
  }
  Report("CreateFile (new file)", create, FILES);
  Report("WriteFile 2 KiB (first write of a file)", write, FILES);
  Report("SetFileTime", stamp, FILES);
  Report("CloseHandle", close, FILES);

  wsprintfA(path, "%s\\big.bin", folder);
  HANDLE big = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  start = Now();
  for (int i = 0; i < WRITES; ++i) {
    DWORD done;
    WriteFile(big, buffer, sizeof buffer, &done, NULL);
  }
  Report("WriteFile 32 KiB", Now() - start, WRITES);
  SetFilePointer(big, 0, NULL, FILE_BEGIN);
  start = Now();
  for (int i = 0; i < READS; ++i) {
    DWORD done;
    ReadFile(big, buffer, 2048, &done, NULL);
  }
  Report("ReadFile 2 KiB", Now() - start, READS);
  CloseHandle(big);

  WIN32_FIND_DATAA found;
  start = Now();
  for (int i = 0; i < FILES; ++i) {
    wsprintfA(path, "%s\\missing%05d.txt", folder, i);
    HANDLE f = FindFirstFileA(path, &found);
    if (f != INVALID_HANDLE_VALUE) FindClose(f);
  }
  Report("FindFirstFile (missing file)", Now() - start, FILES);
  DestroyWindow(window);
  return 0;
}
