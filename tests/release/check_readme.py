# SPDX-License-Identifier: BSD-2-Clause
"""Checks README-Windows.txt as the archive's reader meets it: its listing of the archive is
exactly what the archive holds, every file or folder it names exists in the archive (or, for
the PDBs, in the debug archive), every section it sends the reader to exists, and it covers
what an adopter needs first (table REQUIRED).

usage: check_readme.py ARCHIVE.zip DEBUG_ARCHIVE.zip"""

import re
import sys
import zipfile
from pathlib import PurePosixPath

# What the guide must tell, by a phrase that shows it does.
REQUIRED = [
    ("the Microsoft compile line",
     r"cl /I x64\\include example\\list_tokens\.c x64\\lib\\TavroMgr\.lib"),
    ("the Microsoft 32-bit compile line", r"cl /I x86\\include .* x86\\lib\\TavroMgr\.lib"),
    ("the MinGW 64-bit line", r"x86_64-w64-mingw32-gcc .*x64/lib/libTavroMgr\.dll\.a"),
    ("the MinGW 32-bit line", r"i686-w64-mingw32-gcc .*x86/lib/libTavroMgr\.dll\.a"),
    ("where the DLL goes", r"beside your program"),
    ("the minimum Windows version", r"Windows Vista \(6\.0\)"),
    ("checking a checksum with certutil", r"certutil -hashfile"),
    ("checking a checksum in PowerShell", r"Get-FileHash"),
    ("checking a signature in PowerShell", r"Get-AuthenticodeSignature"),
    ("checking a signature with signtool", r"signtool verify"),
    ("the first codes", r"TavroFindAll returns 1"),
    ("the kit's guide", r"kit/windows-kit\.md"),
    ("the debug archive", r"TavroMgr-[0-9.]+-windows-debug\.zip"),
]

PATH = re.compile(
    r"(?<![\w.%-])((?:x86|x64|kit|example|python|doc)(?:[/\\][\w.+-]+)*[/\\]?"
    r"|README-Windows\.txt|LICENSE|CHANGELOG\.md|BUILDINFO\.txt|SHA256SUMS)(?![\w-])")


def names(zip_path: str) -> tuple[str, set[str], set[str]]:
    """The archive's top folder, its files and its folders (relative to the top)."""
    with zipfile.ZipFile(zip_path) as z:
        entries = [n for n in z.namelist() if not n.endswith("/")]
    tops = {n.split("/", 1)[0] for n in entries}
    if len(tops) != 1:
        raise SystemExit(f"{zip_path}: not one top folder but {sorted(tops)}")
    [top] = tops
    files = {n.split("/", 1)[1] for n in entries}
    folders = {str(p) for f in files for p in PurePosixPath(f).parents if str(p) != "."}
    return top, files, folders


def main() -> int:
    archive, debug_archive = sys.argv[1:3]
    top, files, folders = names(archive)
    _, debug_files, debug_folders = names(debug_archive)
    with zipfile.ZipFile(archive) as z:
        text = z.read(f"{top}/README-Windows.txt").decode("utf-8")
    failures = []

    # The listing: the indented lines after "The archive holds:" up to the first blank one.
    lines = text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.strip() == "The archive holds:"), None)
    listed = []
    if start is None:
        failures.append("no listing of the archive")
    else:
        i = start + 1
        while i < len(lines) and not lines[i].strip():
            i += 1
        while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
            listed.append(lines[i].split()[0])
            i += 1
    if missing := sorted(set(listed) - files):
        failures.append(f"listed, not in the archive: {missing}")
    if unlisted := sorted(files - set(listed)):
        failures.append(f"in the archive, not listed: {unlisted}")

    # Every file or folder named anywhere.
    for name in sorted(set(PATH.findall(text))):
        path = name.replace("\\", "/").rstrip("/.")
        if path not in files | folders | debug_files | debug_folders:
            failures.append(f"names {name}, which neither archive holds")
    debug_name = debug_archive.rsplit("/", 1)[-1]
    for zip_name in set(re.findall(r"TavroMgr-\S+?-windows-debug\.zip", text)):
        if zip_name != debug_name:
            failures.append(f"names {zip_name}, but the debug archive is {debug_name}")

    # Every section the reader is sent to.
    headings = {lines[i].strip() for i in range(len(lines) - 1)
                if lines[i].strip() and re.fullmatch(r"[-=]{3,}", lines[i + 1].strip())}
    titles = {re.sub(r"^\d+\.\s*", "", h) for h in headings}
    flat = re.sub(r"\s+", " ", text)
    for target in sorted(set(re.findall(r'see "([^"]+)"', flat))):
        if target not in titles:
            failures.append(f'sends the reader to "{target}", which is no section of it')

    for what, pattern in REQUIRED:
        if not re.search(pattern, text):
            failures.append(f"does not give {what}")

    for failure in failures:
        print(f"FAILED README-Windows.txt {failure}", file=sys.stderr)
    if not failures:
        print(f"README-Windows.txt: {len(listed)} files listed, all there; references hold")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
