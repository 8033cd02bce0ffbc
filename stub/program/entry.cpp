// Process entry of the stub. Placeholder until the start-up sequence lands:
// proves that the image links without the C runtime.
#include <windows.h>

#include "stub/config.h"

StubConfigRecord StubConfig = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, {}, 0, {8}, 0, {}};

extern "C" void EntryPoint() {
  MessageBoxA(nullptr, "Tarvok", "Tarvok Self-Extractor", MB_OK);
  ExitProcess(StubConfig.complete);
}
