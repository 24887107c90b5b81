"""Which library file is looked for, and with which ctypes loader, per platform and bitness."""
from __future__ import annotations

import ctypes
import sys

import pytest

from tavromgr import LibraryNotFound, _loader


@pytest.mark.parametrize("platform, bits, loader, candidates", [
    ("linux", 64, "CDLL", ["libtavromgr.so"]),
    ("linux", 32, "CDLL", ["libtavromgr.so"]),
    ("win32", 32, "WinDLL", ["TavroMgr.dll"]),   # the exports are stdcall there
    ("win32", 64, "CDLL", ["TavroMgr.dll"]),     # one calling convention on 64-bit
    ("cygwin", 32, "WinDLL", ["TavroMgr.dll"]),
])
def test_usual_names_and_loader(platform, bits, loader, candidates):
    plan = _loader.plan(platform=platform, bits=bits, environ={})
    assert plan == _loader.LoadPlan(candidates, loader)


@pytest.mark.parametrize("platform, bits, loader", [("linux", 64, "CDLL"),
                                                    ("win32", 32, "WinDLL")])
def test_explicit_path_beats_the_variable_and_is_the_only_candidate(platform, bits, loader):
    environ = {"TAVROMGR_LIBRARY": "/from/env/libtavromgr.so"}
    plan = _loader.plan("/given/lib.so", platform=platform, bits=bits, environ=environ)
    assert plan == _loader.LoadPlan(["/given/lib.so"], loader)
    plan = _loader.plan(platform=platform, bits=bits, environ=environ)
    assert plan == _loader.LoadPlan(["/from/env/libtavromgr.so"], loader)


def test_an_empty_variable_counts_as_unset():
    plan = _loader.plan(platform="linux", bits=64, environ={"TAVROMGR_LIBRARY": ""})
    assert plan.candidates == ["libtavromgr.so"]


class Recorder:
    """Stands in for ctypes.CDLL / WinDLL: records names, loads only `loadable`."""

    def __init__(self, kind, loadable=()):
        self.kind, self.loadable, self.asked = kind, set(loadable), []

    def __call__(self, name):
        self.asked.append(name)
        if name not in self.loadable:
            raise OSError(f"cannot load {name}")
        return (self.kind, name)


def test_defaults_come_from_the_running_process(monkeypatch):
    # A 32-bit Windows process, as far as the loader can tell.
    monkeypatch.setattr(sys, "platform", "win32")
    monkeypatch.setattr(_loader, "process_bits", lambda: 32)
    monkeypatch.delenv("TAVROMGR_LIBRARY", raising=False)
    win = Recorder("WinDLL", {"TavroMgr.dll"})
    monkeypatch.setattr(ctypes, "WinDLL", win, raising=False)
    monkeypatch.setattr(ctypes, "CDLL", Recorder("CDLL"))
    assert _loader.load() == (("WinDLL", "TavroMgr.dll"), "TavroMgr.dll")
    assert win.asked == ["TavroMgr.dll"]

    monkeypatch.setattr(sys, "platform", "linux")
    monkeypatch.setattr(_loader, "process_bits", lambda: 64)
    cdll = Recorder("CDLL", {"libtavromgr.so"})
    monkeypatch.setattr(ctypes, "CDLL", cdll)
    assert _loader.load() == (("CDLL", "libtavromgr.so"), "libtavromgr.so")


def test_a_library_that_does_not_load_is_reported():
    with pytest.raises(LibraryNotFound) as caught:
        _loader.load("/missing/libtavromgr.so", platform="linux", bits=64,
                     loaders={"CDLL": Recorder("CDLL")})
    assert caught.value.tried == [("/missing/libtavromgr.so", "cannot load /missing/libtavromgr.so")]
    assert "TAVROMGR_LIBRARY" in str(caught.value)


def test_a_dll_of_the_other_width_is_named_as_such(tmp_path):
    dll = tmp_path / "TavroMgr.dll"
    header = bytearray(512)
    header[0:2] = b"MZ"
    header[60:64] = (128).to_bytes(4, "little")
    header[128:132] = b"PE\0\0"
    header[132:134] = (0x014C).to_bytes(2, "little")  # i386
    dll.write_bytes(bytes(header))
    with pytest.raises(LibraryNotFound) as caught:
        _loader.load(str(dll), platform="win32", bits=64, loaders={"CDLL": Recorder("CDLL")})
    assert caught.value.tried == [(str(dll), "a 32-bit DLL cannot load into this 64-bit process")]


def test_module_functions_share_one_library_loaded_on_first_use(monkeypatch):
    import tavromgr

    made = []

    class Stub:
        def __init__(self, path):
            made.append(path)

        def find_all(self):
            return ["every token"]

        def find(self, app_id):
            return [app_id]

    monkeypatch.setattr(tavromgr, "Library", Stub)
    monkeypatch.setattr(tavromgr, "_default", None)
    assert tavromgr.find_all() == ["every token"]
    assert tavromgr.find("door") == ["door"]
    assert made == [None]  # loaded once, by the lookup
    tavromgr.load_library("/opt/tavromgr/lib/libtavromgr.so")
    assert tavromgr.find_all() == ["every token"]
    assert made == [None, "/opt/tavromgr/lib/libtavromgr.so"]


@pytest.mark.parametrize("platform, bits, name, loader", [
    ("linux", 64, "libtavromgr.so", "CDLL"),
    ("win32", 32, "TavroMgr.dll", "WinDLL"),
    ("win32", 64, "TavroMgr.dll", "CDLL"),
])
def test_the_wheels_own_library_comes_before_the_variable(tmp_path, platform, bits, name,
                                                          loader):
    carried = tmp_path / name
    carried.write_bytes(b"")
    environ = {"TAVROMGR_LIBRARY": "/from/env/lib"}
    plan = _loader.plan(platform=platform, bits=bits, environ=environ, package_dir=tmp_path)
    assert plan == _loader.LoadPlan([str(carried)], loader)
    # An explicit path is the program's own choice, and still wins.
    plan = _loader.plan("/given/lib", platform=platform, bits=bits, environ=environ,
                        package_dir=tmp_path)
    assert plan.candidates == ["/given/lib"]
    # Without a carried library, the variable as before.
    carried.unlink()
    plan = _loader.plan(platform=platform, bits=bits, environ=environ, package_dir=tmp_path)
    assert plan.candidates == ["/from/env/lib"]


def test_the_source_tree_carries_no_library():
    assert _loader.bundled(sys.platform) is None
