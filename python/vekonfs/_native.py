"""The loaded libraries, the prototypes of their functions and the error state.

Every call of the library goes through call(): it clears the platform's
per-thread error state first, so that a failure's code is the call's own,
and turns a failure result into an Error that names the code and its cause.
"""
from __future__ import annotations

import ctypes
import os
from collections.abc import Iterable, Mapping
from typing import Any, Union

from . import _layout

Text = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The codes of the error state: name and what they mean.
ERROR_CODES: dict[int, tuple[str, str]] = {
    _layout.CONSTANTS["ERR_NO_MEMORY"]: ("ERR_NO_MEMORY", "an allocation failed"),
    _layout.CONSTANTS["ERR_FILE_OPEN"]: (
        "ERR_FILE_OPEN", "a file cannot be created or opened, or does not exist where it must"),
    _layout.CONSTANTS["ERR_FILE_READ"]: ("ERR_FILE_READ", "a file could not be read"),
    _layout.CONSTANTS["ERR_FILE_WRITE"]: ("ERR_FILE_WRITE", "writing a file or a kernel switch failed"),
    _layout.CONSTANTS["ERR_PARAM_INVALID"]: (
        "ERR_PARAM_INVALID", "bad arguments, or a text that the library refuses to write"),
    _layout.CONSTANTS["ERR_KEY_NOT_FOUND"]: (
        "ERR_KEY_NOT_FOUND",
        "what was asked for is not registered (such as a share path no share has, or an absent settings key)"),
    _layout.CONSTANTS["ERR_EXEC_FAILED"]: (
        "ERR_EXEC_FAILED", "a program (klist, cp) could not be run or did not end normally"),
    _layout.CONSTANTS["ERR_UNSUPPORTED"]: (
        "ERR_UNSUPPORTED", "Kerberos NFS is not supported on this appliance"),
    _layout.CONSTANTS["ERR_TABLES_INCONSISTENT"]: (
        "ERR_TABLES_INCONSISTENT",
        "the export tables were left disagreeing; a later call finishes the undoing"),
}
NO_CODE = "NO_CODE"
ERR_PARAM_INVALID = _layout.CONSTANTS["ERR_PARAM_INVALID"]


class Error(Exception):
    """A failure of the library, or a call the module refuses before making it.

    code is the platform error state's code after the failure (0 when the
    library set none: its log line, syslog at LOG_ERR, then tells the cause),
    name the code's name, message what failed and why; function is the C
    function and result its result (None for a refusal made here).
    """

    def __init__(self, code: int, name: str, message: str, function: str | None = None,
                 result: int | None = None) -> None:
        super().__init__(code, name, message)
        self.code = code
        self.name = name
        self.message = message
        self.function = function
        self.result = result

    def __str__(self) -> str:
        return self.message


def code_name(code: int) -> str:
    """The name of an error code ("ERR_PARAM_INVALID"), NO_CODE for 0."""
    if code == 0:
        return NO_CODE
    return ERROR_CODES.get(code, (f"0x{code:04X}", ""))[0]


def refused(message: str) -> Error:
    """The Error of an argument refused here, before the library is called."""
    return Error(ERR_PARAM_INVALID, code_name(ERR_PARAM_INVALID), f"refused: {message}")


def _load(name: str) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(name, use_errno=True)
    except OSError as exc:
        raise ImportError(f"vekonfs: cannot load {name}: {exc}") from exc


_wrong = _layout.mismatches()
if _wrong:
    raise ImportError("vekonfs: ctypes lays the records out otherwise: " + "; ".join(_wrong))

lib = _load(f"libvekonfs.so.{_layout.VERSION.split('.')[0]}")
core = _load("libvekocore.so.6")

S = _layout.struct
P = ctypes.POINTER
c_int, c_char_p, c_void_p = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p
SetExportEnt: Any = ctypes.CFUNCTYPE(None, c_char_p, c_char_p)
GetExportEnt: Any = ctypes.CFUNCTYPE(P(S("exportent")), c_int, c_int, use_errno=True)
EndExportEnt: Any = ctypes.CFUNCTYPE(None)
_rule, _ext = P(S("NFSRule")), P(S("NFSRuleExt"))
_key, _hash, _keys = P(S("NFSShareMapKey")), P(S("VSZHASH")), P(S("NFSKeytabEntry"))

