"""The module's records and constants against the headers, on both word sizes.

A C program generated from the module's field lists prints what the C
compiler makes of vekonfs.h and vekocore.h: every field's offset, every
record's size and every constant.  Built -m64 and -m32, its answers must be
the module's for that pointer size; a field the header lacks fails the build.
"""
from __future__ import annotations

import ctypes
import os
import subprocess
from pathlib import Path

import pytest

from vekonfs import _layout

SOURCE = Path(os.environ.get("VEKONFS_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def _program() -> str:
    lines = ["#include <stdio.h>", "#include <stddef.h>", '#include "vekocore.h"', '#include "vekonfs.h"',
             "int main(void) {"]
    for name, fields in _layout.RECORDS.items():
        c_name = _layout.C_NAMES.get(name, name)
        lines.append(f'printf("{name} size %zu\\n", sizeof({c_name}));')
        for field, _ in fields:
            lines.append(f'printf("{name}.{field} %zu\\n", offsetof({c_name}, {field}));')
    for constant in _layout.CONSTANTS:
        lines.append(f'printf("{constant} %ld\\n", (long)({constant}));')
    lines.append('printf("VERSION %s\\n", VEKONFS_VERSION_STRING);')
    lines.append("return 0; }")
    return "\n".join(lines) + "\n"


def _module_view(pointer_size: int) -> list[str]:
    out = []
    for name in _layout.RECORDS:
        record = _layout.layout(name, pointer_size)
        out.append(f"{name} size {record.size}")
        out += [f"{name}.{field} {offset}" for field, offset in record.offsets.items()]
    out += [f"{constant} {value}" for constant, value in _layout.CONSTANTS.items()]
    out.append(f"VERSION {_layout.VERSION}")
    return out


@pytest.mark.parametrize("flag, pointer_size", [("-m64", 8), ("-m32", 4)])
def test_the_compiler_lays_the_records_out_as_the_module(tmp_path: Path, flag: str, pointer_size: int) -> None:
    source = tmp_path / "layout.c"
    source.write_text(_program())
    program = tmp_path / f"layout{flag}"
    subprocess.run(["gcc", flag, "-std=c11", "-Wall", "-Wextra", "-Werror", f"-I{SOURCE / 'include'}",
                    f"-I{SOURCE / 'platform'}", "-o", str(program), str(source)], check=True)
    printed = subprocess.run([str(program)], capture_output=True, text=True, check=True).stdout.splitlines()
    assert printed == _module_view(pointer_size)


def test_ctypes_agrees_with_the_computed_layout() -> None:
    assert ctypes.sizeof(ctypes.c_void_p) == 8
    assert _layout.mismatches() == []


def test_a_drifted_field_list_is_caught(monkeypatch: pytest.MonkeyPatch) -> None:
    # A field the module places wrongly shows as a mismatch of the running ABI.
    fields = dict(_layout.RECORDS)
    fields["NFSConf"] = (("udpWriteSize", "int"),) + _layout.RECORDS["NFSConf"]
    monkeypatch.setattr(_layout, "RECORDS", fields)
    assert "NFSConf.kerberosPrincipal at 8 != 12" in _layout.mismatches()
