# SPDX-License-Identifier: BSD-2-Clause
"""Checks every DLL and program in the Windows release archive against what the release
promises, one table row per property: machine, DllCharacteristics, system imports only, the
version resource's strings, the oldest Windows version in the headers, no debug sections,
stack canaries, and a CodeView record naming a PDB that the debug archive holds with the same
identity. Every PE file of the archive must match a row of FILES, and every row must match.

usage: check_pe_files.py ARCHIVE.zip DEBUG_ARCHIVE.zip VERSION"""

import fnmatch
import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import TypedDict

READOBJ = "llvm-readobj"
PDBUTIL = "llvm-pdbutil"

# Where each shipped file lies (under x86/ or x64/ and kit/x86/ or kit/x64/), and the start of
# its description; the description ends in the width.
FILES = [
    ("{arch}/bin/TavroMgr.dll", "TavroMgr token library"),
    ("{arch}/bin/tavro.exe", "TavroMgr command-line tool"),
    ("kit/{arch}/hidvq.dll", "TavroMgr virtual-token kit: HID library stand-in"),
    ("kit/{arch}/SetupApiVq.dll", "TavroMgr virtual-token kit: device setup library stand-in"),
    ("kit/{arch}/tavro-vtoken.exe", "TavroMgr virtual-token server"),
    ("kit/{arch}/tavro-vtoken-probe.exe", "TavroMgr virtual-token kit: probe"),
]

# What differs between the widths.
class Width(TypedDict):
    machine: str
    flags: set[str]
    not_flags: set[str]


WIDTHS: dict[str, Width] = {
    "x86": {
        "machine": "IMAGE_FILE_MACHINE_I386",
        "flags": {"DYNAMIC_BASE", "NX_COMPAT", "NO_SEH"},
        "not_flags": set(),
    },
    "x64": {
        "machine": "IMAGE_FILE_MACHINE_AMD64",
        "flags": {"DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"},
        "not_flags": {"NO_SEH"},
    },
}

SYSTEM_DLLS = {"KERNEL32.DLL", "ADVAPI32.DLL", "MSVCRT.DLL"}
OLDEST_WINDOWS = (6, 0)
COPYRIGHT = "Copyright (c) The TavroMgr authors"


def run(*args: str) -> str:
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def version_strings(data: bytes) -> dict[str, str]:
    """The StringFileInfo values of the version resource: key, NULs to a 4-byte boundary,
    value, NUL; all UTF-16LE."""
    found = {}
    for key in ("FileDescription", "FileVersion", "ProductVersion", "ProductName",
                "CompanyName", "LegalCopyright", "OriginalFilename"):
        encoded = key.encode("utf-16le") + b"\0\0"
        at = data.find(encoded)
        if at < 0:
            continue
        at += len(encoded)
        while data[at:at + 2] == b"\0\0":
            at += 2
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        found[key] = data[at:end].decode("utf-16le")
    return found


def pdb_identity(path: Path) -> tuple[str, int]:
    summary = run(PDBUTIL, "dump", "-summary", str(path))
    guid = re.search(r"GUID: \{([0-9A-F-]+)\}", summary)
    age = re.search(r"Age: (\d+)", summary)
    if not guid or not age:
        raise RuntimeError(f"{path.name}: no GUID or age in its summary")
    return guid.group(1), int(age.group(1))


def guid_from_bytes(text: str) -> str:
    """The PE's GUID bytes (as readobj lists them) in the PDB's written form."""
    b = [int(x, 16) for x in text.split()]

    def hexes(part: list[int]) -> str:
        return "".join(f"{x:02X}" for x in part)

    # The first three fields are little-endian numbers, the rest bytes in order.
    return (f"{hexes(b[3::-1])}-{hexes(b[5:3:-1])}-{hexes(b[7:5:-1])}-"
            f"{hexes(b[8:10])}-{hexes(b[10:16])}")