PROTOTYPES: dict[ctypes.CDLL, dict[str, tuple[Any, list[Any]]]] = {
    lib: {
        "VEKONFSRuleFree": (None, [_rule]),
        "VEKONFSRuleExtFree": (None, [_ext]),
        "VEKONFSCheckPath": (c_int, [c_char_p]),
        "VEKONFSMapExtRuleToRule": (c_int, [_ext, P(_rule)]),
        "VEKONFSMapRuleToExtRule": (c_int, [_rule, P(_ext)]),
        "VEKONFSDlOpenFunc": (c_int, [P(SetExportEnt), P(GetExportEnt), P(EndExportEnt)]),
        "VEKONFSDlCloseFunc": (None, []),
        "VEKONFSRuleExtGet": (c_int, [c_char_p, c_char_p, P(_ext)]),
        "VEKONFSRuleGet": (c_int, [c_char_p, c_char_p, P(_rule)]),
        "VEKONFSRuleSetByPath": (c_int, [c_char_p, c_char_p, _ext]),
        "VEKONFSRuleExtSet": (c_int, [c_char_p, c_char_p, _ext]),
        "VEKONFSRuleSet": (c_int, [c_char_p, c_char_p, _rule]),
        "VEKONFSRuleRemove": (c_int, [c_char_p, c_char_p]),
        "VEKONFSRuleExtSetAll": (c_int, [c_char_p, _ext]),
        "VEKONFSRuleSetAll": (c_int, [c_char_p, _rule]),
        "VEKONFSRuleChangePath": (c_int, [c_char_p, c_char_p, c_char_p]),
        "VEKONFSRuleMapGet": (c_int, [_key, P(_rule)]),
        "VEKONFSRuleExtMapGet": (c_int, [_key, P(_ext)]),
        "VEKONFSRuleGetByGUID": (c_int, [_key, P(_ext)]),
        "VEKONFSIDMapGet": (P(S("NFSIDMap")), []),
        "VEKONFSIDMapSet": (c_int, [c_char_p, P(S("NFSIDMap"))]),
        "VEKONFSIDMapFree": (None, [P(S("NFSIDMap"))]),
        "VEKONFSStaticMapGet": (c_int, [P(_hash), c_char_p]),
        "VEKONFSStaticMapSearch": (c_int, [_hash, c_char_p]),
        "VEKONFSStaticMapAppend": (c_int, [P(_hash), _hash]),
        "VEKONFSStaticMapRemove": (c_int, [_hash, P(S("VSZLIST"))]),
        "VEKONFSConfGet": (c_int, [P(S("NFSConf"))]),
        "VEKONFSConfSet": (c_int, [P(S("NFSConf"))]),
        "VEKONFSUDPPrefSizeSet": (c_int, [c_int, c_int]),
        "VEKONFSUNIXPriEnableSet": (c_int, [c_int]),
        "VEKONFSSupportKerberos": (c_int, []),
        "VEKONFSKeytabValidate": (c_int, [c_char_p]),
        "VEKONFSKeytabInfoGet": (c_int, [c_char_p, P(_keys)]),
        "VEKONFSKeytabInfoFree": (None, [_keys]),
        "VEKONFSKeytabPrincipalGet": (c_int, [c_char_p, ctypes.c_char_p, c_int]),
        "VEKONFSKeytabImport": (c_int, [c_char_p]),
        "VEKONFSCreateKrb5Conf": (c_int, [c_char_p]),
        "VEKONFSKeytabRemove": (c_int, []),
    },
    core: {
        "VLIBCErrSetEx": (None, [c_int, c_char_p, c_int]),
        "VLIBCErrGet": (c_int, []),
        "VLIBCErrorGetFile": (c_char_p, []),
        "VLIBCErrorGetLine": (c_int, []),
        "VLIBCSzHashAlloc": (_hash, [c_int]),
        "VLIBCSzHashFree": (None, [_hash]),
        "VLIBCSzHashSetValue": (c_int, [P(_hash), c_char_p, c_char_p]),
        "VLIBCSzListAlloc": (P(S("VSZLIST")), [c_int]),
        "VLIBCSzListFree": (None, [P(S("VSZLIST"))]),
        "VLIBCSzListPush": (c_int, [P(P(S("VSZLIST"))), c_char_p]),
    },
}
for _library, _functions in PROTOTYPES.items():
    for _name, (_restype, _argtypes) in _functions.items():
        _function = getattr(_library, _name)
        _function.restype, _function.argtypes = _restype, _argtypes

# The exported data: the parser handle and the flavour table.
dl_handler = c_void_p.in_dll(lib, "dlHandler")
flav_map = (S("NFSFlavMapEntry") * 5).in_dll(lib, "rgFlavMap")


