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
// Drains the message queue: dispatches what the dialog must still see,
// keeps the wait cursor up, drops typed characters. Returns true as soon as
// a key press or left click aimed at the main dialog or one of its
// controls was taken off the queue (not delivered), false when the queue
// is empty.
bool TakeUserInput();
