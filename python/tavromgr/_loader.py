"""Finding and loading the shared library."""
from __future__ import annotations

import ctypes
import logging
import os
import sys
from pathlib import Path
from typing import Any, Callable, List, Mapping, NamedTuple, Optional, Tuple, Union

ENV_LIBRARY = "TAVROMGR_LIBRARY"
POSIX_NAME = "libtavromgr.so"
WINDOWS_NAME = "TavroMgr.dll"
# Where a platform wheel carries the library: beside this file.
PACKAGE_DIR = Path(__file__).resolve().parent

PathLike = Union[str, os.PathLike[str]]

log = logging.getLogger("tavromgr")


class LibraryNotFound(OSError):
    """No candidate of the lookup could be loaded; `tried` lists each with its reason."""

    tried: List[Tuple[str, str]]

    def __init__(self, tried: List[Tuple[str, str]]) -> None:
        self.tried = tried
        lines = [f"  {name}: {reason}" for name, reason in tried]
        super().__init__(
            "the TavroMgr library could not be loaded; tried:\n" + "\n".join(lines)
            + f"\ngive its path to load_library() or in {ENV_LIBRARY}, or install the "
            "platform wheel, which carries the library")


class LoadPlan(NamedTuple):
    """What to try, in order, and which ctypes loader to use."""

    candidates: List[str]
    loader: str  # "WinDLL" (stdcall, 32-bit Windows) or "CDLL"


def process_bits() -> int:
    """32 or 64: the width of a pointer in this process."""
    return ctypes.sizeof(ctypes.c_void_p) * 8


def bundled(platform: str, package_dir: Path = PACKAGE_DIR) -> Optional[str]:
    """The library a platform wheel put beside the package, if there is one."""
    windows = platform.startswith(("win32", "cygwin"))
    path = package_dir / (WINDOWS_NAME if windows else POSIX_NAME)
    return str(path) if path.is_file() else None


def plan(explicit: Optional[PathLike] = None, *, platform: Optional[str] = None,
         bits: Optional[int] = None, environ: Optional[Mapping[str, str]] = None,
         package_dir: Path = PACKAGE_DIR) -> LoadPlan:
    """The lookup order: an explicit path; else the library the wheel carries; else
    $TAVROMGR_LIBRARY; else the usual name.

    Each of the first three is the only candidate when there is one: a wrong path is an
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
    carried = bundled(platform, package_dir)
    if carried is not None:
        return LoadPlan([carried], loader)
    if environ.get(ENV_LIBRARY):
        return LoadPlan([environ[ENV_LIBRARY]], loader)
    return LoadPlan([WINDOWS_NAME if windows else POSIX_NAME], loader)


def pe_bits(path: str) -> Optional[int]:
    """32 or 64 for a Windows DLL file, None when it cannot tell."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return None
    return pe_bits_of(head)


def pe_bits_of(head: bytes) -> Optional[int]:
    """32 or 64 from the first bytes of a Windows DLL, None when they are not one."""
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    pe = int.from_bytes(head[60:64], "little")
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    machine = int.from_bytes(head[pe + 4:pe + 6], "little")
    return {0x014C: 32, 0x8664: 64, 0xAA64: 64}.get(machine)


def load(explicit: Optional[PathLike] = None, *, platform: Optional[str] = None,
         bits: Optional[int] = None, environ: Optional[Mapping[str, str]] = None,
         loaders: Optional[Mapping[str, Callable[[str], Any]]] = None,
         package_dir: Path = PACKAGE_DIR) -> Tuple[Any, str]:
    """Loads the first candidate that loads; returns (library, name). Raises LibraryNotFound."""
    the_plan = plan(explicit, platform=platform, bits=bits, environ=environ,
                    package_dir=package_dir)
    loader = (loaders or {}).get(the_plan.loader) or getattr(ctypes, the_plan.loader)
    width = process_bits() if bits is None else bits
    tried = []
    for name in the_plan.candidates:
        try:
            library = loader(name)
            log.debug("loaded the library %s", name)
            return library, name
        except OSError as error:
            reason = str(error)
            dll_bits = pe_bits(name) if name.lower().endswith(".dll") else None
            if dll_bits is not None and dll_bits != width:
                reason = f"a {dll_bits}-bit DLL cannot load into this {width}-bit process"
            tried.append((name, reason))
    raise LibraryNotFound(tried)
