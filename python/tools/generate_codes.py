#!/usr/bin/env python3
"""Writes tavromgr/_codes.py from the library's table of error codes.

The library's table (src/**/error_codes.cpp) and the names its header gives the codes
(error_codes.h, `kName = number`) are the one place both live; the package carries a
generated copy, and a unit test fails when the two disagree.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path
from typing import Dict, Optional, Tuple

PACKAGE_DIR = Path(__file__).resolve().parents[1] / "tavromgr"
SOURCE_ROOT = Path(__file__).resolve().parents[2] / "src"
MODULE = PACKAGE_DIR / "_codes.py"

_ENTRY = re.compile(r'\{\s*(\d+|k\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\}')
_CONSTANT = re.compile(r"\b(k\w+)\s*=\s*(\d+)\b")


def find_table(source_root: Path = SOURCE_ROOT) -> Path:
    """The library's error-code table; exactly one must exist under src/."""
    found = sorted(source_root.glob("**/error_codes.cpp"))
    if len(found) != 1:
        raise FileNotFoundError(
            f"expected one error_codes.cpp under {source_root}, found {[str(p) for p in found]}")
    return found[0]


def parse_constants(text: str) -> Dict[str, int]:
    """Named codes, `kName = number`, as the table's header declares them."""
    return {name: int(value) for name, value in _CONSTANT.findall(text)}


def parse_table(text: str, constants: Optional[Dict[str, int]] = None) -> Dict[int, str]:
    """Code -> meaning from the C++ table's `{code, "meaning"}` entries; a code may be a
    number or a name from constants."""
    constants = constants or {}
    table: Dict[int, str] = {}
    for name, meaning in _ENTRY.findall(text):
        if not name.isdigit() and name not in constants:
            raise ValueError(f"the table names {name}, which is not declared as a number")
        code = int(name) if name.isdigit() else constants[name]
        if code in table:
            raise ValueError(f"code {code} appears twice in the table")
        table[code] = meaning.replace('\\"', '"').replace("\\\\", "\\")
    if not table:
        raise ValueError("no {code, \"meaning\"} entries found")
    return table


def code_names(table: Dict[int, str], constants: Dict[str, int]) -> Dict[int, str]:
    """Each code of the table with the one name the header gives it."""
    names: Dict[int, str] = {}
    for name, code in constants.items():
        if code in table and name.startswith("kError"):
            if code in names:
                raise ValueError(f"code {code} has two names: {names[code]} and {name}")
            names[code] = name
    unnamed = sorted(set(table) - set(names))
    if unnamed:
        raise ValueError(f"codes without a kError name in the header: {unnamed}")
    return names


def render(table: Dict[int, str], names: Dict[int, str], source: str) -> str:
    lines = [
        f"# Generated from {source} by python/tools/generate_codes.py; do not edit.",
        '"""The library\'s error codes, by the names its sources give them, and their meanings."""',
        "from __future__ import annotations",
        "",
        "import enum",
        "from typing import Dict",
        "",
        "",
        "class ErrorCode(enum.IntEnum):",
        '    """Every code the library records, named as in its sources."""',
        "",
    ]
    lines += [f"    {names[code]} = {code}" for code in sorted(table)]
    lines += ["", "", "MEANINGS: Dict[int, str] = {"]
    lines += [f"    {code}: {meaning!r}," for code, meaning in sorted(table.items())]
    lines += ["}", ""]
    return "\n".join(lines)


def read_table(source_root: Path = SOURCE_ROOT) -> Tuple[Dict[int, str], Dict[int, str], str]:
    """The library's table, the codes' names, and where the table was read (relative to the
    source tree)."""
    table_path = find_table(source_root)
    header = table_path.with_suffix(".h")
    constants = parse_constants(header.read_text(encoding="utf-8")) if header.is_file() else {}
    table = parse_table(table_path.read_text(encoding="utf-8"), constants)
    where = table_path.relative_to(source_root.parent).as_posix()
    return table, code_names(table, constants), where


def expected_module(source_root: Path = SOURCE_ROOT) -> str:
    return render(*read_table(source_root))


def main() -> int:
    MODULE.write_text(expected_module(), encoding="utf-8")
    print(f"wrote {MODULE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
