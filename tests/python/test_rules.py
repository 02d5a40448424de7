"""Export rules through the module: each form's round trip, as the module,
the library's parser pass and exportfs see it, the lookups and the failures."""
from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Any, Callable

import pytest
from conftest import Appliance

import vekonfs
from vekonfs import rules
from vekonfs.parser import ExportFlag
from vekonfs.rules import BasicClient, BasicRule, Client, Flavour, Rule, Squash

PHOTO = "/volume1/photo"
TABLES = ["/etc/exports", "/etc/exports_veko"]

MIXED = Rule(PHOTO, [
    Client("10.0.0.0/8", writable=True, squash=Squash.ROOT_1024, sync=False, insecure=True, crossmnt=True,
           flavours=[Flavour.SYS, Flavour.KRB5P]),
    Client("*.example.lan", writable=False, squash=Squash.ALL_1025, flavours=[Flavour.KRB5, Flavour.KRB5I]),
    Client("192.168.1.7", squash=Squash.ALL_1024, flavours=[Flavour.SYS]),
])


@pytest.fixture
def photo(appliance: Appliance) -> Appliance:
    appliance.shares(("photo", PHOTO, False))
    return appliance


def _etab(table_path: str) -> dict[str, set[str]]:
    """What exportfs makes of /etc/exports: each client's option words."""
    Path("/var/lib/nfs/etab").unlink(missing_ok=True)
    subprocess.run(["/usr/sbin/exportfs", "-ra"], capture_output=True, check=True)
    views = {}
    for line in Path("/var/lib/nfs/etab").read_text().splitlines():
        path, entry = line.split("\t")
        assert path == table_path
        client, options = entry[:-1].split("(")
        views[client] = set(options.split(","))
    return views


def _words(c: Client) -> set[str]:
    """The option words exportfs shows for a client of the rule."""
    all_squash = c.squash in (Squash.ALL_1024, Squash.ALL_1025)
    root_squash = c.squash != Squash.NONE
    anon = 1024 if c.squash in (Squash.ROOT_1024, Squash.ALL_1024) else 1025
    return {"rw" if c.writable else "ro", "sync" if c.sync else "async",
            "insecure" if c.insecure else "secure", "crossmnt" if c.crossmnt else "nocrossmnt",
            "root_squash" if root_squash else "no_root_squash", "all_squash" if all_squash else "no_all_squash",
            f"anonuid={anon}", "anongid=100", "sec=" + ":".join(f.value for f in c.flavours or [Flavour.SYS])}


def _flags(c: Client) -> ExportFlag:
    """The flags the parser reads for a client, of those the rule sets."""
    squash = {Squash.NONE: 0, Squash.ROOT_1024: ExportFlag.ROOT_SQUASH, Squash.ROOT_1025: ExportFlag.ROOT_SQUASH,
              Squash.ALL_1024: ExportFlag.ALL_SQUASH | ExportFlag.ROOT_SQUASH,  # root_squash is the default
              Squash.ALL_1025: ExportFlag.ALL_SQUASH | ExportFlag.ROOT_SQUASH}[c.squash]
    return ExportFlag((0 if c.writable else ExportFlag.RO) | (0 if c.sync else ExportFlag.ASYNC) | squash |
                      (ExportFlag.INSECURE if c.insecure else 0) | (ExportFlag.CROSSMNT if c.crossmnt else 0))


SEEN = ExportFlag.RO | ExportFlag.ASYNC | ExportFlag.ROOT_SQUASH | ExportFlag.ALL_SQUASH | ExportFlag.INSECURE | \
    ExportFlag.CROSSMNT


@pytest.mark.parametrize("table", TABLES)
def test_an_extended_rule_reads_back_as_the_library_and_exportfs_see_it(photo: Appliance, table: str) -> None:
    rules.set(table, PHOTO, MIXED)
    assert rules.get(table, PHOTO) == MIXED
    records = vekonfs.parser.entries(table)
    assert [(e.hostname, e.path, e.flags & SEEN, [name for name, _ in e.secinfo]) for e in records] == \
        [(c.client, PHOTO, _flags(c), [f.value for f in c.flavours]) for c in MIXED.clients]
    if table == "/etc/exports":
        views = _etab(PHOTO)
        assert {c.client: _words(c) - views[c.client] for c in MIXED.clients} == {c.client: set() for c in
                                                                                   MIXED.clients}


