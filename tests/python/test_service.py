"""Service settings and kernel switches through the module, against the
settings file and the control files as the server reads them."""
from __future__ import annotations

from pathlib import Path
from typing import Any, Callable

import pytest

import vekonfs
from vekonfs import service

CONF = Path("/etc/nfs/veko_nfs_conf")
UDP = Path("/proc/fs/nfsd/udppacketsize")
UNIX = Path("/proc/fs/nfsd/unix_privilege_enable")


def _keys() -> dict[str, str]:
    return dict(line.split("=", 1) for line in CONF.read_text().splitlines() if "=" in line)


def test_the_settings_make_a_round_trip_through_the_file() -> None:
    CONF.write_text("udp_read_size=8192\nudp_write_size=8192\nkerberos_principal=nfs/nas@EX\n")
    assert service.get() == service.Settings(8192, 8192, kerberos_principal="nfs/nas@EX")
    changed = service.Settings(32768, 16384, "ignored", nfsv4_enable=True, unix_pri_enable=False, statd_port=4000,
                               nlm_port=4001, custom_port_enable=True)
    service.set(changed)
    assert _keys() == {"udp_read_size": "32768", "udp_write_size": "16384", "kerberos_principal": "nfs/nas@EX",
                       "statd_port": "4000", "nlm_port": "4001", "nfsv4_enable": "yes",
                       "nfs_unix_pri_enable": "0", "nfs_custom_port_enable": "yes"}
    assert service.get() == service.Settings(32768, 16384, "nfs/nas@EX", True, False, 4000, 4001, True)


@pytest.mark.parametrize("first, second", [(4096, 32768), (8192, 8192)])
def test_udp_packet_sizes_reach_the_control_file(first: int, second: int) -> None:
    UDP.write_text("")
    assert service.set_udp_packet_size(first, second) is True
    assert UDP.read_text() == f"{first} {second}"


def test_udp_packet_sizes_without_a_loaded_server_give_false() -> None:
    assert service.set_udp_packet_size(8192, 8192) is False


@pytest.mark.parametrize("value, text", [(True, "1"), (False, "0")])
def test_the_unix_privilege_switch_reaches_the_control_file(value: bool, text: str) -> None:
    UNIX.write_text("")
    service.set_unix_privilege(value)
    assert UNIX.read_text() == text


@pytest.mark.parametrize("call, name", [
    (lambda: service.get(), "ERR_FILE_OPEN"),
    (lambda: service.set_udp_packet_size(4095, 8192), "ERR_PARAM_INVALID"),
    (lambda: service.set_udp_packet_size(8192, 32769), "ERR_PARAM_INVALID"),
    (lambda: service.set_udp_packet_size(2**32, 8192), "ERR_PARAM_INVALID"),
    (lambda: service.set_unix_privilege(True), "ERR_FILE_OPEN"),
    (lambda: service.set(service.Settings(2**31, 8192)), "ERR_PARAM_INVALID"),
], ids=["no settings file", "too small", "too big", "beyond int", "no control file", "size beyond int"])
def test_failures_raise_errors(call: Callable[[], Any], name: str) -> None:
    with pytest.raises(vekonfs.Error) as caught:
        call()
    assert (caught.value.name, caught.value.code) == (name, vekonfs.CONSTANTS[name])
    assert not CONF.exists() and not UDP.exists()
