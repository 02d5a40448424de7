"""The C records of vekonfs.h and vekocore.h, each stated once as a field list.

From the one list come the ctypes structures of the running process and the
offsets and sizes of both word sizes of the platform (ILP32, the appliance's
32-bit one, and LP64), which the tests compare with what the C compiler makes
of the headers.  A type is "int", "char[N]", a record's name, "T*" (a
pointer), "T[N]" (an array) or "T[]" (a flexible array at the end).
"""
from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any

RECORDS: dict[str, tuple[tuple[str, str], ...]] = {
    "NFSClientRule": (
        ("client", "char[1024]"), ("writable", "int"), ("squash", "int"), ("sync", "int"),
        ("next", "NFSClientRule*"),
    ),
    "NFSRule": (("path", "char[508]"), ("clients", "NFSClientRule*")),
    "NFSClientRuleExt": (
        ("client", "char[1024]"), ("writable", "int"), ("squash", "int"), ("sync", "int"),
        ("insecure", "int"), ("crossmnt", "int"), ("secKrb5", "int"), ("secKrb5i", "int"),
        ("secKrb5p", "int"), ("secSys", "int"), ("next", "NFSClientRuleExt*"),
    ),
    "NFSRuleExt": (("path", "char[508]"), ("clients", "NFSClientRuleExt*")),
    "NFSFlavMapEntry": (("name", "char*"), ("number", "int")),
    "exportent_secinfo": (("flav", "NFSFlavMapEntry*"), ("flavFlags", "int")),
    "exportent": (
        ("hostname", "char*"), ("path", "char[1028]"), ("flags", "int"), ("anonUid", "int"),
        ("anonGid", "int"), ("squashUids", "int*"), ("squashUidCount", "int"),
        ("squashGids", "int*"), ("squashGidCount", "int"), ("fsid", "int"),
        ("mountpoint", "char*"), ("fslocMethod", "int"), ("fslocData", "char*"),
        ("uuid", "char*"), ("secinfo", "exportent_secinfo[9]"), ("reserved", "int"),
    ),
    "NFSShareMapKey": (("shareName", "char*"), ("sharePath", "char*"), ("guid", "char*")),
    "VSZHASH_ENTRY": (("key", "char*"), ("value", "char*")),
    "VSZHASH": (
        ("capacity", "int"), ("flags", "int"), ("count", "int"), ("index", "void*"),
        ("reserved", "int"), ("entries", "VSZHASH_ENTRY[]"),
    ),
    "VSZLIST": (("capacity", "int"), ("count", "int"), ("items", "char**"), ("index", "void*")),
    "NFSIDMap": (
        ("domain", "char*"), ("nobodyUser", "char*"), ("nobodyGroup", "char*"),
        ("method", "char*"), ("gssMethods", "char*"), ("staticMap", "VSZHASH*"),
    ),
    "NFSConf": (
        ("udpReadSize", "int"), ("udpWriteSize", "int"), ("kerberosPrincipal", "char[514]"),
        ("nfsv4Enable", "int"), ("unixPriEnable", "int"), ("statdPort", "int"),
        ("nlmPort", "int"), ("customPortEnable", "int"),
    ),
    "NFSKeytabEntry": (
        ("kvno", "int"), ("principal", "char[514]"), ("enctype", "char[64]"),
        ("next", "NFSKeytabEntry*"),
    ),
}

# How C spells a record whose name is no typedef.
C_NAMES = {"exportent_secinfo": "struct exportent_secinfo"}

