"""What the library allocates for the module is freed: repeating a call of
each family many times leaves the C heap's bytes in use where they were.

A record, list or hash left unfreed per call would grow the heap by
hundreds of bytes each time, so 500 calls by far more than the bound."""
from __future__ import annotations

import ctypes
import gc
import os
import subprocess
from pathlib import Path
from typing import Any, Callable

import pytest
from conftest import Appliance

from vekonfs import idmap, kerberos, parser, rules, service
from vekonfs.rules import Client, Flavour, Rule

CALLS = 500
BOUND = 32 * 1024


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _MallInfo2


def _in_use() -> int:
    gc.collect()
    info = _libc.mallinfo2()
    return int(info.uordblks + info.hblkhd)


PHOTO = "/volume1/photo"
RULE = Rule(PHOTO, [Client("10.0.0.0/8", flavours=[Flavour.KRB5]), Client("*", writable=False)])


@pytest.fixture
def filled(appliance: Appliance, tmp_path: Path) -> Path:
    appliance.shares(("photo", PHOTO, False))
    appliance.features(support_ebox="yes")  # /etc/exports_map takes the rule too
    rules.set_all(PHOTO, RULE)
    assert rules.map_get("photo", PHOTO) == rules.get("/etc/exports_veko", PHOTO)
    idmap.set(idmap.IDMap(static={f"nfs/host{i}@EX": "root" for i in range(8)}))
    Path("/etc/nfs/veko_nfs_conf").write_text("udp_read_size=8192\nudp_write_size=8192\n")
    keytab = tmp_path / "k.keytab"
    script = "".join(f"addent -password -p nfs/h{i}@EX -k 1 -e aes256-cts-hmac-sha1-96\nx\n" for i in range(4))
    subprocess.run(["ktutil"], input=script + f"wkt {keytab}\nquit\n", text=True, capture_output=True, check=True)
    return keytab


@pytest.mark.skipif(bool(os.environ.get("VEKONFS_PYTHON_SANITIZED")),
                    reason="the sanitizer's allocator keeps no counts of the C library's; the native build runs it")
@pytest.mark.parametrize("call", [
    lambda k: rules.get("/etc/exports_veko", PHOTO),
    lambda k: rules.get_basic("/etc/exports", PHOTO),
    lambda k: rules.to_extended(rules.to_basic(RULE)),
    lambda k: rules.map_get("photo", PHOTO),
    lambda k: parser.entries("/etc/exports"),
    lambda k: idmap.get(),
    lambda k: idmap.static_append({"a": "b"}, {"c": "d"}),
    lambda k: idmap.static_remove({"a": "b", "c": "d"}, ["a"]),
    lambda k: service.get(),
    lambda k: kerberos.keys(k),
], ids=["get", "get_basic", "conversions", "map_get", "parser pass", "idmap", "static append", "static remove",
        "service", "keytab keys"])
def test_repeated_calls_free_what_the_library_allocates(filled: Path, call: Callable[[Path], Any]) -> None:
    for _ in range(20):  # the first calls fill caches of their own
        call(filled)
    before = _in_use()
    for _ in range(CALLS):
        call(filled)
    assert _in_use() - before < BOUND
