// What every decoder of the codecs layer is handed and what it returns.
//
// A decoder knows nothing of archives, files, dialogs or the program's
// error box: it pulls compressed bytes from a ByteSource, pushes decoded
// bytes into a ByteSink and returns a CodecResult. Its caller decides what
// a result means for the run (the extraction core leaves BAD_DATA to the
// entry's CRC check, which reports the entry damaged, and turns NO_MEMORY
// into the memory message).
//
// A sink may not return at all: the extraction core's sink ends a run that
// the user stopped, or whose write failed, through the abort (base/abort.h).
// A decoder therefore keeps whatever it allocated where its Release
// function finds it, and never relies on reaching its own end.
#pragma once
#include <stdint.h>

enum CodecResult : int {
  CODEC_OK = 0,           // the stream ended where the format says it ends
  CODEC_BAD_DATA = 1,     // the data breaks the format, or the input ran out
  CODEC_UNSUPPORTED = 2,  // well-formed, but beyond what this decoder takes
  CODEC_NO_MEMORY = 3,    // a table or window could not be allocated
};

// Where compressed bytes come from.
struct ByteSource {
  // Makes the next bytes of the input readable: points *data at them and
  // returns how many (at least 1), or returns 0 at the end of the input,
  // and 0 again at every later call (inflate asks once more for every byte
  // it looks at past the end). The bytes stay readable until the next
  // call.
  uint32_t (*pull)(ByteSource* self, const uint8_t** data);
};

// Where decoded bytes go, in order.
struct ByteSink {
  // Takes `count` bytes (count >= 1) of output. The bytes are the
  // decoder's to reuse once the call returns.
  void (*push)(ByteSink* self, const uint8_t* data, uint32_t count);
};
