"""Runs one Wine test table (a test_*.py file, or MODULE.CLASS of a module in
the current folder) with unittest. Exits with 77, which ctest counts as
skipped, when every case of the table was skipped (the Windows programs are
not built); a table where only some cases were skipped has run."""

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, os.getcwd())
sys.dont_write_bytecode = True


def main():
    if len(sys.argv) != 2:
        print("usage: run_table.py test_NAME.py | MODULE.CLASS", file=sys.stderr)
        return 2
    name = sys.argv[1]
    if name.endswith(".py"):
        name = Path(name).stem
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # Skipped subtests are cases of a test that has run.
    skipped = [test for test, _ in result.skipped if type(test).__name__ != "_SubTest"]
    if result.testsRun and len(skipped) == result.testsRun:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
