// The taskbar button's progress (ITaskbarList3), mirroring the meter: where
// the system has no taskbar list, or COM cannot be loaded, nothing changes.
#pragma once
#include <stdint.h>
#include <windows.h>

enum TaskbarState : int {
  TASKBAR_NONE = 0,      // no progress shown (TBPF_NOPROGRESS)
  TASKBAR_NORMAL = 0x2,  // the run goes on (TBPF_NORMAL)
  TASKBAR_ERROR = 0x4,   // the run failed (TBPF_ERROR)
  TASKBAR_PAUSED = 0x8,  // a question waits for the user (TBPF_PAUSED)
};

// The button of `window` shows `percent` (0..100), in the normal state;
// the first call loads COM and the taskbar list.
void ShowTaskbarProgress(HWND window, uint32_t percent);
// The button of `window` takes `state`, when it shows progress already.
void ShowTaskbarState(HWND window, TaskbarState state);
