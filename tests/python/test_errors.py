"""The errors of the module: codes and names, and each thread's own code."""
from __future__ import annotations

import threading
from typing import Any, Callable

import pytest

import vekonfs
from vekonfs import rules, service


@pytest.mark.parametrize("code, name", [(0, "NO_CODE"), (0x0D00, "ERR_PARAM_INVALID"),
                                        (0x1400, "ERR_KEY_NOT_FOUND"), (0xDB00, "ERR_TABLES_INCONSISTENT"),
                                        (0x7777, "0x7777")])
def test_codes_have_names(code: int, name: str) -> None:
    assert vekonfs.code_name(code) == name


def test_every_code_the_header_defines_has_a_name_and_meaning() -> None:
    codes = {value for key, value in vekonfs.CONSTANTS.items() if key.startswith("ERR_")}
    assert set(vekonfs.ERROR_CODES) == codes
    assert all(name == vekonfs.code_name(code) and meaning for code, (name, meaning) in vekonfs.ERROR_CODES.items())


def test_each_thread_gets_the_code_of_its_own_call() -> None:
    # Two threads fail at once with different codes, many times over: each
    # reads the error state of its own call, never the other's.
    calls: dict[str, Callable[[], Any]] = {
        "ERR_PARAM_INVALID": lambda: rules.get("/etc/exports", "not/a/share"),
        "ERR_FILE_OPEN": lambda: service.get(),
    }
    seen: dict[str, set[str]] = {name: set() for name in calls}
    start = threading.Barrier(len(calls))

    def fail(name: str) -> None:
        start.wait()
        for _ in range(300):
            try:
                calls[name]()
            except vekonfs.Error as error:
                seen[name].add(error.name)

    threads = [threading.Thread(target=fail, args=(name,)) for name in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {name: {name} for name in calls}