def test_a_basic_rule_means_secure_ports_no_crossmnt_and_sys(photo: Appliance) -> None:
    basic = BasicRule(PHOTO, [BasicClient("10.1.0.0/16", writable=False, squash=Squash.ROOT_1025, sync=False)])
    rules.set("/etc/exports", PHOTO, basic)
    assert rules.get_basic("/etc/exports", PHOTO) == basic
    extended = Rule(PHOTO, [Client("10.1.0.0/16", writable=False, squash=Squash.ROOT_1025, sync=False,
                                   flavours=[Flavour.SYS])])
    assert rules.get("/etc/exports", PHOTO) == extended
    assert _words(extended.clients[0]) <= _etab(PHOTO)["10.1.0.0/16"]
    assert rules.to_extended(basic) == extended
    assert rules.to_basic(MIXED) == BasicRule(PHOTO, [BasicClient(c.client, c.writable, c.squash, c.sync)
                                                      for c in MIXED.clients])


def test_a_client_without_flavours_gets_the_default_sys(photo: Appliance) -> None:
    rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("*")]))
    assert rules.get("/etc/exports_veko", PHOTO) == Rule(PHOTO, [Client("*", flavours=[Flavour.SYS])])


def test_exports_makes_every_client_of_a_read_only_share_read_only(appliance: Appliance) -> None:
    appliance.shares(("photo", PHOTO, True))
    rules.set_all(PHOTO, MIXED)
    assert [c.writable for c in rules.get("/etc/exports", PHOTO).clients] == [False] * 3  # type: ignore[union-attr]
    assert rules.get("/etc/exports_veko", PHOTO) == MIXED


@pytest.mark.parametrize("remove", [
    lambda table: rules.remove(table, PHOTO),
    lambda table: rules.set(table, PHOTO, None),
    lambda table: rules.set_by_path(table, PHOTO, None),
    lambda table: rules.set(table, PHOTO, Rule(PHOTO, [])),
], ids=["remove", "set None", "set_by_path None", "no clients"])
def test_removal_leaves_no_rule_and_other_shares_alone(appliance: Appliance, remove: Callable[[str], None]) -> None:
    appliance.shares(("photo", PHOTO, False), ("music", "/volume1/music", False))
    music = Rule("/volume1/music", [Client("10.0.0.1", flavours=[Flavour.SYS])])
    for table in TABLES:
        rules.set_by_path(table, PHOTO, MIXED)
        rules.set(table, music.path, music)
        remove(table)
        assert rules.get(table, PHOTO) is None
        assert rules.get(table, music.path) == music


def test_lookups_without_an_entry_give_none(photo: Appliance) -> None:
    rules.set("/etc/exports_veko", "/volume1/music", Rule("/volume1/music", [Client("*")]))
    assert rules.get("/etc/exports_veko", PHOTO) is None
    assert rules.get_basic("/etc/exports_veko", PHOTO) is None
    assert rules.get("/etc/no_such_table", PHOTO) is None
    assert rules.map_get("photo", PHOTO) is None
    assert rules.map_get_basic("photo", PHOTO) is None
    assert rules.get_by_guid("6A3F-11E2-B4C0", PHOTO) is None


USB = "/volumeUSB1/usbshare"
GUID = "6A3F-11E2-B4C0"


def test_all_tables_take_a_rule_and_the_map_keys_a_guid_disk_by_guid(appliance: Appliance) -> None:
    appliance.shares(("usbshare", USB, False))
    appliance.external_disk("/volumeUSB1", GUID)
    appliance.guids(usbshare=GUID)
    rule = Rule(USB, [Client("10.0.0.0/8", insecure=True, flavours=[Flavour.KRB5])])
    rules.set_all(USB, rule)
    assert [rules.get(t, USB) for t in TABLES] == [rule, rule]
    assert rules.get("/etc/exports_map", GUID) == Rule(GUID, rule.clients)
    assert rules.get_by_guid(GUID, USB) == rule
    assert rules.map_get("usbshare", USB, GUID) is None  # keyed by GUID, not by path
    rules.set_all(USB, BasicRule(USB, [BasicClient("10.0.0.0/8")]))
    assert rules.get_by_guid(GUID, USB) == Rule(USB, [Client("10.0.0.0/8", flavours=[Flavour.SYS])])


@pytest.mark.parametrize("guid, found", [(None, True), ("ABCD-0001", True), ("ABCD-9999", False)])
def test_a_map_lookup_by_path_checks_the_guid_it_is_given(appliance: Appliance, guid: str | None,
                                                           found: bool) -> None:
    appliance.shares(("usb2", "/volumeUSB2/usb2", False))
    appliance.guids(usb2="ABCD-0001")
    rule = Rule("/volumeUSB2/usb2", [Client("*", writable=False, flavours=[Flavour.SYS])])
    rules.set_all(rule.path, rule)  # not on a GUID disk: keyed by path
    assert rules.map_get("usb2", rule.path, guid) == (rule if found else None)
    assert rules.map_get_basic("usb2", rule.path, guid) == (rules.to_basic(rule) if found else None)


