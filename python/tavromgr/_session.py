"""Token and Login: one opened token, its calls, its logins and their end.

A login made outside a `with` block is logged out when the interpreter exits (best effort:
not after os._exit(), a crash or a kill, nor when the token is gone by then), so that a
script that ends does not leave a token logged in for other processes.
"""
from __future__ import annotations

import atexit
import ctypes
import logging
import threading
from types import TracebackType
from typing import Any, Optional, Tuple, Type

from . import _library
from ._convert import Buffer, Data, SecretText, Text, data, from_text, integer, text, wipe
from ._errors import (Disconnected, InvalidArgument, SessionLost, TavroError, TokenClosed)
from ._values import Credential, CredentialLike, DeviceInfo, credential

FILE_SIZE = 4096
FILE_COUNT = 4
MEMORY_CHUNK = 512
MEMORY_OFFSET_MAX = 0xFFFF
APP_ID_SIZE = 32
SUPER_PIN_MAX = 64
USER_PIN_MAX = 32
CIPHER_KEY_MAX = 16
CIPHER_BLOCK = 8
CIPHER_MAX = 0x7FFFFFF8

log = logging.getLogger("tavromgr")

# Cleaning up after a failed logout: these say the token is gone or no longer ours.
_GONE = (Disconnected, TokenClosed, SessionLost)


