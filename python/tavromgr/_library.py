"""Library: one loaded TavroMgr library, its calls, its error record and its discoveries."""
from __future__ import annotations

import ctypes
import logging
import threading
import weakref
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import _binding, _loader, _session
from ._binding import BY_NAME, DIRECT
from ._convert import Text, text
from ._errors import NoAccess, TavroError, Unsupported, make_error
from ._record import GetErrorsReader, RecordReader, RefusalReader

MAX_HANDLES = 32
APP_ID_SIZE = 32

log = logging.getLogger("tavromgr")

# One lock for every Library: the error record belongs to the process, not to a Library.
_lock = threading.RLock()


class _Shared:
    """What every Library object of one loaded library file shares: the tokens it has open.

    Two Library objects of the same file are one library in the process (one device table,
    one error record), so a discovery through either spends the Tokens of both."""

    def __init__(self) -> None:
        self.live: Dict[int, "_session.Token"] = {}  # handle -> the Token that holds it


# By the system's handle of the loaded file (ctypes never unloads one, and loading the same
# file again gives the same handle); a stand-in without one, by the object while it lives.
_shared_by_handle: Dict[int, _Shared] = {}
_shared_by_object: "weakref.WeakKeyDictionary[Any, _Shared]" = weakref.WeakKeyDictionary()


def _shared_of(dll: Any) -> _Shared:
    handle = getattr(dll, "_handle", None)
    if isinstance(handle, int) and handle:
        return _shared_by_handle.setdefault(handle, _Shared())
    return _shared_by_object.setdefault(dll, _Shared())


def version_text(number: int) -> str:
    return f"{number >> 16}.{(number >> 8) & 0xFF}.{number & 0xFF}"


