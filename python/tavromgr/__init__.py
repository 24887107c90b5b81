"""TavroMgr tokens from Python: a ctypes binding of the TavroMgr library.

    import tavromgr
    for token in tavromgr.find_all():
        with token.login_super("12345678"):
            token.app_id = "my-app"
            token.write_file(0, b"hello")
"""
from __future__ import annotations

from typing import List, Optional

from ._core import (FILE_COUNT, FILE_SIZE, Credential, DeviceInfo, Library, Login, Token,
                    Text)
from ._errors import TavroError, meaning
from ._loader import ENV_LIBRARY, LibraryNotFound, PathLike

__all__ = [
    "Credential", "DeviceInfo", "ENV_LIBRARY", "FILE_COUNT", "FILE_SIZE", "Library",
    "LibraryNotFound", "Login", "TavroError", "Token", "find", "find_all", "library",
    "load_library", "meaning",
]
__version__ = "1.0.0"

_default: Optional[Library] = None


def load_library(path: Optional[PathLike] = None) -> Library:
    """Loads the library (path, else $TAVROMGR_LIBRARY, else the usual name) for find_all/find."""
    global _default
    _default = Library(path)
    return _default


def library() -> Library:
    """The library find_all and find use, loaded on first use."""
    return _default if _default is not None else load_library()


def find_all() -> List[Token]:
    """Every token plugged in; [] when there is none. Spends the Tokens found before."""
    return library().find_all()


def find(app_id: Text) -> List[Token]:
    """The tokens whose application identifier is app_id. Spends the Tokens found before."""
    return library().find(app_id)