def check_file(path: Path, arch: str, description: str, version: str,
               debug_root: Path, relative: str) -> list[str]:
    problems = []
    width = WIDTHS[arch]
    headers = run(READOBJ, "--file-headers", str(path))
    if f"Machine: {width['machine']}" not in headers:
        problems.append(f"machine is not {width['machine']}")
    flags = set(re.findall(r"IMAGE_DLL_CHARACTERISTICS_(\w+)", headers))
    if missing := width["flags"] - flags:
        problems.append(f"DllCharacteristics lack {sorted(missing)}")
    if unwanted := width["not_flags"] & flags:
        problems.append(f"DllCharacteristics carry {sorted(unwanted)}")
    for field in ("OperatingSystem", "Subsystem"):
        major = re.search(rf"Major{field}Version: (\d+)", headers)
        minor = re.search(rf"Minor{field}Version: (\d+)", headers)
        got = (int(major.group(1)), int(minor.group(1))) if major and minor else None
        if got != OLDEST_WINDOWS:
            problems.append(f"{field} version {got}, expected {OLDEST_WINDOWS}")

    sections = run(READOBJ, "--sections", str(path))
    long_names = re.findall(r"Name: (/\d+|\.debug\w*)", sections)
    if long_names:
        problems.append(f"carries debug sections {long_names}")

    imports = run(READOBJ, "--coff-imports", str(path))
    imported = {name.upper() for name in re.findall(r"Name: (\S+\.dll)", imports, re.I)}
    if not imported:
        problems.append("imports nothing, which no real file of ours does")
    if foreign := imported - SYSTEM_DLLS:
        problems.append(f"imports non-system DLLs {sorted(foreign)}")

    strings = version_strings(path.read_bytes())
    expected = {
        "FileDescription": f"{description} ({arch})",
        "FileVersion": f"{version}.0",
        "ProductVersion": f"{version}.0",
        "ProductName": "TavroMgr",
        "LegalCopyright": COPYRIGHT,
        "OriginalFilename": path.name,
    }
    for key, value in expected.items():
        if strings.get(key) != value:
            problems.append(f"version resource {key} is {strings.get(key)!r}, expected {value!r}")

    debug = run(READOBJ, "--coff-debug-directory", str(path))
    pdb_name = re.search(r"PDBFileName: (\S+)", debug)
    guid = re.search(r"PDBGUID: \(([0-9A-F ]+)\)", debug)
    age = re.search(r"PDBAge: (\d+)", debug)
    wanted_pdb = path.with_suffix(".pdb").name
    if not pdb_name or not guid or not age:
        problems.append("no CodeView record in the debug directory")
    elif pdb_name.group(1) != wanted_pdb:
        problems.append(f"CodeView record names {pdb_name.group(1)}, expected {wanted_pdb}")
    else:
        pdb = debug_root / Path(relative).with_suffix(".pdb")
        if not pdb.is_file():
            problems.append(f"the debug archive has no {pdb.relative_to(debug_root)}")
        else:
            identity = (guid_from_bytes(guid.group(1)), int(age.group(1)))
            if pdb_identity(pdb) != identity:
                problems.append(f"{pdb.name} is not the PDB this file was linked with")
            publics = run(PDBUTIL, "dump", "-publics", str(pdb))
            if "stack_chk_fail" not in publics:
                problems.append("no stack protector: __stack_chk_fail is not linked in")
    return problems


def main() -> int:
    archive, debug_archive, version = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        root = Path(work) / "release"
        debug_root = Path(work) / "debug"
        for zip_path, where in ((archive, root), (debug_archive, debug_root)):
            with zipfile.ZipFile(zip_path) as z:
                z.extractall(where)
        [top] = list(root.iterdir())
        [debug_top] = list(debug_root.iterdir())
        shipped = sorted(p for p in top.rglob("*") if p.suffix.lower() in (".dll", ".exe"))
        expected = {pattern.format(arch=arch): (arch, description)
                    for arch in WIDTHS for pattern, description in FILES}
        failures = []
        seen = set()
        for path in shipped:
            relative = path.relative_to(top).as_posix()
            match = [key for key in expected if fnmatch.fnmatch(relative, key)]
            if not match:
                failures.append(f"{relative}: a PE file no row of the table covers")
                continue
            seen.add(match[0])
            arch, description = expected[match[0]]
            for problem in check_file(path, arch, description, version, debug_top, relative):
                failures.append(f"{relative}: {problem}")
            print(f"checked {relative}")
        for missing in sorted(set(expected) - seen):
            failures.append(f"{missing}: not in the archive")
    for failure in failures:
        print(f"FAILED {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
