#include "extract/spanned.h"

#include "stub/abort.h"

void SwitchToDisk(uint16_t, int) { HeaderCorrupt(); }
