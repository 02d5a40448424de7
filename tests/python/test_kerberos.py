"""Kerberos through the module: keytabs made with ktutil, listed as klist
lists them, installed with the realm that libkrb5 then reads, and removed."""
from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path
from typing import Any, Callable

import pytest
from conftest import Appliance, peer, run

import vekonfs
from vekonfs import kerberos, service

PRINCIPAL = "nfs/nas.example.lan@EXAMPLE.LAN"
KEYS = [(3, PRINCIPAL, "aes256-cts-hmac-sha1-96"), (3, PRINCIPAL, "aes128-cts-hmac-sha1-96"),
        (4, "host/nas.example.lan@OTHER.LAN", "aes256-cts-hmac-sha1-96")]


def _keytab(path: Path, keys: list[tuple[int, str, str]]) -> str:
    script = "".join(f"addent -password -p {p} -k {kvno} -e {enctype}\nsecret\n" for kvno, p, enctype in keys)
    subprocess.run(["ktutil"], input=script + f"wkt {path}\nquit\n", text=True, capture_output=True, check=True)
    return str(path)


@pytest.fixture
def keytab(tmp_path: Path) -> str:
    return _keytab(tmp_path / "nfs.keytab", KEYS)


@pytest.fixture
def supported(appliance: Appliance) -> None:
    appliance.features(supportNFSKerberos="yes")
    Path("/etc/nfs/veko_nfs_conf").write_text("udp_read_size=8192\nudp_write_size=8192\n")


def test_the_keys_are_those_klist_lists(keytab: str) -> None:
    listed = [line.split() for line in run("klist", "-ke", keytab).splitlines()[3:]]
    want = [(int(kvno), principal, enctype.strip("()")) for kvno, principal, enctype in listed]
    assert [(k.kvno, k.principal, k.enctype) for k in kerberos.keys(keytab)] == want == KEYS
    assert kerberos.principal(keytab) == PRINCIPAL
    assert kerberos.validate(keytab) is True


@pytest.mark.parametrize("make", [lambda d: d / "absent", lambda d: d, lambda d: (d / "junk").write_text("x") and
                                  d / "junk"], ids=["absent", "directory", "no keytab"])
def test_what_klist_cannot_list_has_no_keys_and_is_not_valid(tmp_path: Path, make: Callable[[Path], Path]) -> None:
    path = make(tmp_path)
    assert kerberos.keys(path) == []
    assert kerberos.validate(path) is False


def test_support_follows_the_feature_flag(appliance: Appliance) -> None:
    assert kerberos.supported() is False
    appliance.features(supportNFSKerberos="yes")
    assert kerberos.supported() is True


def _realm() -> str:
    done = subprocess.run([peer("VEKONFS_KRB5_REALM_PEER")], capture_output=True, text=True,
                          env={**os.environ, "KRB5_CONFIG": "/etc/nfs/krb5.conf"}, check=True)
    return done.stdout.strip()


def test_an_import_installs_the_keytab_principal_and_realm_and_removal_undoes_it(supported: None,
                                                                                  keytab: str) -> None:
    kerberos.import_keytab(keytab)
    assert Path(kerberos.KEYTAB).read_bytes() == Path(keytab).read_bytes()
    assert service.get().kerberos_principal == PRINCIPAL
    assert _realm() == "EXAMPLE.LAN"
    kerberos.write_krb5_conf("OTHER.LAN")
    assert _realm() == "OTHER.LAN"
    kerberos.remove_keytab()
    assert not Path(kerberos.KEYTAB).exists()
    assert service.get().kerberos_principal == ""
    kerberos.remove_keytab()  # nothing installed: nothing to do


def test_an_unusable_keytab_changes_nothing(supported: None, tmp_path: Path) -> None:
    bad = tmp_path / "bad.keytab"
    bad.write_text("not a keytab")
    with pytest.raises(kerberos.UnusableKeytab) as caught:
        kerberos.import_keytab(bad)
    assert caught.value.result == -2 and "not usable" in str(caught.value)
    assert not Path(kerberos.KEYTAB).exists() and not Path(kerberos.KRB5_CONF).exists()


def _ignoring_sigchld(call: Callable[[], Any]) -> Any:
    old = signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    try:
        return call()
    finally:
        signal.signal(signal.SIGCHLD, old)


@pytest.mark.parametrize("call, name, function, says", [
    (lambda k: kerberos.import_keytab(k), "ERR_UNSUPPORTED", "VEKONFSKeytabImport", "not supported"),
    (lambda k: kerberos.principal(Path(k).parent / "absent"), "NO_CODE", "VEKONFSKeytabPrincipalGet", "no key"),
    (lambda k: kerberos.keys("a\nb"), "ERR_PARAM_INVALID", "VEKONFSKeytabInfoGet", "bad arguments"),
    (lambda k: kerberos.validate("a\tb"), "ERR_PARAM_INVALID", "VEKONFSKeytabValidate", "bad arguments"),
    (lambda k: kerberos.write_krb5_conf("TWO WORDS"), "ERR_PARAM_INVALID", "VEKONFSCreateKrb5Conf", "TWO WORDS"),
    (lambda k: kerberos.write_krb5_conf(""), "ERR_PARAM_INVALID", "VEKONFSCreateKrb5Conf", "refuses"),
    (lambda k: _ignoring_sigchld(lambda: kerberos.validate(k)), "ERR_PARAM_INVALID", None, "SIGCHLD"),
    (lambda k: _ignoring_sigchld(lambda: kerberos.import_keytab(k)), "ERR_PARAM_INVALID", None, "SIGCHLD"),
], ids=["unsupported", "no principal", "control character", "control character validated", "realm with a blank",
        "empty realm", "validate without SIGCHLD", "import without SIGCHLD"])
def test_failures_raise_errors(keytab: str, call: Callable[[str], Any], name: str, function: str | None,
                               says: str) -> None:
    with pytest.raises(vekonfs.Error) as caught:
        call(keytab)
    assert (caught.value.name, caught.value.function) == (name, function)
    assert says in str(caught.value)
    assert not Path(kerberos.KEYTAB).exists() and not Path(kerberos.KRB5_CONF).exists()
