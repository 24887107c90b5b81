#!/usr/bin/env python3
"""Checks a wheel of the package from its listing: the tag in its name and in its WHEEL
file, the version, and that it carries exactly the library its tag needs, built for that
machine (a pure wheel carries none), with the RECORD's hash.

    check_wheel.py WHEEL [--version X.Y.Z] [--tag TAG]
"""
from __future__ import annotations

import argparse
import base64
import hashlib
import re
import sys
import zipfile
from pathlib import Path
from typing import List, Optional

LIBRARIES = {"tavromgr/TavroMgr.dll", "tavromgr/libtavromgr.so"}
# What the library inside must be built for, by tag: (format, machine).
MACHINES = {
    "win32": ("pe", 0x014C),
    "win_amd64": ("pe", 0x8664),
    "linux_x86_64": ("elf", 62),
    "linux_i686": ("elf", 3),
    "linux_aarch64": ("elf", 183),
}
_NAME = re.compile(r"tavromgr-(?P<version>[^-]+)-py3-none-(?P<tag>\w+)\.whl")


def machine_of(head: bytes) -> Optional[tuple]:
    """("pe" or "elf", machine number) from a binary's first bytes."""
    if head[:4] == b"\x7fELF" and len(head) >= 20:
        order = "little" if head[5] == 1 else "big"
        return ("elf", int.from_bytes(head[18:20], order))
    if head[:2] == b"MZ" and len(head) >= 64:
        pe = int.from_bytes(head[60:64], "little")
        if head[pe:pe + 4] == b"PE\0\0":
            return ("pe", int.from_bytes(head[pe + 4:pe + 6], "little"))
    return None


def problems(wheel: Path, version: Optional[str] = None, tag: Optional[str] = None) -> List[str]:
    found = _NAME.fullmatch(wheel.name)
    if not found:
        return [f"{wheel.name}: not a name tavromgr-VERSION-py3-none-TAG.whl"]
    wrong = []
    if version is not None and found["version"] != version:
        wrong.append(f"version {found['version']}, not {version}")
    if tag is not None and found["tag"] != tag:
        wrong.append(f"tag {found['tag']}, not {tag}")
    tag = found["tag"]
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
        info = f"tavromgr-{found['version']}.dist-info"
        wheel_file = archive.read(f"{info}/WHEEL").decode() if f"{info}/WHEEL" in names else ""
        if f"Tag: py3-none-{tag}" not in wheel_file.splitlines():
            wrong.append(f"its WHEEL file does not give the tag py3-none-{tag}")
        metadata = archive.read(f"{info}/METADATA").decode() if f"{info}/METADATA" in names else ""
        if f"Version: {found['version']}" not in metadata.splitlines():
            wrong.append("its METADATA gives another version")
        record = archive.read(f"{info}/RECORD").decode() if f"{info}/RECORD" in names else ""
        carried = names & LIBRARIES
        if tag == "any":
            if carried:
                wrong.append(f"a pure wheel carries {sorted(carried)}")
            return wrong
        expected = "tavromgr/TavroMgr.dll" if tag.startswith("win") else "tavromgr/libtavromgr.so"
        if carried != {expected}:
            wrong.append(f"carries {sorted(carried) or 'no library'}, not {expected}")
            return wrong
        content = archive.read(expected)
        if MACHINES.get(tag) != machine_of(content[:4096]):
            wrong.append(f"{expected} is built for {machine_of(content[:4096])}, not the "
                         f"{tag} machine {MACHINES.get(tag)}")
        digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=")
        if f"{expected},sha256={digest.decode()},{len(content)}" not in record.splitlines():
            wrong.append(f"RECORD does not list {expected} with its hash and size")
    return wrong


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("wheel", type=Path)
    parser.add_argument("--version")
    parser.add_argument("--tag")
    args = parser.parse_args(argv)
    if not args.wheel.is_file():
        print(f"check_wheel: {args.wheel} does not exist: build the python-wheel target",
              file=sys.stderr)
        return 1
    wrong = problems(args.wheel, args.version, args.tag)
    for line in wrong:
        print(f"check_wheel: {args.wheel.name}: {line}", file=sys.stderr)
    if not wrong:
        with zipfile.ZipFile(args.wheel) as archive:
            print("\n".join(sorted(archive.namelist())))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
