"""The package's code meanings are the library's table, generated."""
from __future__ import annotations

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import generate_codes  # noqa: E402

from tavromgr import ErrorCode, _codes, meaning  # noqa: E402


def test_generated_module_matches_the_library_table():
    expected = generate_codes.expected_module()
    actual = generate_codes.MODULE.read_text(encoding="utf-8")
    assert actual == expected, (
        "tavromgr/_codes.py differs from the library's table of error codes: "
        "run python/tools/generate_codes.py")


def test_meanings_come_from_the_table():
    table, names, _ = generate_codes.read_table()
    assert _codes.MEANINGS == table
    assert meaning(505) == table[505]
    assert meaning(9999) == "unknown error code 9999"


def test_every_code_has_the_name_the_library_gives_it():
    table, names, _ = generate_codes.read_table()
    assert {code.value: code.name for code in _codes.ErrorCode} == names
    assert names.keys() == table.keys()
    assert ErrorCode.kErrorStatus8050 == 505 and ErrorCode.kErrorExchangeLock == 108


def test_a_code_without_a_name_is_refused():
    with pytest.raises(ValueError, match=r"\[7\]"):
        generate_codes.code_names({2: "a", 7: "b"}, {"kErrorA": 2})


def test_the_version_is_the_projects():
    import generate_version
    import tavromgr
    version = generate_version.project_version()
    assert tavromgr.__version__ == version
    assert generate_version.MODULE.read_text(encoding="utf-8") == generate_version.render(version)


@pytest.mark.parametrize("text, message", [
    ('{2, "a"}, {2, "b"}', "twice"),
    ("no entries here", "no {code"),
])
def test_parser_refuses_a_table_it_cannot_trust(text, message):
    with pytest.raises(ValueError, match=message):
        generate_codes.parse_table(text)


def test_parser_reads_escaped_quotes():
    assert generate_codes.parse_table(r'{7, "the \"x\" field"}') == {7: 'the "x" field'}


def test_parser_resolves_named_codes():
    constants = generate_codes.parse_constants("enum E { kErrorA = 2,\n  kErrorB = 505, };")
    assert generate_codes.parse_table('{kErrorA, "a"}, {kErrorB, "b"}, {20, "c"}', constants) == {
        2: "a", 505: "b", 20: "c"}
    with pytest.raises(ValueError, match="kErrorC"):
        generate_codes.parse_table('{kErrorC, "c"}', constants)