class Token:
    """One token, by the handle its discovery gave it.

    A Token is spent (closed) by a logout, or by a later discovery through any Library of the
    same library file; a spent Token raises TokenClosed without calling the library.
    """

    def __init__(self, library: _library.Library, handle: int) -> None:
        self._library = library
        self._handle = handle
        self._logged_in = False

    def __repr__(self) -> str:
        state = " closed" if self.closed else (" logged in" if self._logged_in else "")
        return f"<tavromgr.Token handle={self._handle}{state}>"

    @property
    def handle(self) -> int:
        return self._handle

    @property
    def library(self) -> _library.Library:
        return self._library

    @property
    def closed(self) -> bool:
        """Logged out, or spent by a later discovery (through any Library of this library)."""
        return self._library._token_of(self._handle) is not self

    @property
    def logged_in(self) -> bool:
        """Whether a login through this Token is in force, as far as the package knows."""
        return self._logged_in and not self.closed

    def _spent(self) -> None:
        self._logged_in = False
        _exit_logouts.discard(self)

    def _close(self) -> None:
        """Marks the Token closed (the library no longer knows it, or it is gone)."""
        with _library._lock:
            live = self._library._shared.live
            if live.get(self._handle) is self:
                del live[self._handle]
        self._spent()

    def _call(self, name: str, *args: Any) -> int:
        if self.closed:
            raise TokenClosed(name, ())
        try:
            return self._library.call(name, self._handle, *args)
        except TokenClosed:
            self._close()
            raise

    def _invoke(self, name: str, *args: Any) -> Tuple[int, Tuple[int, ...]]:
        if self.closed:
            raise TokenClosed(name, ())
        return self._library.invoke(name, self._handle, *args)

    # --- identity and information --------------------------------------------------------

    @property
    def uid(self) -> str:
        """32 lowercase hexadecimal digits."""
        uid = ctypes.create_string_buffer(33)
        self._call("TavroGetUid", uid)
        return uid.value.decode("ascii")

    def _dev_caps(self, need_caps: bool) -> Tuple[DeviceInfo, bytes]:
        low, high = ctypes.c_uint32(), ctypes.c_uint32()
        values = (ctypes.c_uint32 * 8)()
        caps = (ctypes.c_uint8 * 32)()
        result, stack = self._invoke("TavroGetDevCaps", ctypes.byref(low), caps, values,
                                     ctypes.byref(high))
        if result == 1 or (result != 0 and need_caps):
            raise _library.Library.error("TavroGetDevCaps", result, stack)
        return DeviceInfo(low.value, tuple(v & 0xFF for v in values), high.value), bytes(caps)

    @property
    def info(self) -> DeviceInfo:
        """The 16-byte information block."""
        return self._dev_caps(need_caps=False)[0]

    @property
    def caps(self) -> bytes:
        """The 32-byte capability block."""
        return self._dev_caps(need_caps=True)[1]

    def check_exists(self) -> bool:
        """True when the token still answers; False when it does not, or the Token is closed."""
        if self.closed:
            return False
        result, _ = self._invoke("TavroCheckExist")
        return result == 0

    def led(self, value: int) -> None:
        """Sends the low byte of value to the indicator light."""
        self._call("TavroLed", integer(value, "value", -0x80000000, 0x7FFFFFFF, "TavroLed"))

    # --- application identifier ----------------------------------------------------------

    @property
    def app_id(self) -> str:
        """The stored application identifier (up to its first zero byte; setting needs a
        login)."""
        raw = ctypes.create_string_buffer(APP_ID_SIZE + 1)
        self._call("TavroGetAppID", raw)
        return from_text(raw.value)

    @app_id.setter
    def app_id(self, value: Text) -> None:
        self._call("TavroSetAppID", text(value, "app_id", APP_ID_SIZE, "TavroSetAppID"))

    # --- logins and PINs -----------------------------------------------------------------

    def _login(self, name: str, *args: Any) -> "Login":
        try:
            self._call(name, *args)
        except TavroError:
            self._spent()  # a refused login drops the token to keyed
            raise
        self._logged_in = True
        _exit_logouts.add(self)
        return Login(self)

    def login_super(self, pin: Text) -> "Login":
        """Logs in with the super PIN (1 to 64 bytes); use as `with token.login_super(pin):`.
        Without `with`, log out yourself, or the package does when the interpreter exits."""
        self._check_open("TavroCheckSuperPin")
        with SecretText(pin, "pin", "TavroCheckSuperPin", low=1, high=SUPER_PIN_MAX) as raw:
            return self._login("TavroCheckSuperPin", raw)

    def login(self, user_credential: CredentialLike) -> "Login":
        """Logs in with the credential set_user_pin handed out (not with the user PIN: the
        token takes the PIN only when it is set, and answers with this credential)."""
        try:
            words = credential(user_credential).words
        except ValueError as error:
            raise InvalidArgument("TavroLogin", "credential",
                                  f"credential: {error}") from None
        return self._login("TavroLogin", *words)

    def logout(self) -> None:
        """Logs out and closes the token: this Token is spent."""
        self._call("TavroLogout")
        self._close()

    def set_super_pin(self, pin: Text) -> None:
        """Sets a new super PIN (1 to 64 bytes). Needs a login."""
        self._check_open("TavroSetSuperPin")
        with SecretText(pin, "pin", "TavroSetSuperPin", low=1, high=SUPER_PIN_MAX) as raw:
            self._call("TavroSetSuperPin", raw)

    def set_user_pin(self, pin: Text) -> Credential:
        """Sets a new user PIN (1 to 32 bytes); returns the credential that login takes from
        then on. Needs a login."""
        self._check_open("TavroSetUserPin")
        words = [ctypes.c_uint32() for _ in range(4)]
        try:
            with SecretText(pin, "pin", "TavroSetUserPin", low=1, high=USER_PIN_MAX) as raw:
                self._call("TavroSetUserPin", raw, *(ctypes.byref(w) for w in words))
            return Credential(*(w.value for w in words))
        finally:
            for word in words:
                wipe(word)

    def _check_open(self, name: str) -> None:
        if self.closed:
            raise TokenClosed(name, ())

    # --- data files and memory -----------------------------------------------------------

    def _file(self, file: int, function: str) -> int:
        return integer(file, "file", 0, FILE_COUNT - 1, function)

    def read_file(self, file: int, *, offset: int = 0, count: Optional[int] = None) -> bytes:
        """count bytes (default: to the end of the file) at offset of data file 0 to 3
        (4096 bytes each)."""
        name = "TavroReadFile"
        file = self._file(file, name)
        offset = integer(offset, "offset", 0, FILE_SIZE, name)
        room = FILE_SIZE - offset
        count = room if count is None else integer(
            count, "count", 0, room, name, f"the file ends at {FILE_SIZE}")
        with Buffer(size=count) as buffer:
            self._call(name, file, offset, count, buffer.raw)
            return buffer.value()

    def write_file(self, file: int, content: Data, *, offset: int = 0) -> None:
        """Writes content at offset of data file 0 to 3; it must end by byte 4096."""
        name = "TavroWriteFile"
        file = self._file(file, name)
        view = data(content, "data")
        offset = integer(offset, "offset", 0, FILE_SIZE, name)
        integer(len(view), "len(data)", 0, FILE_SIZE - offset, name,
                f"the file ends at {FILE_SIZE}")
        with Buffer(view) as buffer:
            self._call(name, file, offset, len(view), buffer.raw)

    def read_memory(self, *, offset: int = 0, count: int) -> bytes:
        """count (0 to 512) bytes of the memory area at offset (0 to 65535), in one command."""
        name = "TavroReadMem"
        offset = integer(offset, "offset", 0, MEMORY_OFFSET_MAX, name)
        count = integer(count, "count", 0, MEMORY_CHUNK, name, "one command's data")
        with Buffer(size=count) as buffer:
            self._call(name, offset, count, buffer.raw)
            return buffer.value()

    def write_memory(self, content: Data, *, offset: int = 0) -> None:
        """Writes content (0 to 512 bytes) to the memory area at offset (0 to 65535)."""
        name = "TavroWriteMem"
        view = data(content, "data")
        offset = integer(offset, "offset", 0, MEMORY_OFFSET_MAX, name)
        integer(len(view), "len(data)", 0, MEMORY_CHUNK, name, "one command's data")
        with Buffer(view) as buffer:
            self._call(name, offset, len(view), buffer.raw)

    # --- the token's cipher --------------------------------------------------------------

    def set_cipher_key(self, key: Text) -> None:
        """Stores the cipher key (1 to 16 bytes, zero-padded). Needs a login."""
        self._check_open("TavroTriDESSetKey")
        with SecretText(key, "key", "TavroTriDESSetKey", low=1, high=CIPHER_KEY_MAX) as raw:
            self._call("TavroTriDESSetKey", raw)

    def _cipher(self, name: str, content: Data) -> bytes:
        view = data(content, "data")
        length = len(view)
        if length % CIPHER_BLOCK or length > CIPHER_MAX:
            raise InvalidArgument(name, "len(data)", f"len(data) must be a multiple of "
                                  f"{CIPHER_BLOCK} up to {CIPHER_MAX}, not {length}")
        with Buffer(view) as buffer:
            self._call(name, length, buffer.raw)
            return buffer.value()

    def encrypt(self, content: Data) -> bytes:
        """content (a multiple of 8 bytes) enciphered by the token with its stored key."""
        return self._cipher("TavroTriDesEncrypt", content)

    def decrypt(self, content: Data) -> bytes:
        """content deciphered by the token, as encrypt enciphers it."""
        return self._cipher("TavroTriDesDecrypt", content)


