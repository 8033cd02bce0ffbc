// The seven ZIP record signatures. The stub's data holds only their last
// three bytes, so that the image itself never contains a complete one;
// BuildSignatures puts the "P" in front at start-up. Each signature is
// followed by a NUL; comparisons use the first 4 bytes.
#pragma once
#include <stdint.h>

enum : uint32_t { SIGNATURE_SIZE = 4 };

extern uint8_t LocalHeaderSignature[5];     // 50 4B 03 04
extern uint8_t CentralHeaderSignature[5];   // 50 4B 01 02
extern uint8_t EndRecordSignature[5];       // 50 4B 05 06
extern uint8_t SpanningMarkerSignature[5];  // 50 4B 30 30
extern uint8_t DataDescriptorSignature[5];  // 50 4B 07 08
extern uint8_t Zip64EndRecordSignature[5];  // 50 4B 06 06
extern uint8_t Zip64LocatorSignature[5];    // 50 4B 06 07

void BuildSignatures();
