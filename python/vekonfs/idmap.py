"""NFSv4 identity mapping: /etc/idmapd.conf as one record, and its static map.

The static map (section [Static]) is a dict here: a name to map, such as a
Kerberos principal, to a local user.  The static_* functions work on such a
dict through the library's own operations and give the result as a new
dict; only static_get() reads the file, and only set() writes it.
"""
from __future__ import annotations

import ctypes
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from typing import Optional

from . import _native as n

PATH = "/etc/idmapd.conf"


@dataclass
class IDMap:
    """The ID-mapping settings (NFSIDMap); the defaults are those of a missing file."""

    domain: str = ""
    nobody_user: str = "guest"
    nobody_group: str = "users"
    method: str = "nsswitch"
    gss_methods: str = "static,vekomap"
    static: dict[str, str] = field(default_factory=dict)


# Each text field of IDMap and the member of NFSIDMap that holds it.
_TEXTS = {"domain": "domain", "nobody_user": "nobodyUser", "nobody_group": "nobodyGroup",
          "method": "method", "gss_methods": "gssMethods"}


def get() -> IDMap:
    """Reads /etc/idmapd.conf (VEKONFSIDMapGet; the record is freed with VEKONFSIDMapFree)."""
    n.core.VLIBCErrSetEx(0, None, 0)
    record = n.lib.VEKONFSIDMapGet()
    if not record:
        raise n.failure("VEKONFSIDMapGet", 0, PATH, "the section [Static] cannot be read")
    try:
        m = record.contents
        return IDMap(static=n.hash_items(m.staticMap),
                     **{name: n.decode(getattr(m, member)) for name, member in _TEXTS.items()})
    finally:
        n.lib.VEKONFSIDMapFree(record)


def set(settings: IDMap, path: n.Text = PATH) -> None:  # noqa: A001 - the C verb
    """Writes the settings as a whole ID-mapping file (VEKONFSIDMapSet).

    Static entries whose user is neither root nor a user of the appliance
    are left out of the file, as the library does."""
    record = n.S("NFSIDMap")()
    for name, member in _TEXTS.items():
        setattr(record, member, n.encode(getattr(settings, name), name.replace("_", " ")))
    with n.Hash(settings.static) as static:
        record.staticMap = static.ptr
        n.call("VEKONFSIDMapSet", n.encode(path, "the path"), ctypes.byref(record), what=str(path),
               logged="the users cannot be listed, or the file cannot be locked, written or renamed")


def _filter(text: Optional[str]) -> Optional[bytes]:
    return None if text is None else n.encode(text, "the filter")


def static_get(into: Mapping[str, str] | None = None, filter: Optional[str] = None) -> dict[str, str]:  # noqa: A002
    """The pairs of section [Static] set into a copy of `into`, the whole
    filtered as static_search() does when the section held any (VEKONFSStaticMapGet)."""
    with n.Hash(into) as h:
        n.call("VEKONFSStaticMapGet", ctypes.byref(h.ptr), _filter(filter), what=f"[Static] of {PATH}")
        return h.items()


def static_search(mapping: Mapping[str, str], filter: Optional[str] = None) -> dict[str, str]:  # noqa: A002
    """The pairs left after removing commented-out keys (beginning with #) and,
    with a filter, those whose key and value both lack it (VEKONFSStaticMapSearch)."""
    with n.Hash(mapping) as h:
        n.call("VEKONFSStaticMapSearch", h.ptr, _filter(filter), what="a static map")
        return h.items()


def static_append(mapping: Mapping[str, str], add: Mapping[str, str]) -> dict[str, str]:
    """The pairs of mapping with every pair of add set into them (VEKONFSStaticMapAppend)."""
    with n.Hash(mapping) as h, n.Hash(add) as extra:
        n.call("VEKONFSStaticMapAppend", ctypes.byref(h.ptr), extra.ptr, what="a static map")
        return h.items()


def static_remove(mapping: Mapping[str, str], keys: Iterable[str]) -> dict[str, str]:
    """The pairs of mapping without the keys named (VEKONFSStaticMapRemove)."""
    with n.Hash(mapping) as h, n.List(keys) as names:
        n.call("VEKONFSStaticMapRemove", h.ptr, names.ptr, what="a static map")
        return h.items()
