#include "base/signatures.h"

uint8_t LocalHeaderSignature[5];
uint8_t CentralHeaderSignature[5];
uint8_t EndRecordSignature[5];
uint8_t SpanningMarkerSignature[5];
uint8_t DataDescriptorSignature[5];

// The tails, each with its NUL in its own 4-byte slot. Read through volatile
// so that the compiler cannot fold "P" and a tail into one immediate, which
// would put a complete signature into the code.
static volatile const uint8_t kSignatureTails[5][4] = {
    {0x4B, 0x07, 0x08, 0}, {0x4B, 0x30, 0x30, 0}, {0x4B, 0x05, 0x06, 0},
    {0x4B, 0x01, 0x02, 0}, {0x4B, 0x03, 0x04, 0},
};

void BuildSignatures() {
  uint8_t* const targets[5] = {DataDescriptorSignature, SpanningMarkerSignature,
                               EndRecordSignature, CentralHeaderSignature,
                               LocalHeaderSignature};
  for (int i = 0; i < 5; ++i) {
    targets[i][0] = 0x50;
    for (int j = 0; j < 4; ++j) targets[i][j + 1] = kSignatureTails[i][j];
  }
}