class Login:
    """A login. As a context manager it returns the token, and at the end logs out, which
    closes the token: find it again to go on using it.

    Leaving the block never raises because the token is gone: the block's own exception, if
    any, stands, and the Token is marked closed."""

    def __init__(self, token: Token) -> None:
        self.token = token

    def __enter__(self) -> Token:
        return self.token

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        token = self.token
        if token.closed:  # logged out inside, or a discovery spent the handle
            return
        try:
            token.logout()
        except _GONE as gone:
            token._close()
            log.debug("no logout at the end of the block: %s", gone)
            _note(exc, f"the token was gone at the end of the block: {gone}")
        except TavroError as logout_error:
            if exc is None:
                raise
            _note(exc, f"the logout after it failed too: {logout_error}")


def _note(exc: Optional[BaseException], text: str) -> None:
    if exc is not None and hasattr(exc, "add_note"):
        exc.add_note(text)


class _ExitLogouts:
    """Tokens logged in through the package, logged out at interpreter exit if still open."""

    def __init__(self) -> None:
        self._tokens: "dict[int, Token]" = {}
        self._lock = threading.Lock()
        atexit.register(self.run)

    def add(self, token: Token) -> None:
        with self._lock:
            self._tokens[id(token)] = token

    def discard(self, token: Token) -> None:
        with self._lock:
            self._tokens.pop(id(token), None)

    def run(self) -> None:
        with self._lock:
            tokens, self._tokens = list(self._tokens.values()), {}
        for token in tokens:
            if not token.logged_in:
                continue
            try:
                token.logout()
                log.debug("logged out token %d at exit", token.handle)
            except TavroError as error:
                log.debug("no logout at exit for token %d: %s", token.handle, error)


_exit_logouts = _ExitLogouts()
