"""Export rules of shared folders in the export tables.

A rule is one share's clients in one table.  Rule and Client are the
extended form (NFSRuleExt, NFSClientRuleExt); BasicRule and BasicClient the
basic one (NFSRule, NFSClientRule), which has no ports, cross-mounting or
flavours.  Lookups give None when the table holds no entry for the share.
"""
from __future__ import annotations

import ctypes
import enum
from dataclasses import dataclass, field
from typing import Any, Optional, Union

from . import _native as n
from ._layout import CONSTANTS

PATH_SIZE = CONSTANTS["NFS_PATH_SIZE"]
CLIENT_SIZE = CONSTANTS["NFS_CLIENT_SIZE"]


class Squash(enum.IntEnum):
    """A client's squash mode (NFSSquashMode): who is squashed, to which anonymous user."""

    NONE, ROOT_1024, ROOT_1025, ALL_1024, ALL_1025 = (
        CONSTANTS[f"NFS_SQUASH_{mode}"] for mode in ("NONE", "ROOT_1024", "ROOT_1025", "ALL_1024", "ALL_1025"))


class Flavour(str, enum.Enum):
    """A security flavour a client is accepted with (the sec... fields)."""

    SYS = "sys"
    KRB5 = "krb5"
    KRB5I = "krb5i"
    KRB5P = "krb5p"


# Each flavour's field of NFSClientRuleExt, in the order the writer lists them (rgFlavMap).
_FLAVOUR_FIELDS = {Flavour.SYS: "secSys", Flavour.KRB5: "secKrb5", Flavour.KRB5I: "secKrb5i",
                   Flavour.KRB5P: "secKrb5p"}


@dataclass
class BasicClient:
    """One client of a basic rule (NFSClientRule)."""

    client: str
    writable: bool = True
    squash: Squash = Squash.NONE
    sync: bool = True


@dataclass
class Client(BasicClient):
    """One client of an extended rule (NFSClientRuleExt); no flavour means the
    server's default (sys), written without sec=."""

    insecure: bool = False
    crossmnt: bool = False
    flavours: list[Flavour] = field(default_factory=list)


@dataclass
class BasicRule:
    """A share's basic rule (NFSRule)."""

    path: str
    clients: list[BasicClient] = field(default_factory=list)


@dataclass
class Rule:
    """A share's extended rule (NFSRuleExt)."""

    path: str
    clients: list[Client] = field(default_factory=list)


AnyRule = Union[Rule, BasicRule]

# What the table functions only log, without a code of their own.
_READ_FAILURES = "the parser cannot be loaded, memory ran out, or the table cannot be read (such as a directory)"
_WRITE_FAILURES = ("the share or its read-only flag is not registered (/etc/exports), the table cannot be "
                   "read, locked, written or renamed, or it holds an entry where the server's tools stop reading")


@dataclass(frozen=True)
class _Form:
    """One form of rule: its records, its Python classes and its release function."""

    rule: str
    client: str
    rule_class: type
    client_class: type
    free: str
    extended: bool


_EXT = _Form("NFSRuleExt", "NFSClientRuleExt", Rule, Client, "VEKONFSRuleExtFree", True)
_BASIC = _Form("NFSRule", "NFSClientRule", BasicRule, BasicClient, "VEKONFSRuleFree", False)


def _form_of(rule: AnyRule) -> _Form:
    if isinstance(rule, Rule):
        return _EXT
    if isinstance(rule, BasicRule):
        return _BASIC
    raise n.refused(f"a rule must be a Rule or a BasicRule, not {type(rule).__name__}")


class _Record:
    """A rule built in the module's memory for a setter, which only reads it."""

    def __init__(self, rule: AnyRule) -> None:
        self.form = _form_of(rule)
        self.rule = n.S(self.form.rule)()
        self.rule.path = n.encode(rule.path, "the rule's path", PATH_SIZE)
        self.nodes = [self._node(c) for c in rule.clients]  # kept alive with the rule
        for node, following in zip(self.nodes, self.nodes[1:]):
            node.next = ctypes.pointer(following)
        if self.nodes:
            self.rule.clients = ctypes.pointer(self.nodes[0])

    def _node(self, c: BasicClient) -> Any:
        node = n.S(self.form.client)()
        node.client = n.encode(c.client, "a client", CLIENT_SIZE)
        node.writable, node.sync = int(bool(c.writable)), int(bool(c.sync))
        node.squash = int(c.squash)
        if self.form.extended:
            if not isinstance(c, Client):
                raise n.refused(f"client {c.client!r} of a Rule is a {type(c).__name__}, not a Client")
            node.insecure, node.crossmnt = int(bool(c.insecure)), int(bool(c.crossmnt))
            for flavour in c.flavours:
                try:
                    setattr(node, _FLAVOUR_FIELDS[Flavour(flavour)], 1)
                except ValueError:
                    raise n.refused(f"unknown flavour {flavour!r} of client {c.client!r}") from None
        return node

    def pointer(self) -> Any:
        return ctypes.pointer(self.rule)


