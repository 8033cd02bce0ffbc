#include "base/signatures.h"

uint8_t LocalHeaderSignature[5];
uint8_t CentralHeaderSignature[5];
uint8_t EndRecordSignature[5];
uint8_t SpanningMarkerSignature[5];
uint8_t DataDescriptorSignature[5];
uint8_t Zip64EndRecordSignature[5];
uint8_t Zip64LocatorSignature[5];

// The tails, each with its NUL in its own 4-byte slot. Read through volatile
// so that the compiler cannot fold "P" and a tail into one immediate, which
// would put a complete signature into the code.
enum : int { SIGNATURE_COUNT = 7 };
static volatile const uint8_t kSignatureTails[SIGNATURE_COUNT][4] = {
    {0x4B, 0x07, 0x08, 0}, {0x4B, 0x30, 0x30, 0}, {0x4B, 0x05, 0x06, 0}, {0x4B, 0x01, 0x02, 0},
    {0x4B, 0x03, 0x04, 0}, {0x4B, 0x06, 0x06, 0}, {0x4B, 0x06, 0x07, 0},
};

void BuildSignatures() {
  uint8_t* const targets[SIGNATURE_COUNT] = {DataDescriptorSignature, SpanningMarkerSignature, EndRecordSignature,
                                             CentralHeaderSignature,  LocalHeaderSignature,    Zip64EndRecordSignature,
                                             Zip64LocatorSignature};
  for (int i = 0; i < SIGNATURE_COUNT; ++i) {
    targets[i][0] = 0x50;
    for (int j = 0; j < 4; ++j) targets[i][j + 1] = kSignatureTails[i][j];
  }
}
