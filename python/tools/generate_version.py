#!/usr/bin/env python3
"""Writes tavromgr/_version.py from the project's version in the top CMakeLists.txt.

The project version is the one place the version lives; the package carries a generated copy
(a unit test fails when it differs), and the wheel build writes its own from CMake.

    generate_version.py [--version X.Y.Z] [--output FILE]
"""
from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path
from typing import List, Optional

TOP_LISTS = Path(__file__).resolve().parents[2] / "CMakeLists.txt"
MODULE = Path(__file__).resolve().parents[1] / "tavromgr" / "_version.py"

_PROJECT = re.compile(r"\bproject\(\s*TavroMgr\s+VERSION\s+(\d+\.\d+\.\d+)\b")


def project_version(lists: Path = TOP_LISTS) -> str:
    found = _PROJECT.findall(lists.read_text(encoding="utf-8"))
    if len(found) != 1:
        raise ValueError(f"{lists}: expected one project(TavroMgr VERSION x.y.z), found {found}")
    return str(found[0])


def render(version: str) -> str:
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise ValueError(f"not a version x.y.z: {version!r}")
    return (
        "# Generated from the project version in CMakeLists.txt by\n"
        "# python/tools/generate_version.py; do not edit.\n"
        '"""The package\'s version, which is the library\'s project version."""\n'
        "__version__ = " + repr(version) + "\n")


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--version", help="the version (default: read from CMakeLists.txt)")
    parser.add_argument("--output", type=Path, default=MODULE)
    args = parser.parse_args(argv)
    args.output.write_text(render(args.version or project_version()), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
