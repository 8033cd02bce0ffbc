// Window-system state that the Windows side of the seam needs from the UI.
#pragma once
#include <windows.h>

struct WindowsStateRecord {
  HWND mainDialog;     // owner of every box while the main dialog exists
  HINSTANCE instance;  // the stub's module instance
};
extern WindowsStateRecord WindowsState;
