// The self-extractor's exit code: what a script, an installer or a package
// manager that starts it (often unattended, with -auto) learns of the
// outcome. An abort carries the exit code that it stands for (AbortRun), so
// a run's result and a start-up abort are exit codes as they are.
#pragma once

enum ExitCode : int {
  // The archive was unzipped (entries the user chose not to overwrite
  // count as done), or -info was shown.
  EXIT_UNZIPPED = 0,
  // A failure: start-up refused the file (header corrupt, damaged,
  // incomplete, a platform too old), the archive is damaged, a read or a
  // write failed, a name was unsafe or cannot be represented, the password
  // was wrong or missing, a folder could not be made or was refused.
  EXIT_FAILED = 1,
  // Stopped by the user: No or Cancel at the start-up prompt, the dialog
  // closed without unzipping, Yes at the abort question, Cancel at an
  // overwrite question, at a diskette prompt or at the password prompt.
  EXIT_STOPPED = 2,
};
