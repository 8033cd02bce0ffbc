// What the progress code changes on the main dialog during a run, and how
// it takes the user's input off the queue. The Windows build drives the
// dialog's controls (ui/run_view_windows.cpp); the host build hands each
// call to the scriptable stand-in for the user (ui/run_view_host.cpp).
#pragma once
#include <stdint.h>

// Moves the meter to `position` (0..100).
void ShowMeterPosition(uint32_t position);
// Repaints the meter at once.
void RepaintMeter();
// Puts `text` into the status line.
void ShowStatusText(const char* text);
// A question is about to wait for the user: the run pauses (the next move
// of the meter shows it going on again).
void ShowQuestionWaits();
// Drains the message queue: dispatches what the dialog must still see,
// keeps the wait cursor up, drops typed characters. Returns true as soon as
// a key press or left click aimed at the main dialog or one of its
// controls was taken off the queue (not delivered), or when the dialog was
// asked to close (RequestCloseDuringRun), false when the queue is empty.
bool TakeUserInput();

// The main dialog was asked to close during a run (Alt+F4, its close box,
// WM_CLOSE, all of which reach it as IDCANCEL). The dialog stays; the next
// TakeUserInput returns true, as for a key press, so that the run asks the
// abort question. Windows build only.
void RequestCloseDuringRun();
// Whether a close was requested and not yet taken by the poll (one that
// came after the run's last poll); forgets it.
bool TakeCloseRequest();
