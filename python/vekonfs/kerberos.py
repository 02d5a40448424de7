"""Kerberos NFS: the support test, keytab listing, validation, import and
removal, and the default realm of /etc/nfs/krb5.conf.

Listing and validation run klist on the keytab and wait for it; the
process must not ignore SIGCHLD around validate() and import_keytab().
"""
from __future__ import annotations

import ctypes
import signal
from dataclasses import dataclass
from typing import Any

from . import _native as n
from ._layout import CONSTANTS

KEYTAB = "/etc/nfs/krb5.keytab"
KRB5_CONF = "/etc/nfs/krb5.conf"


class UnusableKeytab(n.Error):
    """The keytab to import cannot be read or listed, or has no principal with
    a realm that can be recorded; nothing was changed."""


@dataclass(frozen=True)
class KeytabEntry:
    """One key of a keytab (NFSKeytabEntry)."""

    kvno: int
    principal: str
    enctype: str


def supported() -> bool:
    """Whether the appliance supports Kerberos NFS (VEKONFSSupportKerberos)."""
    return bool(n.lib.VEKONFSSupportKerberos())


def _sigchld_kept(function: str, path: n.Text) -> None:
    """Refuses the call of a function whose answer is a child's exit status
    while the process ignores SIGCHLD, which loses that status."""
    if signal.getsignal(signal.SIGCHLD) == signal.SIG_IGN:
        raise n.refused(f"{function} for {path!s}: SIGCHLD is ignored, so klist's exit status would be lost")


def validate(path: n.Text) -> bool:
    """Whether klist can list the keytab: False for a file it cannot list, or
    no regular file (VEKONFSKeytabValidate)."""
    _sigchld_kept("VEKONFSKeytabValidate", path)
    n.core.VLIBCErrSetEx(0, None, 0)
    if n.lib.VEKONFSKeytabValidate(n.encode(path, "the keytab path")) == 0:
        return True
    if n.core.VLIBCErrGet() == n.ERR_PARAM_INVALID:
        raise n.failure("VEKONFSKeytabValidate", -1, str(path))
    return False


def keys(path: n.Text) -> list[KeytabEntry]:
    """The keys of a keytab in klist's order; [] for a file klist cannot list
    (VEKONFSKeytabInfoGet; the list is freed with VEKONFSKeytabInfoFree)."""
    head: Any = ctypes.POINTER(n.S("NFSKeytabEntry"))()
    try:
        n.call("VEKONFSKeytabInfoGet", n.encode(path, "the keytab path"), ctypes.byref(head), what=str(path),
               logged="klist cannot be started, memory ran out, or its listing cannot be read to the end")
        return [KeytabEntry(e.kvno, n.decode(e.principal), n.decode(e.enctype)) for e in n.chain(head)]
    finally:
        n.lib.VEKONFSKeytabInfoFree(head)


def principal(path: n.Text) -> str:
    """The principal of the keytab's first key (VEKONFSKeytabPrincipalGet)."""
    size = CONSTANTS["NFS_PRINCIPAL_SIZE"]
    buffer = ctypes.create_string_buffer(size)
    n.call("VEKONFSKeytabPrincipalGet", n.encode(path, "the keytab path"), buffer, size, what=str(path),
           logged="the keytab cannot be listed, has no key, or its principal is empty")
    return n.decode(buffer.value)


def import_keytab(path: n.Text) -> None:
    """Installs the keytab as /etc/nfs/krb5.keytab, records its principal and
    sets its realm as the default realm of /etc/nfs/krb5.conf
    (VEKONFSKeytabImport); raises UnusableKeytab for a keytab that is not usable."""
    _sigchld_kept("VEKONFSKeytabImport", path)
    try:
        n.call("VEKONFSKeytabImport", n.encode(path, "the keytab path"), what=str(path),
               logged="the keytab's lock, its copy or the new krb5.conf failed, or an existing krb5.conf "
                      "is one where Kerberos would not read the realm")
    except n.Error as exc:
        if exc.result != -2:
            raise
        raise UnusableKeytab(exc.code, exc.name,
                             f"VEKONFSKeytabImport: the keytab {path!s} is not usable: it cannot be read or "
                             "listed, or has no principal with a realm that can be recorded; nothing changed",
                             exc.function, exc.result) from None


def write_krb5_conf(realm: str) -> None:
    """Writes /etc/nfs/krb5.conf from the template with this default realm (VEKONFSCreateKrb5Conf)."""
    n.call("VEKONFSCreateKrb5Conf", n.encode(realm, "the realm"), what=f"realm {realm!r}")


def remove_keytab() -> None:
    """Removes the installed keytab and its recorded principal; nothing to do
    when none is installed (VEKONFSKeytabRemove)."""
    n.call("VEKONFSKeytabRemove", what=KEYTAB,
           logged="the keytab's lock cannot be taken, or the keytab or its principal cannot be removed")
