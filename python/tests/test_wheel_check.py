"""The wheel check: a wheel passes only with the library its tag needs, for that machine."""
from __future__ import annotations

import base64
import hashlib
import sys
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import check_wheel  # noqa: E402


def pe(machine: int) -> bytes:
    head = bytearray(512)
    head[0:2] = b"MZ"
    head[60:64] = (128).to_bytes(4, "little")
    head[128:132] = b"PE\0\0"
    head[132:134] = machine.to_bytes(2, "little")
    return bytes(head)


def elf(machine: int) -> bytes:
    head = bytearray(64)
    head[0:4], head[4], head[5] = b"\x7fELF", 2, 1
    head[18:20] = machine.to_bytes(2, "little")
    return bytes(head)


def make_wheel(folder: Path, tag: str, members: dict, wheel_tag: str = "",
               version: str = "1.1.0") -> Path:
    path = folder / f"tavromgr-{version}-py3-none-{tag}.whl"
    info = f"tavromgr-{version}.dist-info"
    record = []
    with zipfile.ZipFile(path, "w") as archive:
        for name, content in members.items():
            archive.writestr(name, content)
            digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=")
            record.append(f"{name},sha256={digest.decode()},{len(content)}")
        archive.writestr(f"{info}/WHEEL", f"Wheel-Version: 1.0\nTag: py3-none-{wheel_tag or tag}\n")
        archive.writestr(f"{info}/METADATA", f"Name: tavromgr\nVersion: {version}\n")
        archive.writestr(f"{info}/RECORD", "\n".join(record) + "\n")
    return path


DLL = "tavromgr/TavroMgr.dll"
SO = "tavromgr/libtavromgr.so"


@pytest.mark.parametrize("tag, members, wheel_tag, wrong", [
    ("win32", {DLL: pe(0x014C)}, "", None),
    ("win_amd64", {DLL: pe(0x8664)}, "", None),
    ("linux_x86_64", {SO: elf(62)}, "", None),
    ("any", {"tavromgr/__init__.py": b""}, "", None),
    ("win32", {DLL: pe(0x8664)}, "", "not the win32 machine"),      # the x64 DLL
    ("win_amd64", {DLL: pe(0x014C)}, "", "not the win_amd64 machine"),
    ("win32", {SO: elf(62)}, "", "not tavromgr/TavroMgr.dll"),
    ("win32", {DLL: pe(0x014C), SO: elf(62)}, "", "not tavromgr/TavroMgr.dll"),
    ("win32", {}, "", "no library"),
    ("any", {DLL: pe(0x014C)}, "", "a pure wheel carries"),
    ("win32", {DLL: pe(0x014C)}, "win_amd64", "WHEEL file"),
])
def test_the_check(tmp_path, tag, members, wheel_tag, wrong):
    wheel = make_wheel(tmp_path, tag, members, wheel_tag)
    found = check_wheel.problems(wheel, "1.1.0", tag)
    if wrong is None:
        assert found == []
    else:
        assert any(wrong in line for line in found), found


def test_a_wheel_of_another_version_or_tag_is_refused(tmp_path):
    wheel = make_wheel(tmp_path, "win32", {DLL: pe(0x014C)}, version="1.0.9")
    assert check_wheel.problems(wheel, "1.1.0", "win_amd64") == [
        "version 1.0.9, not 1.1.0", "tag win32, not win_amd64"]
    assert check_wheel.main([str(tmp_path / "missing.whl")]) == 1


def test_two_builds_give_the_same_wheel(tmp_path, monkeypatch):
    import build_wheel
    # A release builds once without SOURCE_DATE_EPOCH and checks itself with the commit's.
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    first = build_wheel.build("1.1.0", tmp_path / "a", tmp_path / "work-a")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1796000000")
    second = build_wheel.build("1.1.0", tmp_path / "b", tmp_path / "work-b")
    assert first.read_bytes() == second.read_bytes()
    assert check_wheel.problems(first, "1.1.0", "any") == []