class Library:
    """One loaded TavroMgr library and the functions it exports.

    path: an explicit library file; else the library the wheel carries; else
    $TAVROMGR_LIBRARY; else the system's usual name. Calls from several threads take turns.
    """

    path: str

    def __init__(self, path: Optional[_loader.PathLike] = None, *, dll: Any = None) -> None:
        if dll is None:
            dll, self.path = _loader.load(path)
        else:
            self.path = str(getattr(dll, "_name", "<given>"))
        self._dll = dll
        self._fn = _binding.declare(dll)
        with _lock:
            self._shared = _shared_of(dll)
            reader: RecordReader
            if "TavroGetErrors" in self._fn:
                reader = GetErrorsReader(self._fn["TavroGetErrors"])
            else:
                reader = RefusalReader(self._fn)
            self._reader = reader
        log.debug("loaded %s (version %s)", self.path, self.version)

    def __repr__(self) -> str:
        return f"<tavromgr.Library {self.path!r}>"

    # --- what the library offers ---------------------------------------------------------

    def has(self, name: str) -> bool:
        """Whether the library exports `name` (the twenty always; the five beyond them
        from version 1.1.0)."""
        return name in self._fn

    @property
    def version(self) -> Optional[str]:
        """The loaded library's version "major.minor.patch" (TavroVersion), or None for a
        library built before it had one."""
        if "TavroVersion" not in self._fn:
            return None
        return version_text(int(self._fn["TavroVersion"]()))

    @property
    def reads_whole_stack(self) -> bool:
        """False when this library's error record cannot be read whole: a TavroError then
        holds only the oldest code."""
        return self._reader.whole

    def _need(self, name: str) -> Any:
        if name not in self._fn:
            raise Unsupported(name, f"version {self.version or 'before 1.1.0'}")
        return self._fn[name]

    # --- calls -----------------------------------------------------------------------------

    def invoke(self, name: str, *args: Any) -> Tuple[int, Tuple[int, ...]]:
        """Calls one export: (its result, the codes it recorded; () when it succeeded)."""
        signature = BY_NAME[name]
        function = self._need(name)
        with _lock:
            before = self._reader.before()
            result = int(function(*args))
            stack = () if result == 0 else self._reader.after(before, result,
                                                              signature.convention == DIRECT)
        if log.isEnabledFor(logging.DEBUG):
            log.debug("%s(%s) -> %d%s", name, _shown(signature, args), result,
                      f", error record {' '.join(map(str, stack))}" if result else "")
        return result, stack

    def call(self, name: str, *args: Any) -> int:
        """Calls one export; raises the named TavroError unless it returns 0."""
        result, stack = self.invoke(name, *args)
        if result != 0:
            raise self.error(name, result, stack)
        return result

    @staticmethod
    def error(name: str, result: int, stack: Sequence[int]) -> TavroError:
        signature = BY_NAME[name]
        if signature.convention == DIRECT:
            return make_error(name, stack, result, signature.results.get(result))
        return make_error(name, stack)

    # --- discovery -------------------------------------------------------------------------

    def _hand_out(self, handles: Sequence[int], keep: bool) -> List["_session.Token"]:
        """Tokens for the handles a discovery gave; keep: the Tokens of handles that stay
        open stay the same objects (a refresh), else every Token before is spent."""
        with _lock:
            before = self._shared.live
            live: Dict[int, _session.Token] = {}
            for handle in handles:
                kept = before.get(handle) if keep else None
                live[handle] = kept if kept is not None else _session.Token(self, handle)
            for handle, token in before.items():
                if live.get(handle) is not token:
                    token._spent()
            self._shared.live = live
            return [live[h] for h in handles]

    def _discover(self, name: str, *args: Any, keep: bool = False) -> List["_session.Token"]:
        handles = (ctypes.c_int32 * MAX_HANDLES)()
        count = ctypes.c_int32(0)
        result, stack = self.invoke(name, *args, handles, ctypes.byref(count))
        found = [handles[i] for i in range(min(count.value, MAX_HANDLES))] if result == 0 else []
        tokens = self._hand_out(found, keep)
        if result == 0:
            return tokens
        if tuple(stack) in ((3,), ()):  # no token found, matched or open
            self._raise_when_present_but_closed(name, stack, result)
            return []
        raise self.error(name, result, stack)

    def _raise_when_present_but_closed(self, name: str, stack: Sequence[int],
                                       result: int) -> None:
        if "TavroListPresent" not in self._fn:
            return
        from ._presence import Access, list_present
        present = list_present(self)
        denied = [d.path for d in present if d.access == Access.NO_PERMISSION]
        unavailable = [d.path for d in present if d.access == Access.UNAVAILABLE]
        if present and len(denied) + len(unavailable) == len(present):
            raise NoAccess(name, stack, result, denied, unavailable)

    def find_all(self) -> List["_session.Token"]:
        """Every token plugged in (keyed); [] when there is none. Spends every Token handed
        out before. Raises NoAccess when tokens are present but none could be opened."""
        return self._discover("TavroFindAll")

    def find(self, app_id: Text) -> List["_session.Token"]:
        """The tokens whose application identifier is app_id; the others are closed. Spends
        every Token handed out before."""
        raw = text(app_id, "app_id", APP_ID_SIZE, "TavroFind")
        return self._discover("TavroFind", raw)

    def refresh(self) -> List["_session.Token"]:
        """Every token open after adding the ones plugged in since and closing the ones
        pulled out: the Tokens of tokens still present stay open, with their logins."""
        self._need("TavroRefresh")
        return self._discover("TavroRefresh", keep=True)

    def tokens(self) -> List["_session.Token"]:
        """The Tokens this library has open now (no call)."""
        with _lock:
            return list(self._shared.live.values())

    def _token_of(self, handle: int) -> Optional["_session.Token"]:
        return self._shared.live.get(handle) if handle else None


def _shown(signature: _binding.Signature, args: Sequence[Any]) -> str:
    """The arguments as the log shows them: numbers as they are, secrets hidden, memory by
    size."""
    parts = []
    for param, value in zip(signature.params, args):
        if param.secret:
            shown = "<hidden>"
        elif isinstance(value, int):
            shown = str(value)
        elif value is None:
            shown = "NULL"
        elif isinstance(value, bytes):
            shown = repr(value)
        elif isinstance(value, ctypes.Array):
            shown = f"<{ctypes.sizeof(value)} bytes>"
        else:
            shown = "<out>"
        parts.append(f"{param.name}={shown}")
    return ", ".join(parts)
