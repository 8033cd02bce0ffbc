"""Runs one Wine test table (a test_*.py file) with unittest. Exits with 77,
which ctest counts as skipped, when every case of the table was skipped
(the Windows programs are not built)."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.dont_write_bytecode = True


def main():
    if len(sys.argv) != 2:
        print("usage: run_table.py test_NAME.py", file=sys.stderr)
        return 2
    module = Path(sys.argv[1]).stem
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
