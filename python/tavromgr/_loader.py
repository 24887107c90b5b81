"""Finding and loading the shared library."""
from __future__ import annotations

import ctypes
import os
import sys
from typing import Callable, List, Mapping, NamedTuple, Optional, Union

ENV_LIBRARY = "TAVROMGR_LIBRARY"
POSIX_NAME = "libtavromgr.so"
WINDOWS_NAME = "TavroMgr.dll"

PathLike = Union[str, "os.PathLike[str]"]


class LibraryNotFound(OSError):
    """No candidate of the lookup could be loaded; `tried` lists each with its reason."""

    def __init__(self, tried: List[tuple]) -> None:
        self.tried = tried
        lines = [f"  {name}: {reason}" for name, reason in tried]
        super().__init__(
            "the TavroMgr library could not be loaded; tried:\n" + "\n".join(lines)
            + f"\ngive its path to load_library() or in {ENV_LIBRARY}")


class LoadPlan(NamedTuple):
    """What to try, in order, and which ctypes loader to use."""

    candidates: List[str]
    loader: str  # "WinDLL" (stdcall, 32-bit Windows) or "CDLL"


def process_bits() -> int:
    """32 or 64: the width of a pointer in this process."""
    return ctypes.sizeof(ctypes.c_void_p) * 8


def plan(explicit: Optional[PathLike] = None, *, platform: Optional[str] = None,
         bits: Optional[int] = None, environ: Optional[Mapping[str, str]] = None) -> LoadPlan:
    """The lookup order: an explicit path, then $TAVROMGR_LIBRARY, then the usual name.

    An explicit path or the variable is the only candidate when given: a wrong path is an
    error, not a reason to load some other copy. The usual name is left to the system's
    search: on Windows that is its safe default folders and those added with
    os.add_dll_directory(), never PATH or the current folder, where a planted DLL could wait.
    """
    platform = sys.platform if platform is None else platform
    bits = process_bits() if bits is None else bits
    environ = os.environ if environ is None else environ
    windows = platform.startswith(("win32", "cygwin"))
    # Only 32-bit Windows has a second calling convention; the exports use it there. A DLL
    # of the other width is refused by the system, and said so per candidate.
    loader = "WinDLL" if windows and bits == 32 else "CDLL"

    if explicit is not None:
        return LoadPlan([os.fspath(explicit)], loader)
    if environ.get(ENV_LIBRARY):
        return LoadPlan([environ[ENV_LIBRARY]], loader)
    return LoadPlan([WINDOWS_NAME if windows else POSIX_NAME], loader)


def _pe_bits(path: str) -> Optional[int]:
    """32 or 64 for a Windows DLL file, None when it cannot tell."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    pe = int.from_bytes(head[60:64], "little")
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    machine = int.from_bytes(head[pe + 4:pe + 6], "little")
    return {0x014C: 32, 0x8664: 64, 0xAA64: 64}.get(machine)


def load(explicit: Optional[PathLike] = None, *, platform: Optional[str] = None,
         bits: Optional[int] = None, environ: Optional[Mapping[str, str]] = None,
         loaders: Optional[Mapping[str, Callable[[str], object]]] = None) -> tuple:
    """Loads the first candidate that loads; returns (library, name). Raises LibraryNotFound."""
    the_plan = plan(explicit, platform=platform, bits=bits, environ=environ)
    loader = (loaders or {}).get(the_plan.loader) or getattr(ctypes, the_plan.loader)
    width = process_bits() if bits is None else bits
    tried = []
    for name in the_plan.candidates:
        try:
            return loader(name), name
        except OSError as error:
            reason = str(error)
            dll_bits = _pe_bits(name) if name.lower().endswith(".dll") else None
            if dll_bits is not None and dll_bits != width:
                reason = f"a {dll_bits}-bit DLL cannot load into this {width}-bit process"
            tried.append((name, reason))
    raise LibraryNotFound(tried)
