// Windows-only state and calls that the dialogs and the program share with
// the Windows side of the seam.
#pragma once
#include <windows.h>

// A library of the system folder, loaded by its full path there: never one
// of the same name in the program's folder, the current folder or on PATH.
// Null when it cannot be loaded.
HMODULE LoadSystemLibrary(const WCHAR* name);

struct WindowsStateRecord {
  HWND mainDialog;     // owner of every box while the main dialog exists
  HINSTANCE instance;  // the stub's module instance
};
extern WindowsStateRecord WindowsState;