def failure(function: str, result: int, what: str, logged: str = "") -> Error:
    """The Error of a failed call, from the error state as the call left it;
    logged names the failures the function only logs, for a call that left no code."""
    code = core.VLIBCErrGet()
    name = code_name(code)
    if code == 0:
        cause = "the library set no error code; its log line (syslog, LOG_ERR) gives the cause"
        if logged:
            cause += f", one of: {logged}"
    else:
        meaning = ERROR_CODES.get(code, ("", "a code of the platform"))[1]
        unit = core.VLIBCErrorGetFile() or b""
        where = f", set at {unit.decode(errors='replace')}:{core.VLIBCErrorGetLine()}" if unit else ""
        cause = f"{name} (0x{code:04X}{where}): {meaning}"
    return Error(code, name, f"{function} failed for {what}: {cause}", function, result)


def call(function: str, *args: Any, what: str, accept: Iterable[int] = (0,), logged: str = "") -> int:
    """Calls a library function with a clear error state; raises Error unless
    its result is one of accept."""
    core.VLIBCErrSetEx(0, None, 0)
    result = getattr(lib, function)(*args)
    if result not in tuple(accept):
        raise failure(function, result, what, logged)
    return int(result)


def encode(value: Text, what: str, size: int | None = None) -> bytes:
    """A text for the library: UTF-8 (undecodable bytes of file names kept),
    refused when it holds a NUL or does not fit a field of size bytes."""
    raw = os.fspath(value)
    data = raw if isinstance(raw, bytes) else raw.encode("utf-8", "surrogateescape")
    if b"\0" in data:
        raise refused(f"{what} holds a NUL character")
    if size is not None and len(data) >= size:
        raise refused(f"{what} is longer than {size - 1} bytes")
    return data


def decode(data: bytes | None) -> str:
    """A text of the library as str (bytes that are no UTF-8 kept as escapes)."""
    return (data or b"").decode("utf-8", "surrogateescape")


def chain(head: Any) -> Iterable[Any]:
    """The records of a list linked through their `next` fields."""
    while head:
        yield head.contents
        head = head.contents.next


def hash_items(ptr: Any) -> dict[str, str]:
    """The pairs of a platform hash, in its order (an entry without key left out)."""
    if not ptr:
        return {}
    offset = _layout.layout("VSZHASH", ctypes.sizeof(c_void_p)).offsets["entries"]
    entries: Any = ctypes.cast(ctypes.addressof(ptr.contents) + offset, P(S("VSZHASH_ENTRY")))
    return {decode(entries[i].key): decode(entries[i].value)
            for i in range(ptr.contents.count) if entries[i].key is not None}


class Hash:
    """A platform string hash owned by the module, freed on leaving `with`."""

    def __init__(self, pairs: Mapping[str, str] | None = None) -> None:
        self.ptr = core.VLIBCSzHashAlloc(max(len(pairs or ()), 1))
        if not self.ptr:
            raise Error(_layout.CONSTANTS["ERR_NO_MEMORY"], "ERR_NO_MEMORY", "no memory for a string hash")
        try:
            for key, value in (pairs or {}).items():
                if core.VLIBCSzHashSetValue(ctypes.byref(self.ptr), encode(key, "a key"),
                                            encode(value, f"the value of {key!r}")) < 0:
                    raise failure("VLIBCSzHashSetValue", -1, f"key {key!r}")
        except BaseException:
            self.close()
            raise

    def items(self) -> dict[str, str]:
        return hash_items(self.ptr)

    def close(self) -> None:
        core.VLIBCSzHashFree(self.ptr)
        self.ptr = _hash()

    def __enter__(self) -> Hash:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class List:
    """A platform string list owned by the module, freed on leaving `with`."""

    def __init__(self, texts: Iterable[str]) -> None:
        self.ptr = core.VLIBCSzListAlloc(1)
        if not self.ptr:
            raise Error(_layout.CONSTANTS["ERR_NO_MEMORY"], "ERR_NO_MEMORY", "no memory for a string list")
        try:
            for text in texts:
                if core.VLIBCSzListPush(ctypes.byref(self.ptr), encode(text, "a key")) < 0:
                    raise failure("VLIBCSzListPush", -1, f"key {text!r}")
        except BaseException:
            self.__exit__()
            raise

    def __enter__(self) -> List:
        return self

    def __exit__(self, *exc: object) -> None:
        core.VLIBCSzListFree(self.ptr)
        self.ptr = P(S("VSZLIST"))()
