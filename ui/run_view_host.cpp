// The host build's dialog during a run: every change goes to the stand-in
// for the user (platform/host_user.h), which tests and fuzzers script.
#include "ui/run_view.h"

#include "platform/host_user.h"

void ShowMeterPosition(uint32_t position) {
  if (HostUser.meterPosition) HostUser.meterPosition(position & 0xFFFF);
}

void RepaintMeter() {}

void ShowQuestionWaits() {}

void ShowStatusText(const char* text) {
  if (HostUser.statusText) HostUser.statusText(text);
}

bool TakeUserInput() { return HostUser.userInput && HostUser.userInput() != 0; }
