// Shared pieces of the fuzz targets and of the hostile-input tests: what
// start-up would have prepared, runs under a recovery point, scripted
// answers to message boxes, and a whole extraction run inside a scratch
// folder with a check that nothing was written outside it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/abort.h"

// Once per process: signatures, CRC table, the three decoding buffers, the
// text buffers and the unpacked message table, as start-up leaves them.
// (The whole-run harness below does its own start-up and needs none of it.)
void FuzzInitCore();

// Runs f() under a fresh recovery point. Returns 0 when f returned, or the
// code that AbortRun was called with.
template <class F>
int RunGuarded(F&& f) {
  RecoveryPointRecord point;
  RecoveryPointRecord* volatile outer = AbortState.RecoveryPoint;
  int code = ESTABLISH_RECOVERY_POINT(point);
  if (code == 0) f();
  AbortState.RecoveryPoint = outer;
  return code;
}

// Ends the process with a message (a fuzz finding).
[[noreturn]] void FuzzFail(const char* what, const std::string& detail = std::string());

// Message boxes seen while a harness hook is installed.
struct BoxLog {
  std::vector<std::string> errors;     // boxes with the stop icon, in order
  std::vector<std::string> questions;  // questions (Yes/No, Yes/No/Cancel, OK/Cancel)
  std::vector<std::string> others;     // information boxes
};

// Options of one whole run.
struct ScratchOptions {
  const char* password = "secret";
  bool overwriteAll = false;
  // Answers to the questions, used in turn and then again from the start:
  // ANSWER_YES, ANSWER_NO, ANSWER_CANCEL (on a box without Cancel, Cancel is
  // taken as No; on OK/Cancel, Yes is OK).
  std::vector<int> script = {6, 7, 2};
  // The cancel poll's stand-in for the message queue (HostUser.userInput).
  int (*userInput)() = nullptr;
  // Told of every allocation (HostUser.allocFault); true refuses it.
  bool (*allocFault)(size_t size) = nullptr;
  // Files and folders are not created, writes are taken whole.
  bool discardWrites = false;
};

struct ScratchOutcome {
  // RunExtraction's result (an ExitCode), or -1 when start-up refused the file
  // (the run never started).
  int code = -1;
  int files = 0;
  BoxLog boxes;
  // Paths of the output files, as the extraction named them.
  std::vector<std::string> created;
  // Empty, or what went wrong around the run: something written outside
  // the unzip folder, an output file or a file handle left open.
  std::string fault;
};

// A scratch folder that holds the archive under test and the unzip folder
// "out"; removed with everything in it at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& root() const { return root_; }
  std::string archivePath() const { return root_ + "/archive.exe"; }
  std::string outFolder() const { return root_ + "/out"; }
  // Removes the unzip folder and everything in it.
  void ClearOut() const;

 private:
  std::string root_;
};

// Writes `data` as the archive (a plain ZIP, or a self-extractor whose
// configuration block is found by its marker), runs start-up's file checks
// and one extraction run into a fresh, empty unzip folder with the boxes
// answered by the script, and checks afterwards that nothing but the
// archive and the unzip folder exists in the scratch folder, that every
// output file lay inside the unzip folder, and that no file was left open.
// The unzip folder's contents stay until the next run or ClearOut; the
// host hooks and the configuration, run and start-up records are as the
// caller had them.
ScratchOutcome RunInScratch(const Scratch& scratch, const uint8_t* data, size_t size,
                            const ScratchOptions& options = ScratchOptions());

// Every path under `folder`, relative, sorted; folders end in "/".
std::vector<std::string> ListTree(const std::string& folder);
std::string ReadFileBytes(const std::string& path);
