/* Interrupts a console program the way a user's Ctrl-C does, once it has
   started writing.

     interrupt64.exe FOLDER -- PROGRAM.exe [ARGS...]

   Starts PROGRAM on a console of its own, waits until FOLDER holds a name
   that begins with "." (the temporary file of a build under way), then
   sends CTRL_C_EVENT to every process on the console (this one ignores
   it). Prints "sent" when the event went out and "exit N" with PROGRAM's
   exit code. Exit code: 0 when the event was sent and PROGRAM has ended, 1
   when PROGRAM ended first, 2 on a usage or system error. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* How long PROGRAM may take to start writing, and then to end. */
enum { START_MS = 120000, END_MS = 60000, POLL_MS = 20 };

static int HasTemporaryName(const wchar_t* folder) {
  wchar_t pattern[MAX_PATH + 4];
  if (_snwprintf(pattern, MAX_PATH + 3, L"%ls\\.*", folder) < 0) return 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int hit = 0;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) hit = 1;
  } while (!hit && FindNextFileW(h, &found));
  FindClose(h);
  return hit;
}

/* The command line after "--", as it was given. */
static wchar_t* ProgramLine(void) {
  wchar_t* line = GetCommandLineW();
  wchar_t* dashes = wcsstr(line, L" -- ");
  return dashes ? dashes + 4 : NULL;
}

int wmain(int argc, wchar_t** argv) {
  wchar_t* program = ProgramLine();
  if (argc < 4 || wcscmp(argv[2], L"--") != 0 || !program) {
    fprintf(stderr, "usage: interrupt64.exe FOLDER -- PROGRAM.exe [ARGS...]\n");
    return 2;
  }
  const wchar_t* folder = argv[1];
  /* Control events travel through a console: started with its output in
     files (as the tests start it), this process has none, so it makes one
     for itself and PROGRAM, which keeps writing to the same files. The
     handles are taken before the new console replaces them. */
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  /* Started without one, a process may still count as attached to a
     console that no event reaches (Wine's for programs started from the
     shell): it is let go first. */
  FreeConsole();
  if (!AllocConsole()) {
    fprintf(stderr, "interrupt: cannot make a console (error %lu)\n", GetLastError());
    return 2;
  }
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(NULL, program, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "interrupt: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  CloseHandle(pi.hThread);
  /* This process stays: the event is for PROGRAM. Set only now, since a
     child inherits it. */
  SetConsoleCtrlHandler(NULL, TRUE);
  int sent = 0;
  for (DWORD waited = 0; waited < START_MS; waited += POLL_MS) {
    if (WaitForSingleObject(pi.hProcess, POLL_MS) == WAIT_OBJECT_0) break;
    if (HasTemporaryName(folder)) {
      sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      if (!sent) fprintf(stderr, "interrupt: the event was not sent (error %lu)\n", GetLastError());
      break;
    }
  }
  if (sent) printf("sent\n");
  if (WaitForSingleObject(pi.hProcess, END_MS) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 255);
    fprintf(stderr, "interrupt: the program did not end\n");
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  printf("exit %lu\n", code);
  return sent ? 0 : 1;
}
