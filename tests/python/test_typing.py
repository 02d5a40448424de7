"""The module's signatures hold for a type checker (it ships py.typed): mypy
--strict passes on the module and on these tests, which call it as a typed
back end would."""
from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import vekonfs

MODULE = Path(vekonfs.__file__).parent
TESTS = Path(__file__).parent


def test_mypy_strict_passes_on_the_module_and_its_callers(tmp_path: Path) -> None:
    assert (MODULE / "py.typed").exists()
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", f"--cache-dir={tmp_path}", str(MODULE),
                           *map(str, sorted(TESTS.glob("*.py")))], capture_output=True, text=True, check=False,
                          env={"MYPYPATH": str(MODULE.parent), "PATH": "/usr/bin:/bin"})
    assert done.returncode == 0, done.stdout + done.stderr
