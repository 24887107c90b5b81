"""TavroMgr tokens from Python: a ctypes binding of the TavroMgr library.

    import tavromgr
    for token in tavromgr.find_all():
        with token.login_super("12345678"):
            token.app_id = "my-app"
            token.write_file(0, b"hello")

Calls and results are logged to the "tavromgr" logger at DEBUG, never a secret.
"""
from __future__ import annotations

from typing import Iterator, List, Optional

from ._codes import ErrorCode
from ._convert import Text
from ._errors import (Disconnected, InvalidArgument, LockUnavailable, NoAccess, NotLoggedIn,
                      PinLocked, SessionLost, TavroError, TokenClosed, Unsupported, WrongPin,
                      meaning)
from ._library import Library
from ._loader import ENV_LIBRARY, LibraryNotFound, PathLike
from ._presence import Access, Device, PresenceEvent
from ._presence import list_present as _list_present
from ._presence import watch as _watch
from ._session import FILE_COUNT, FILE_SIZE, Login, Token
from ._values import Credential, DeviceInfo
from ._version import __version__

__all__ = [
    "Access", "Credential", "Device", "DeviceInfo", "Disconnected", "ENV_LIBRARY", "ErrorCode",
    "FILE_COUNT", "FILE_SIZE", "InvalidArgument", "Library", "LibraryNotFound",
    "LockUnavailable", "Login", "NoAccess", "NotLoggedIn", "PinLocked", "PresenceEvent",
    "SessionLost", "TavroError", "Token", "TokenClosed", "Unsupported", "WrongPin",
    "__version__", "devices", "find", "find_all", "library", "library_version",
    "load_library", "meaning", "refresh", "watch",
]

_default: Optional[Library] = None


def load_library(path: Optional[PathLike] = None) -> Library:
    """Loads the library for the module's functions: path, else the one the wheel carries,
    else $TAVROMGR_LIBRARY, else the usual name."""
    global _default
    _default = Library(path)
    return _default


def library() -> Library:
    """The library the module's functions use, loaded on first use."""
    return _default if _default is not None else load_library()


def library_version() -> Optional[str]:
    """The loaded library's version, "major.minor.patch"; None for a library before 1.1.0."""
    return library().version


def find_all() -> List[Token]:
    """Every token plugged in; [] when there is none. Spends the Tokens found before.
    Raises NoAccess when tokens are present but none could be opened."""
    return library().find_all()


def find(app_id: Text) -> List[Token]:
    """The tokens whose application identifier is app_id. Spends the Tokens found before."""
    return library().find(app_id)


def refresh() -> List[Token]:
    """Every token open after adding new ones and closing pulled ones; keeps the others'
    Tokens and logins."""
    return library().refresh()


def devices() -> List[Device]:
    """The tokens plugged in now (vendor, product, path, access, this process's Token when it
    has one open). Sends nothing to any token and changes no session."""
    return _list_present(library())


def watch(timeout: Optional[float] = None) -> Iterator[PresenceEvent]:
    """Events for tokens plugged in ("added") and pulled out ("removed") from now on; the
    iteration ends when timeout seconds pass without a change (never when None)."""
    return _watch(library(), timeout)
