// The configuration block in the stub's initialised data. The builder finds
// it by its marker and patches every field; the stub only reads it.
#include "base/config.h"

StubConfigRecord StubConfig = {{CONFIG_MARKER_BYTES}, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, {8}, 0, {}};
