"""ID mapping through the module: the record's round trip as the library
and libnfsidmap read it, the static map's operations, and the refusals."""
from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest
from conftest import peer, run

import vekonfs
from vekonfs import idmap

CONF = "/etc/idmapd.conf"
SETTINGS = idmap.IDMap(domain="example.lan", nobody_user="nobody", nobody_group="nogroup", method="nsswitch",
                       gss_methods="static,nsswitch",
                       static={"nfs/client.example.lan@EXAMPLE.LAN": "root", "alice@EXAMPLE.LAN": "daemon"})


def test_a_missing_file_reads_as_the_defaults() -> None:
    assert idmap.get() == idmap.IDMap()


def test_the_settings_read_back_as_libnfsidmap_reads_them() -> None:
    idmap.set(SETTINGS)
    assert idmap.get() == SETTINGS
    keys = [("General", "Domain"), ("Mapping", "Nobody-User"), ("Mapping", "Nobody-Group"),
            ("Translation", "Method"), ("Translation", "GSS-Methods")]
    out = run(peer("VEKONFS_IDMAP_PEER"), "--get", CONF, *[word for key in keys for word in key])
    assert out.splitlines() == [f"{s}.{k}=[{v}]" for (s, k), v in zip(keys, (
        SETTINGS.domain, SETTINGS.nobody_user, SETTINGS.nobody_group, SETTINGS.method, SETTINGS.gss_methods))]
    # The static method of libnfsidmap maps each principal to its user's ids.
    out = run(peer("VEKONFS_IDMAP_PEER"), CONF, *SETTINGS.static)
    assert out.splitlines() == ["nfs/client.example.lan@EXAMPLE.LAN uid=0 gid=0", "alice@EXAMPLE.LAN uid=1 gid=1"]


def test_a_static_entry_for_an_unknown_user_stays_out_of_the_file() -> None:
    idmap.set(idmap.IDMap(static={"bob@EXAMPLE.LAN": "no-such-user", "carol@EXAMPLE.LAN": "root"}))
    assert idmap.get().static == {"carol@EXAMPLE.LAN": "root"}


def test_set_writes_the_path_it_is_given() -> None:
    idmap.set(SETTINGS, "/etc/nfs/idmapd.conf")
    assert not Path(CONF).exists()
    assert "Domain=example.lan\n" in Path("/etc/nfs/idmapd.conf").read_text()


FILE_STATIC = {"nfs/a@EX": "root", "nfs/b@EX": "daemon"}


@pytest.mark.parametrize("call, want", [
    (lambda: idmap.static_get(), FILE_STATIC),
    (lambda: idmap.static_get({"old": "bin", "nfs/a@EX": "bin"}), {"old": "bin", "nfs/a@EX": "root",
                                                                  "nfs/b@EX": "daemon"}),
    (lambda: idmap.static_get({"old": "bin"}, filter="daemon"), {"nfs/b@EX": "daemon"}),
    (lambda: idmap.static_search({"#off": "root", "k": "v", "x": "y"}), {"k": "v", "x": "y"}),
    (lambda: idmap.static_search({"#off": "v", "k": "v", "x": "y", "v2": "z"}, "v"), {"k": "v", "v2": "z"}),
    (lambda: idmap.static_search({"k": "v"}, ""), {"k": "v"}),
    (lambda: idmap.static_append({"k": "v"}, {"k": "w", "n": "m"}), {"k": "w", "n": "m"}),
    (lambda: idmap.static_append({}, {}), {}),
    (lambda: idmap.static_remove({"k": "v", "n": "m", "z": "y"}, ["k", "absent", "z"]), {"n": "m"}),
], ids=["file", "file into a map", "file filtered", "comments", "filter", "empty filter", "append",
        "append nothing", "remove"])
def test_static_map_operations(call: Callable[[], dict[str, str]], want: dict[str, str]) -> None:
    idmap.set(idmap.IDMap(static=FILE_STATIC))
    assert call() == want


@pytest.mark.parametrize("call, name, says", [
    (lambda: idmap.set(idmap.IDMap(domain="a#b")), "ERR_PARAM_INVALID", "refuses"),
    (lambda: idmap.set(idmap.IDMap(static={"#x": "root"})), "ERR_PARAM_INVALID", "refuses"),
    (lambda: idmap.set(idmap.IDMap(), "/etc/no/such/dir/idmapd.conf"), "ERR_FILE_OPEN", "cannot be created"),
    (lambda: idmap.set(idmap.IDMap(), ""), "ERR_PARAM_INVALID", "VEKONFSIDMapSet"),
    (lambda: idmap.set(idmap.IDMap(method="a\0b")), "ERR_PARAM_INVALID", "NUL"),
    (lambda: idmap.static_append({"k": "v"}, {"k\0": "w"}), "ERR_PARAM_INVALID", "NUL"),
], ids=["comment sign", "commented static key", "no directory", "empty path", "NUL", "NUL key"])
def test_refusals_raise_errors_and_leave_the_file(call: Callable[[], Any], name: str, says: str) -> None:
    idmap.set(SETTINGS)
    before = Path(CONF).read_bytes()
    with pytest.raises(vekonfs.Error) as caught:
        call()
    assert (caught.value.name, caught.value.code) == (name, vekonfs.CONSTANTS[name])
    assert says in str(caught.value)
    assert Path(CONF).read_bytes() == before