def test_a_move_takes_the_rules_to_the_new_path_in_every_table(appliance: Appliance) -> None:
    appliance.shares(("photo", PHOTO, False))
    rules.set_all(PHOTO, MIXED)
    appliance.shares(("photo", "/volume2/photo", False))  # the registry first, as on the appliance
    rules.move("/etc/exports_veko", PHOTO, "/volume2/photo")
    for table in TABLES:
        assert rules.get(table, PHOTO) is None
        assert rules.get(table, "/volume2/photo") == Rule("/volume2/photo", MIXED.clients)


@pytest.mark.parametrize("text, share", [("/volume1/x", True), ("/volumeUSB1", True), ("/Volume1", False),
                                         ("/vol", False), ("", False), ("volume1", False)])
def test_share_paths_begin_with_volume(text: str, share: bool) -> None:
    assert rules.is_share_path(text) is share


def _error(call: Callable[[], Any]) -> vekonfs.Error:
    with pytest.raises(vekonfs.Error) as caught:
        call()
    return caught.value


@pytest.mark.parametrize("call, name, function, says", [
    (lambda: rules.set("/etc/exports_veko", "photo", MIXED), "ERR_PARAM_INVALID", "VEKONFSRuleExtSet", "photo"),
    (lambda: rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("a b")])), "ERR_PARAM_INVALID",
     "VEKONFSRuleExtSet", "refuses"),
    (lambda: rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("*", squash=7)])),  # type: ignore
     "ERR_PARAM_INVALID", "VEKONFSRuleExtSet", "bad arguments"),
    (lambda: rules.set_all("/volume1/../etc", MIXED), "ERR_PARAM_INVALID", "VEKONFSRuleExtSetAll", "every table"),
    (lambda: rules.get("/etc/exports", "/home/photo"), "ERR_PARAM_INVALID", "VEKONFSRuleExtGet", "/home/photo"),
    (lambda: rules.get("/etc", PHOTO), "NO_CODE", "VEKONFSRuleExtGet", "cannot be read"),
    (lambda: rules.set("/etc/exports", "/volume9/none", Rule("/volume9/none", [Client("*")])),
     "ERR_KEY_NOT_FOUND", "VEKONFSRuleExtSet", "not registered"),
    (lambda: rules.move("/etc/exports_veko", PHOTO, "photo2"), "ERR_PARAM_INVALID", "VEKONFSRuleChangePath", "to"),
    (lambda: rules.get_by_guid("", PHOTO), "ERR_PARAM_INVALID", "VEKONFSRuleGetByGUID", "GUID"),
    (lambda: rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("a\0b")])), "ERR_PARAM_INVALID", None,
     "NUL"),
    (lambda: rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("h" * 1024)])), "ERR_PARAM_INVALID", None,
     "longer than 1023"),
    (lambda: rules.set("/etc/exports_veko", PHOTO, Rule(PHOTO, [Client("*", flavours=["ntlm"])])),  # type: ignore
     "ERR_PARAM_INVALID", None, "ntlm"),
    (lambda: rules.to_basic(rules.to_basic(MIXED)), "ERR_PARAM_INVALID", None, "Rule"),  # type: ignore[arg-type]
    (lambda: rules.set("/etc/exports_veko", PHOTO, "rw"), "ERR_PARAM_INVALID", None, "str"),  # type: ignore
    (lambda: rules.set_all(PHOTO, Rule(PHOTO, [BasicClient("*")])),  # type: ignore[list-item]
     "ERR_PARAM_INVALID", None, "not a Client"),
], ids=["relative target", "client with a blank", "squash out of range", "dot-dot share", "not a share path",
        "table is a directory", "share not registered", "relative new path", "empty GUID", "NUL in a client",
        "client too long", "unknown flavour", "wrong form", "no rule", "basic client in a rule"])
def test_failures_raise_errors_that_name_the_code_and_cause(photo: Appliance, call: Callable[[], Any], name: str,
                                                             function: str | None, says: str) -> None:
    before = {t: Path(t).read_bytes() for t in TABLES if os.path.exists(t)}
    error = _error(call)
    assert (error.name, error.function, error.code) == (name, function, vekonfs.CONSTANTS.get(name, 0))
    assert says in str(error)
    assert {t: Path(t).read_bytes() for t in TABLES if os.path.exists(t)} == before
