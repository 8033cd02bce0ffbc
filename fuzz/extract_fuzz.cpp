// The whole extraction over an arbitrary file: start-up's file checks (image
// CRC, header strings, end record, entry point) when the file carries a
// configuration block, then one extraction run into a fresh scratch folder
// with the questions answered Yes, then No, then Cancel. Afterwards nothing
// may exist outside the unzip folder, no output file may lie outside it,
// and no file may be left open.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  ScratchOutcome r = RunInScratch(scratch, data, size);
  if (!r.fault.empty()) FuzzFail("extraction run", r.fault);
  if (r.code < -1 || r.code > EXIT_STOPPED) FuzzFail("run result out of range");
  // A run that ends in an error shows exactly one error box: every error is
  // final for the run.
  if (r.boxes.errors.size() > 1) FuzzFail("more than one error box in one run", r.boxes.errors[1]);
  if (r.code == EXIT_UNZIPPED && !r.boxes.errors.empty())
    FuzzFail("a completed run showed an error", r.boxes.errors[0]);
  // The exit code tells an error from a stop by the user: a run ends as
  // failed exactly when it showed an error box.
  if (r.code == EXIT_FAILED && r.boxes.errors.empty()) FuzzFail("a failed run showed no error");
  if (r.code == EXIT_STOPPED && !r.boxes.errors.empty())
    FuzzFail("a run stopped by the user showed an error", r.boxes.errors[0]);
  return 0;
}
