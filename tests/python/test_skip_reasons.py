"""scripts/skip-reasons.py, which `make test` runs after the suite: it names
each skipped test with the reason the test gave."""

import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")

LOG = """1/3 Test: A.Runs
Output:
----------------------------------------------------------
[ RUN      ] A.Runs
[       OK ] A.Runs (0 ms)
<end of output>
----------------------------------------------------------

2/3 Test: B.NeedsVectors
Output:
----------------------------------------------------------
[ RUN      ] B.NeedsVectors
/src/tests/b_test.cpp:83: Skipped
no reference vectors at
/nowhere/wire.json
[  SKIPPED ] B.NeedsVectors (0 ms)
<end of output>
----------------------------------------------------------

3/3 Test: python_test_c
Output:
----------------------------------------------------------
.s.
SKIPPED [1] tests/python/test_c.py:12: ser2net is not installed
<end of output>
----------------------------------------------------------
"""


def test_each_skipped_test_with_its_reason(tmp_path):
    log = tmp_path / "Testing" / "Temporary"
    log.mkdir(parents=True)
    (log / "LastTest.log").write_text(LOG)
    out = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "skip-reasons.py"), str(tmp_path)],
                         capture_output=True, text=True)
    assert out.returncode == 0
    assert out.stdout == ("2 tests skipped:\n"
                          "  B.NeedsVectors: no reference vectors at /nowhere/wire.json\n"
                          "  tests/python/test_c.py:12: ser2net is not installed\n")
    # Nothing skipped, or no run yet: nothing said.
    (log / "LastTest.log").write_text(LOG.split("2/3")[0])
    assert subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "skip-reasons.py"), str(tmp_path)],
                          capture_output=True, text=True).stdout == ""
