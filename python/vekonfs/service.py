"""The NFS service settings (/etc/nfs/veko_nfs_conf) and the running kernel
server's two switches."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _native as n
from ._layout import CONSTANTS

PATH = "/etc/nfs/veko_nfs_conf"


@dataclass
class Settings:
    """The service settings (NFSConf).  kerberos_principal is read only: the
    keytab's import and removal keep it."""

    udp_read_size: int
    udp_write_size: int
    kerberos_principal: str = ""
    nfsv4_enable: bool = False
    unix_pri_enable: bool = True
    statd_port: int = 0
    nlm_port: int = 0
    custom_port_enable: bool = False


# Each field of Settings and the member of NFSConf that holds it; the switches are bool.
_FIELDS = {"udp_read_size": "udpReadSize", "udp_write_size": "udpWriteSize",
           "nfsv4_enable": "nfsv4Enable", "unix_pri_enable": "unixPriEnable",
           "statd_port": "statdPort", "nlm_port": "nlmPort", "custom_port_enable": "customPortEnable"}
_SWITCHES = ("nfsv4_enable", "unix_pri_enable", "custom_port_enable")
_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1


def get() -> Settings:
    """Reads the service settings (VEKONFSConfGet)."""
    conf = n.S("NFSConf")()
    n.call("VEKONFSConfGet", ctypes.byref(conf), what=PATH)
    values = {name: getattr(conf, member) for name, member in _FIELDS.items()}
    for name in _SWITCHES:
        values[name] = bool(values[name])
    return Settings(kerberos_principal=n.decode(conf.kerberosPrincipal), **values)


def set(settings: Settings) -> None:  # noqa: A001 - the C verb
    """Writes every setting but the principal, one key at a time (VEKONFSConfSet)."""
    conf = n.S("NFSConf")()
    for name, member in _FIELDS.items():
        value = int(getattr(settings, name))
        if not _INT_MIN <= value <= _INT_MAX:
            raise n.refused(f"{name} {value} does not fit a 32-bit int")
        setattr(conf, member, value)
    n.call("VEKONFSConfSet", ctypes.byref(conf), what=PATH)


def set_udp_packet_size(first: int, second: int) -> bool:
    """Sets the kernel server's preferred UDP packet sizes, 4096 to 32768 each;
    False when the kernel server is not loaded (VEKONFSUDPPrefSizeSet)."""
    return n.call("VEKONFSUDPPrefSizeSet", _int(first), _int(second), what="/proc/fs/nfsd/udppacketsize",
                  accept=(0, -2)) == 0


def set_unix_privilege(enable: bool) -> None:
    """Switches the kernel server's UNIX privilege on or off (VEKONFSUNIXPriEnableSet)."""
    n.call("VEKONFSUNIXPriEnableSet", int(bool(enable)), what="/proc/fs/nfsd/unix_privilege_enable")


def _int(value: int) -> int:
    if not _INT_MIN <= int(value) <= _INT_MAX:
        raise n.refused(f"{value} does not fit a 32-bit int")
    return int(value)


# The size of NFSConf::kerberosPrincipal, terminator included.
PRINCIPAL_SIZE = CONSTANTS["NFS_CONF_VALUE_SIZE"]