# The header's constants that the module relies on, with their values.
CONSTANTS: dict[str, int] = {
    "NFS_PATH_SIZE": 508, "NFS_CLIENT_SIZE": 1024, "NFS_CONF_VALUE_SIZE": 514,
    "NFS_PRINCIPAL_SIZE": 514, "NFS_ENCTYPE_SIZE": 64, "EXPORTENT_PATH_SIZE": 1028,
    "EXPORTENT_SECINFO_COUNT": 9, "EXPORTENT_EVERY_HOST_IMPLIED": 1,
    "NFS_SQUASH_NONE": 0, "NFS_SQUASH_ROOT_1024": 1, "NFS_SQUASH_ROOT_1025": 2,
    "NFS_SQUASH_ALL_1024": 3, "NFS_SQUASH_ALL_1025": 4,
    "ERR_NO_MEMORY": 0x0200, "ERR_FILE_OPEN": 0x0900, "ERR_FILE_READ": 0x0A00,
    "ERR_FILE_WRITE": 0x0B00, "ERR_PARAM_INVALID": 0x0D00, "ERR_KEY_NOT_FOUND": 0x1400,
    "ERR_EXEC_FAILED": 0x1B00, "ERR_UNSUPPORTED": 0xD900, "ERR_TABLES_INCONSISTENT": 0xDB00,
    "EXP_RO": 0x0001, "EXP_INSECURE": 0x0002, "EXP_ROOT_SQUASH": 0x0004,
    "EXP_ALL_SQUASH": 0x0008, "EXP_ASYNC": 0x0010, "EXP_GATHERED_WRITES": 0x0020,
    "EXP_NOREADDIRPLUS": 0x0040, "EXP_SECURITY_LABEL": 0x0080, "EXP_NOHIDE": 0x0200,
    "EXP_NO_SUBTREE_CHECK": 0x0400, "EXP_INSECURE_LOCKS": 0x0800, "EXP_FSID": 0x2000,
    "EXP_CROSSMNT": 0x4000, "EXP_NOACL": 0x8000, "EXP_PNFS": 0x20000,
}
VERSION = "6.0.0"


@dataclass(frozen=True)
class Layout:
    """Where a record's fields lie for one word size."""

    offsets: dict[str, int]
    size: int
    align: int


def _split(kind: str) -> tuple[str, int, bool]:
    """(element type, count, is an array) of a field's type; a flexible array counts 0."""
    if kind.endswith("]"):
        base, count = kind[:-1].split("[")
        return base, int(count) if count else 0, True
    return kind, 1, False


def _scalar(kind: str, pointer_size: int) -> tuple[int, int]:
    """Size and alignment of a type that is no array."""
    if kind.endswith("*"):
        return pointer_size, pointer_size
    if kind == "int":
        return 4, 4
    if kind == "char":
        return 1, 1
    record = layout(kind, pointer_size)
    return record.size, record.align


def layout(name: str, pointer_size: int) -> Layout:
    """The record's layout under the System V ABI of that pointer size (4 or 8).

    Both ABIs give int 4 bytes and pointers their own size, each aligned to
    its size; a record is aligned as its strictest member and padded to it.
    """
    offsets: dict[str, int] = {}
    offset = 0
    align = 1
    for field, kind in RECORDS[name]:
        base, count, _ = _split(kind)
        size, field_align = _scalar(base, pointer_size)
        offset = -(-offset // field_align) * field_align
        offsets[field] = offset
        offset += size * count
        align = max(align, field_align)
    return Layout(offsets, -(-offset // align) * align, align)


def _ctype(kind: str, structs: dict[str, Any]) -> Any:
    base, count, is_array = _split(kind)
    if is_array:
        element = ctypes.c_char if base == "char" else _ctype(base, structs)
        return element * count
    if kind == "int":
        return ctypes.c_int
    if kind == "char*":
        return ctypes.c_char_p
    if kind == "void*":
        return ctypes.c_void_p
    if kind.endswith("*"):
        return ctypes.POINTER(_ctype(kind[:-1], structs))
    return structs[kind]


def _structures() -> dict[str, Any]:
    """The ctypes structure of every record, in the running process's ABI."""
    structs: dict[str, Any] = {name: type(name, (ctypes.Structure,), {}) for name in RECORDS}
    for name, fields in RECORDS.items():  # records embedded in others come first
        structs[name]._fields_ = [(field, _ctype(kind, structs)) for field, kind in fields]
    return structs


STRUCTS = _structures()


def struct(name: str) -> Any:
    """The ctypes structure of a record."""
    return STRUCTS[name]


def mismatches() -> list[str]:
    """Where ctypes places a field or sizes a record otherwise than layout() says."""
    pointer_size = ctypes.sizeof(ctypes.c_void_p)
    wrong = []
    for name, cls in STRUCTS.items():
        want = layout(name, pointer_size)
        if ctypes.sizeof(cls) != want.size:
            wrong.append(f"sizeof({name}) {ctypes.sizeof(cls)} != {want.size}")
        for field, offset in want.offsets.items():
            if getattr(cls, field).offset != offset:
                wrong.append(f"{name}.{field} at {getattr(cls, field).offset} != {offset}")
    return wrong
