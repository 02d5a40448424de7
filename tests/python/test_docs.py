"""The examples of docs/python.md run as shown: its python blocks, in turn
in one namespace, print what the output block after each shows."""
from __future__ import annotations

import contextlib
import io
import os
import re
import shutil
import subprocess
from pathlib import Path

from conftest import Appliance

SOURCE = Path(os.environ.get("VEKONFS_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("VEKONFS_BUILD_DIR", ""))


def _blocks(text: str) -> list[tuple[str, str | None]]:
    """Each python block with the output block that follows it, if any."""
    fenced = re.findall(r"^```(\w+)\n(.*?)^```$", text, flags=re.M | re.S)
    pairs: list[tuple[str, str | None]] = []
    for kind, body in fenced:
        if kind == "python":
            pairs.append((body, None))
        elif kind == "output":
            assert pairs and pairs[-1][1] is None, "an output block follows a python block"
            pairs[-1] = (pairs[-1][0], body)
    return pairs


def test_the_examples_print_what_the_page_shows(appliance: Appliance) -> None:
    # The appliance the page describes.
    appliance.shares(("photo", "/volume1/photo", False))
    appliance.features(supportNFSKerberos="yes")
    shutil.copy(BUILD / "stage/etc/nfs/veko_nfs_conf", "/etc/nfs/veko_nfs_conf")
    subprocess.run(["ktutil"], text=True, capture_output=True, check=True, input=(
        "addent -password -p nfs/nas.example.lan@EXAMPLE.LAN -k 3 -e aes256-cts-hmac-sha1-96\nsecret\n"
        "wkt /tmp/upload.keytab\nquit\n"))
    blocks = _blocks((SOURCE / "docs/python.md").read_text())
    assert len(blocks) == 3 and all(output is not None for _, output in blocks)
    namespace: dict[str, object] = {}
    for code, output in blocks:
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, "docs/python.md", "exec"), namespace)  # noqa: S102 - the page's own examples
        assert printed.getvalue() == output