def _client(form: _Form, node: Any) -> BasicClient:
    values: dict[str, Any] = {"client": n.decode(node.client), "writable": bool(node.writable),
                              "squash": Squash(node.squash), "sync": bool(node.sync)}
    if form.extended:
        values.update(insecure=bool(node.insecure), crossmnt=bool(node.crossmnt),
                      flavours=[f for f, name in _FLAVOUR_FIELDS.items() if getattr(node, name)])
    made: BasicClient = form.client_class(**values)
    return made


def _take(form: _Form, ptr: Any) -> Any:
    """The rule the library allocated, as a dataclass; the record is freed."""
    try:
        rule = ptr.contents
        return form.rule_class(n.decode(rule.path), [_client(form, c) for c in n.chain(rule.clients)])
    finally:
        getattr(n.lib, form.free)(ptr)


def _lookup(form: _Form, function: str, args: tuple[Any, ...], what: str) -> Any:
    out: Any = ctypes.POINTER(n.S(form.rule))()
    found = n.call(function, *args, ctypes.byref(out), what=what, accept=(0, 1), logged=_READ_FAILURES)
    if found == 0:
        return None
    return _take(form, out)


def _table_and(table: n.Text, path: n.Text) -> tuple[bytes, bytes]:
    return n.encode(table, "the table"), n.encode(path, "the path")


def get(table: n.Text, path: n.Text) -> Optional[Rule]:
    """One share's rule in a table, extended form; None when it has no entry
    (VEKONFSRuleExtGet).  In /etc/exports_map path may be any key, such as a GUID."""
    found: Optional[Rule] = _lookup(_EXT, "VEKONFSRuleExtGet", _table_and(table, path), f"{path!s} in {table!s}")
    return found


def get_basic(table: n.Text, path: n.Text) -> Optional[BasicRule]:
    """One share's rule in a table, basic form; None when it has no entry (VEKONFSRuleGet)."""
    found: Optional[BasicRule] = _lookup(_BASIC, "VEKONFSRuleGet", _table_and(table, path), f"{path!s} in {table!s}")
    return found


def _setter(function_ext: str, function_basic: str, rule: Optional[AnyRule]) -> tuple[str, Any]:
    """The C function for the rule's form, and the rule's record (NULL for None)."""
    if rule is None:
        return function_ext, None
    record = _Record(rule)
    return (function_ext if record.form.extended else function_basic), record


def set(table: n.Text, target: n.Text, rule: Optional[AnyRule]) -> None:  # noqa: A001 - the C verb
    """Replaces the target's entries in one table by the rule, or removes them
    for None (VEKONFSRuleExtSet, or VEKONFSRuleSet for a BasicRule)."""
    function, record = _setter("VEKONFSRuleExtSet", "VEKONFSRuleSet", rule)
    n.call(function, n.encode(table, "the table"), n.encode(target, "the target"),
           record.pointer() if record else None, what=f"{target!s} in {table!s}", logged=_WRITE_FAILURES)


def set_by_path(table: n.Text, target: n.Text, rule: Optional[Rule]) -> None:
    """The same as set() for an extended rule (VEKONFSRuleSetByPath)."""
    record = _converted(rule, _EXT) if rule is not None else None
    n.call("VEKONFSRuleSetByPath", n.encode(table, "the table"), n.encode(target, "the target"),
           record.pointer() if record else None, what=f"{target!s} in {table!s}", logged=_WRITE_FAILURES)


def remove(table: n.Text, target: n.Text) -> None:
    """Removes the target's entries from one table (VEKONFSRuleRemove)."""
    n.call("VEKONFSRuleRemove", n.encode(table, "the table"), n.encode(target, "the target"),
           what=f"{target!s} in {table!s}", logged=_WRITE_FAILURES)


