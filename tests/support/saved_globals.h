// Scoped guards for the process-wide records that tests change: the host's
// user hooks (HostUser), the configuration block (StubConfig), the run
// state (RunState), the start-up state (StartupState) and the dialog's count
// of a run (RunProgress). A guard copies
// the record when its scope begins and writes the copy back when the scope
// ends, also when a failed ASSERT leaves the test early, so that no hook,
// flag or handle that one case set is seen by the next.
//
// The copy is a plain value: pointers and file handles come back as they
// were, and whatever the code under test allocated or opened inside the
// scope is the test's to release before the scope ends.
#pragma once
#include <type_traits>

#include "extract/run_state.h"
#include "platform/host_user.h"
#include "base/config.h"
#include "base/globals.h"
#include "ui/run_progress.h"

template <class Record>
class Saved {
  static_assert(std::is_trivially_copyable<Record>::value, "restored by copying its bytes back");

 public:
  explicit Saved(Record& global) : global_(global), copy_(global) {}
  ~Saved() { global_ = copy_; }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;

 private:
  Record& global_;
  const Record copy_;
};

// HostUser alone, for the tests that build the codecs without the rest of
// the core (and so without the other three records).
struct SavedHostUser : Saved<HostUserRecord> {
  SavedHostUser() : Saved<HostUserRecord>(HostUser) {}
};

// All five records.
struct SavedGlobals {
  Saved<HostUserRecord> user{HostUser};
  Saved<StubConfigRecord> config{StubConfig};
  Saved<RunStateRecord> run{RunState};
  Saved<StartupStateRecord> startup{StartupState};
  Saved<RunProgressRecord> progress{RunProgress};
};
