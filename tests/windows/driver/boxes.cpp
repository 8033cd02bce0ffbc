// A known program for the driver's own tests: shows the message boxes that
// its arguments describe, one after the other, and exits with the answers.
//
//   boxes64.exe [owned] FLAGS|CAPTION|TEXT ...
//
// FLAGS is the MessageBox style in hexadecimal. "owned" first creates a
// visible top-level window titled "Owner window" that owns every box. The
// exit code is the answers' ids as decimal digits (Yes, No: 6, 7).
#include <windows.h>

#include <cstdlib>
#include <string>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  HWND owner = nullptr;
  int code = 0;
  for (int i = 1; i < __argc; ++i) {
    std::string arg = __argv[i];
    if (arg == "owned") {
      owner = CreateWindowExA(0, "STATIC", "Owner window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                              nullptr, instance, nullptr);
      continue;
    }
    size_t a = arg.find('|'), b = arg.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return 99;
    UINT flags = (UINT)strtoul(arg.substr(0, a).c_str(), nullptr, 16);
    int answer = MessageBoxA(owner, arg.substr(b + 1).c_str(), arg.substr(a + 1, b - a - 1).c_str(), flags);
    code = code * 10 + answer;
  }
  if (owner) DestroyWindow(owner);
  return code;
}
