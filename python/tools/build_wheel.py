#!/usr/bin/env python3
"""Builds one wheel of the package, offline, with setuptools and wheel as installed.

    build_wheel.py --version X.Y.Z --out DIR --work DIR [--library FILE --plat TAG]

With a library and a platform tag (linux_x86_64, win32, win_amd64) it writes the platform
wheel that carries the library beside the package; without them, the pure wheel for users
who bring their own library. The package tree is staged first (the version written from
the one given, the project's licence beside it), so the source tree stays clean.
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import List, Optional

PACKAGE_TREE = Path(__file__).resolve().parents[1]
LICENSE = PACKAGE_TREE.parent / "LICENSE"
sys.path.insert(0, str(Path(__file__).resolve().parent))
import generate_version  # noqa: E402

REPRODUCIBLE_TIME = 315532800
LIBRARY_NAMES = {"win": "TavroMgr.dll", "linux": "libtavromgr.so"}


def library_name(plat: str) -> str:
    for prefix, name in LIBRARY_NAMES.items():
        if plat.startswith(prefix):
            return name
    raise ValueError(f"no library name for the platform tag {plat}")


def wheel_name(version: str, plat: Optional[str]) -> str:
    return f"tavromgr-{version}-py3-none-{plat or 'any'}.whl"


def stage(work: Path, version: str, library: Optional[Path], plat: Optional[str]) -> Path:
    tree = work / f"stage-{plat or 'any'}"
    if tree.exists():
        shutil.rmtree(tree)
    shutil.copytree(PACKAGE_TREE / "tavromgr", tree / "tavromgr",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
    for name in ("pyproject.toml", "README.md"):
        shutil.copy2(PACKAGE_TREE / name, tree / name)
    shutil.copy2(LICENSE, tree / "LICENSE")
    (tree / "tavromgr" / "_version.py").write_text(generate_version.render(version),
                                                   encoding="utf-8")
    if library is not None and plat is not None:
        shutil.copyfile(library, tree / "tavromgr" / library_name(plat))
    return tree


def build(version: str, out: Path, work: Path, library: Optional[Path] = None,
          plat: Optional[str] = None) -> Path:
    if (library is None) != (plat is None):
        raise ValueError("give both --library and --plat, or neither")
    tree = stage(work, version, library, plat)
    out.mkdir(parents=True, exist_ok=True)
    target = out / wheel_name(version, plat)
    target.unlink(missing_ok=True)
    command = [sys.executable, "-c", "from setuptools import setup; setup()", "-q",
               "bdist_wheel", "--python-tag", "py3", "-b", str(work / f"bdist-{plat or 'any'}"),
               "-d", str(out)]
    if plat is not None:
        command += ["--plat-name", plat]
    # Nothing of the user's configuration or of the network takes part.
    env = dict(os.environ, PIP_NO_INDEX="1", PYTHONDONTWRITEBYTECODE="1")
    # One fixed time in the archive (1980, the first a zip file can hold), whatever the caller's
    # SOURCE_DATE_EPOCH: a release's first build and its check build differ in that setting
    # and must still give the same wheel.
    env["SOURCE_DATE_EPOCH"] = str(REPRODUCIBLE_TIME)
    env.pop("PYTHONPATH", None)
    done = subprocess.run(command, cwd=tree, env=env, text=True, capture_output=True)
    if done.returncode != 0 or not target.is_file():
        raise RuntimeError(f"building {target.name} failed:\n{done.stdout}{done.stderr}")
    return target


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--library", type=Path)
    parser.add_argument("--plat")
    args = parser.parse_args(argv)
    try:
        wheel = build(args.version, args.out, args.work, args.library, args.plat)
    except (RuntimeError, ValueError, OSError) as error:
        print(f"build_wheel: {error}", file=sys.stderr)
        return 1
    print(f"wrote {wheel}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