def set_all(share_path: n.Text, rule: Optional[AnyRule]) -> None:
    """Sets, or removes for None, a share's rule in every export table
    (VEKONFSRuleExtSetAll, or VEKONFSRuleSetAll for a BasicRule)."""
    function, record = _setter("VEKONFSRuleExtSetAll", "VEKONFSRuleSetAll", rule)
    n.call(function, n.encode(share_path, "the share path"), record.pointer() if record else None,
           what=f"{share_path!s} in every table", logged=_WRITE_FAILURES)


def move(table: n.Text, old_path: n.Text, new_path: n.Text) -> None:
    """Moves a share's rules to its new path in every table; table is one
    that holds them, such as /etc/exports_veko (VEKONFSRuleChangePath)."""
    n.call("VEKONFSRuleChangePath", n.encode(table, "the table"), n.encode(old_path, "the old path"),
           n.encode(new_path, "the new path"), what=f"{old_path!s} to {new_path!s} (from {table!s})",
           logged=_WRITE_FAILURES)


class _Key:
    """An NFSShareMapKey whose texts stay alive as long as it does."""

    def __init__(self, share_name: Optional[n.Text], share_path: n.Text, guid: Optional[n.Text]) -> None:
        self.key = n.S("NFSShareMapKey")()
        if share_name is not None:
            self.key.shareName = n.encode(share_name, "the share name")
        self.key.sharePath = n.encode(share_path, "the share path")
        if guid is not None:
            self.key.guid = n.encode(guid, "the GUID")

    def pointer(self) -> Any:
        return ctypes.pointer(self.key)


def map_get(share_name: n.Text, share_path: n.Text, guid: Optional[n.Text] = None) -> Optional[Rule]:
    """A share's rule in /etc/exports_map under its path, extended form; None
    when there is none or the share's GUID is not guid (VEKONFSRuleExtMapGet)."""
    key = _Key(share_name, share_path, guid)
    found: Optional[Rule] = _lookup(_EXT, "VEKONFSRuleExtMapGet", (key.pointer(),), f"{share_path!s} in the map")
    return found


def map_get_basic(share_name: n.Text, share_path: n.Text,
                  guid: Optional[n.Text] = None) -> Optional[BasicRule]:
    """As map_get(), basic form (VEKONFSRuleMapGet)."""
    key = _Key(share_name, share_path, guid)
    found: Optional[BasicRule] = _lookup(_BASIC, "VEKONFSRuleMapGet", (key.pointer(),), f"{share_path!s} in the map")
    return found


def get_by_guid(guid: n.Text, share_path: n.Text) -> Optional[Rule]:
    """The rule keyed by a GUID in /etc/exports_map, handed back under
    share_path; None when there is none (VEKONFSRuleGetByGUID)."""
    key = _Key(None, share_path, guid)
    found: Optional[Rule] = _lookup(_EXT, "VEKONFSRuleGetByGUID", (key.pointer(),), f"GUID {guid!s} in the map")
    return found


def is_share_path(text: n.Text) -> bool:
    """Whether a text begins with /volume (VEKONFSCheckPath)."""
    return bool(n.lib.VEKONFSCheckPath(n.encode(text, "the text")))


def _converted(rule: AnyRule, want: _Form) -> _Record:
    record = _Record(rule)
    if record.form is not want:
        raise n.refused(f"the conversion takes a {want.rule_class.__name__}")
    return record


def to_basic(rule: Rule) -> BasicRule:
    """The basic form of an extended rule, as the library converts it (VEKONFSMapExtRuleToRule)."""
    record = _converted(rule, _EXT)
    out: Any = ctypes.POINTER(n.S("NFSRule"))()
    n.call("VEKONFSMapExtRuleToRule", record.pointer(), ctypes.byref(out), what=f"the rule of {rule.path}")
    converted: BasicRule = _take(_BASIC, out)
    return converted


def to_extended(rule: BasicRule) -> Rule:
    """The extended form of a basic rule: secure ports, no cross-mounting,
    sec=sys (VEKONFSMapRuleToExtRule)."""
    record = _converted(rule, _BASIC)
    out: Any = ctypes.POINTER(n.S("NFSRuleExt"))()
    n.call("VEKONFSMapRuleToExtRule", record.pointer(), ctypes.byref(out), what=f"the rule of {rule.path}")
    converted: Rule = _take(_EXT, out)
    return converted
