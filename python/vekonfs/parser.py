"""The export-entry parser's records of a table, read through the library.

entries() is one pass of the parser as the library loads it
(VEKONFSDlOpenFunc, setexportent, getexportent, endexportent,
VEKONFSDlCloseFunc): each record is what the library and the NFS server's
tools read from the table, one per client of a line.
"""
from __future__ import annotations

import ctypes
import enum
import os
from dataclasses import dataclass
from typing import Any

from . import _native as n
from ._layout import CONSTANTS


class ExportFlag(enum.IntFlag):
    """The kernel NFS server's export flags (EXP_*), each named by the option word that sets it."""

    RO = CONSTANTS["EXP_RO"]  # clear: rw
    INSECURE = CONSTANTS["EXP_INSECURE"]
    ROOT_SQUASH = CONSTANTS["EXP_ROOT_SQUASH"]
    ALL_SQUASH = CONSTANTS["EXP_ALL_SQUASH"]  # before ROOT_SQUASH
    ASYNC = CONSTANTS["EXP_ASYNC"]  # clear: sync
    GATHERED_WRITES = CONSTANTS["EXP_GATHERED_WRITES"]  # wdelay
    NOREADDIRPLUS = CONSTANTS["EXP_NOREADDIRPLUS"]
    SECURITY_LABEL = CONSTANTS["EXP_SECURITY_LABEL"]
    NOHIDE = CONSTANTS["EXP_NOHIDE"]
    NO_SUBTREE_CHECK = CONSTANTS["EXP_NO_SUBTREE_CHECK"]  # clear: subtree_check
    INSECURE_LOCKS = CONSTANTS["EXP_INSECURE_LOCKS"]
    FSID = CONSTANTS["EXP_FSID"]  # a numeric fsid=
    CROSSMNT = CONSTANTS["EXP_CROSSMNT"]
    NOACL = CONSTANTS["EXP_NOACL"]
    PNFS = CONSTANTS["EXP_PNFS"]


@dataclass(frozen=True)
class ExportEntry:
    """One client of one export line (struct exportent)."""

    hostname: str
    path: str
    flags: ExportFlag
    anon_uid: int
    anon_gid: int
    squash_uids: list[tuple[int, int]]
    squash_gids: list[tuple[int, int]]
    fsid: int
    mountpoint: str | None
    fsloc_method: int
    fsloc_data: str | None
    uuid: str | None
    secinfo: list[tuple[str, ExportFlag]]
    every_host_implied: bool


def _ranges(ints: Any, count: int) -> list[tuple[int, int]]:
    if not ints:
        return []
    return [(ints[i], ints[i + 1]) for i in range(0, count - 1, 2)]


def _optional(text: bytes | None) -> str | None:
    return None if text is None else n.decode(text)


def _entry(e: Any) -> ExportEntry:
    secinfo = []
    for sec in e.secinfo:
        if not sec.flav:
            break
        secinfo.append((n.decode(sec.flav.contents.name), ExportFlag(sec.flavFlags)))
    return ExportEntry(
        hostname=n.decode(e.hostname), path=n.decode(e.path), flags=ExportFlag(e.flags),
        anon_uid=e.anonUid, anon_gid=e.anonGid,
        squash_uids=_ranges(e.squashUids, e.squashUidCount),
        squash_gids=_ranges(e.squashGids, e.squashGidCount),
        fsid=e.fsid, mountpoint=_optional(e.mountpoint),
        fsloc_method=e.fslocMethod, fsloc_data=_optional(e.fslocData),
        uuid=_optional(e.uuid), secinfo=secinfo,
        every_host_implied=e.reserved == CONSTANTS["EXPORTENT_EVERY_HOST_IMPLIED"],
    )


def entries(table: n.Text) -> list[ExportEntry]:
    """Every record of a table in file order; [] for a table that does not
    exist.  The pass holds the library's parser lock until it ends."""
    name = n.encode(table, "the table")
    set_fn, get_fn, end_fn = n.SetExportEnt(), n.GetExportEnt(), n.EndExportEnt()
    try:
        n.call("VEKONFSDlOpenFunc", ctypes.byref(set_fn), ctypes.byref(get_fn), ctypes.byref(end_fn),
               what=f"a pass over {table!s}")
        set_fn(name, b"r")
        try:
            records = []
            while True:
                ctypes.set_errno(0)
                e = get_fn(0, 1)
                if not e:
                    break
                records.append(_entry(e.contents))
            errno = ctypes.get_errno()
        finally:
            end_fn()
    finally:
        n.lib.VEKONFSDlCloseFunc()
    if errno:
        code = CONSTANTS["ERR_FILE_READ"]
        raise n.Error(code, n.code_name(code), f"getexportent failed to read {table!s}: {os.strerror(errno)}",
                      "getexportent")
    return records


def flavours() -> list[tuple[str, int]]:
    """The security flavours, name and number, in the writer's order (rgFlavMap)."""
    return [(n.decode(row.name), row.number) for row in n.flav_map if row.name is not None]


def loaded() -> bool:
    """Whether a pass has the parser loaded now (dlHandler not NULL)."""
    return n.dl_handler.value is not None
