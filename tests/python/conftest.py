"""The appliance every test of the Python module starts from.

The tests run inside the throwaway appliance root (tests/sandbox/sandbox),
as the library's own suites do: each starts with the appliance's files put
back to an empty state, and writes the platform's data files it needs.
"""
from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest


def _remove(entry: Path) -> None:
    if entry.is_dir() and not entry.is_symlink():
        shutil.rmtree(entry)
    else:
        entry.unlink()


def _clear(directory: Path) -> None:
    if directory.is_dir():
        for entry in directory.iterdir():
            _remove(entry)
    directory.mkdir(parents=True, exist_ok=True)


def pytest_configure(config: pytest.Config) -> None:
    if not os.environ.get("VEKONFS_SANDBOX"):
        raise pytest.UsageError("the tests run inside the appliance sandbox (tests/sandbox/sandbox)")


class Appliance:
    """The appliance's data files, written as a test needs them."""

    def shares(self, *shares: tuple[str, str, bool]) -> None:
        """Registers shares (name, path, read-only) and makes their folders."""
        text = ""
        for name, path, readonly in shares:
            Path(path).mkdir(parents=True, exist_ok=True)
            text += f"[{name}]\npath={path}\nreadonly={'yes' if readonly else 'no'}\n\n"
        Path("/usr/veko/etc/shares.conf").write_text(text)

    def guids(self, **share_guids: str) -> None:
        """The shares' GUIDs in share_right.map."""
        Path("/usr/veko/etc/share_right.map").write_text(
            "".join(f"[{name}]\nguid={guid}\n\n" for name, guid in share_guids.items()))

    def external_disk(self, mount: str, guid: str) -> None:
        Path("/usr/veko/etc/extdev.conf").write_text(f"[{mount}]\nguid={guid}\npart=1\n")

    def features(self, **flags: str) -> None:
        Path("/etc.defaults/vekoinfo.conf").write_text("".join(f"{k}={v}\n" for k, v in flags.items()))


@pytest.fixture(autouse=True)
def appliance() -> Appliance:
    for entry in Path("/etc").glob("exports*"):
        _remove(entry)
    for name in ("/etc/idmapd.conf", "/etc.defaults/vekoinfo.conf"):
        Path(name).unlink(missing_ok=True)
    for directory in ("/etc/nfs", "/usr/veko/etc", "/proc/fs/nfsd"):
        _clear(Path(directory))
    Path("/etc.defaults").mkdir(exist_ok=True)
    return Appliance()


def run(*command: str) -> str:
    """A program's standard output; fails the test when it fails."""
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    assert done.returncode == 0, f"{command}: {done.returncode}\n{done.stdout}{done.stderr}"
    return done.stdout


def peer(variable: str) -> str:
    """The path of a peer program the build made, named by the test's environment."""
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} names no peer program")
    return path

