"""The parser pass of the module: the records of a table as the library
reads them, and its failures."""
from __future__ import annotations

from pathlib import Path

import pytest

import vekonfs
from vekonfs import parser
from vekonfs.parser import ExportEntry, ExportFlag

TABLE = Path("/etc/exports")


def test_the_records_of_a_table_hold_every_option_read() -> None:
    TABLE.write_text("/volume1/a 10.0.0.1(rw,fsid=7,mountpoint=/volume1,sec=krb5p:sys,all_squash,"
                     "anonuid=1024,no_subtree_check) *(ro)\n/volume1/b\n")
    first = ExportFlag.FSID | ExportFlag.ALL_SQUASH | ExportFlag.ROOT_SQUASH | ExportFlag.NO_SUBTREE_CHECK | \
        ExportFlag.GATHERED_WRITES
    default = ExportFlag.RO | ExportFlag.ROOT_SQUASH | ExportFlag.GATHERED_WRITES | ExportFlag.NO_SUBTREE_CHECK
    assert parser.entries(TABLE) == [
        ExportEntry("10.0.0.1", "/volume1/a", first, 1024, 65534, [], [], 7, "/volume1", 0, None, None,
                    [("krb5p", first), ("sys", first)], False),
        ExportEntry("*", "/volume1/a", default, 65534, 65534, [], [], 0, None, 0, None, None, [("sys", default)],
                    False),
        ExportEntry("*", "/volume1/b", default, 65534, 65534, [], [], 0, None, 0, None, None, [("sys", default)],
                    True),
    ]
    assert not parser.loaded()


def test_a_missing_table_has_no_records() -> None:
    assert parser.entries("/etc/exports_absent") == []


def test_a_table_that_cannot_be_read_raises() -> None:
    TABLE.mkdir()
    with pytest.raises(vekonfs.Error) as caught:
        parser.entries(TABLE)
    assert (caught.value.name, caught.value.function) == ("ERR_FILE_READ", "getexportent")
    assert "Is a directory" in str(caught.value)
    assert not parser.loaded()


def test_the_flavour_table_is_the_writers() -> None:
    assert parser.flavours() == [("sys", 1), ("krb5", 390003), ("krb5i", 390004), ("krb5p", 390005)]
