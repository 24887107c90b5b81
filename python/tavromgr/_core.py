"""Library, Token and the login context managers."""
from __future__ import annotations

import ctypes
import operator
import threading
from types import TracebackType
from typing import (Any, List, NamedTuple, Optional, Sequence, Tuple, Type, Union)

from . import _binding, _loader
from ._binding import BY_NAME, DIRECT
from ._errors import TavroError

MAX_HANDLES = 32
FILE_SIZE = 4096
FILE_COUNT = 4
APP_ID_SIZE = 32
USER_PIN_SIZE = 32
CIPHER_KEY_SIZE = 16

# The library keeps one error stack per process, of this many codes; the oldest is dropped
# when a code is pushed onto a full stack.
STACK_CAPACITY = 128
# What is pushed before each call, so that the call's own codes can be told from older ones.
_MARK = (2, 4, 5)

# One lock for every Library: the error stack belongs to the process, not to a Library.
_lock = threading.RLock()

Text = Union[str, bytes, bytearray, memoryview]
Data = Union[bytes, bytearray, memoryview]


# --- argument conversion -----------------------------------------------------------------

def _text(value: Text, what: str, keeps: Optional[int] = None) -> bytes:
    """str (UTF-8) or bytes as the NUL-terminated text the library takes.

    keeps: how many bytes the library uses; a longer text is refused here rather than
    silently cut there.
    """
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} must not contain a NUL byte")
    if keeps is not None and len(data) > keeps:
        raise ValueError(f"{what} is {len(data)} bytes; the token keeps only {keeps}")
    return data


def _from_text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _integer(value: Any, what: str, low: int, high: int) -> int:
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        raise ValueError(f"{what} must be in {low}..{high}, not {number}")
    return number


def _u32(value: Any, what: str) -> int:
    return _integer(value, what, 0, 0xFFFFFFFF)


def _i32(value: Any, what: str) -> int:
    return _integer(value, what, -0x80000000, 0x7FFFFFFF)


def _data(value: Data, what: str) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{what} must be bytes, not {type(value).__name__}")
    return bytes(value)


def _buffer(data: bytes = b"", size: Optional[int] = None) -> ctypes.Array:
    """Library memory holding data (or size zero bytes); never empty, so never NULL."""
    length = len(data) if size is None else size
    buffer = (ctypes.c_uint8 * max(1, length))()
    ctypes.memmove(buffer, data, len(data))
    return buffer


# --- values handed out -------------------------------------------------------------------

class DeviceInfo(NamedTuple):
    """The token's 16-byte information block, as the library splits it."""

    low: int                 # bytes 0-3, little-endian
    values: Tuple[int, ...]  # bytes 4-11, one value each
    high: int                # bytes 12-15, little-endian

    def to_bytes(self) -> bytes:
        return (self.low.to_bytes(4, "little") + bytes(self.values)
                + self.high.to_bytes(4, "little"))


class Credential(NamedTuple):
    """What set_user_pin hands out and login takes: four 32-bit words."""

    word0: int
    word1: int
    word2: int
    word3: int

    def __str__(self) -> str:
        return ":".join(f"{w:08x}" for w in self)

    def __repr__(self) -> str:  # a secret: kept out of logs and tracebacks
        return "Credential(<hidden>)"

    def __bytes__(self) -> bytes:
        return b"".join(w.to_bytes(4, "little") for w in self)

    @classmethod
    def parse(cls, text: str) -> "Credential":
        """From "w0:w1:w2:w3", each word hexadecimal (as str() and the tavro tool write it)."""
        parts = text.strip().split(":")
        if len(parts) != 4:
            raise ValueError("a credential is four hexadecimal words w0:w1:w2:w3")
        return cls(*(_u32(int(p, 16), "a credential word") for p in parts))

    @classmethod
    def from_bytes(cls, data: Data) -> "Credential":
        data = _data(data, "a credential")
        if len(data) != 16:
            raise ValueError(f"a credential is 16 bytes, not {len(data)}")
        return cls(*(int.from_bytes(data[i:i + 4], "little") for i in range(0, 16, 4)))


CredentialLike = Union[Credential, Sequence[int], bytes, str]


def _credential(value: CredentialLike) -> Credential:
    if isinstance(value, Credential):
        return value
    if isinstance(value, str):
        return Credential.parse(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return Credential.from_bytes(value)
    words = list(value)
    if len(words) != 4:
        raise ValueError(f"a credential is four words, not {len(words)}")
    return Credential(*(_u32(w, "a credential word") for w in words))


# --- the error stack ---------------------------------------------------------------------

def decode_stack(readings: Sequence[int]) -> Tuple[int, ...]:
    """The failing call's codes from the oldest-code readings taken while filling the stack.

    readings[k] is the oldest code after k + 1 probe pushes: the stack as it stood, oldest
    first, its bottom code repeated. The mark pushed before the call separates the call's
    codes from older ones. A call that cleared the stack itself (every exchange does) has
    taken the mark with it; what is left is its codes after that clear, and a run of one
    code at the bottom reads as a single code (and nothing at all as the probe's own code).
    """
    readings = list(readings)
    for i in range(len(readings) - len(_MARK) + 1):
        if tuple(readings[i:i + len(_MARK)]) == _MARK:
            return tuple(readings[i + len(_MARK):])
    if not readings:
        return ()
    first = 1
    while first < len(readings) and readings[first] == readings[0]:
        first += 1
    return (readings[0],) + tuple(readings[first:])


class Library:
    """One loaded TavroMgr library and the twenty functions it exports.

    path: an explicit library file; else $TAVROMGR_LIBRARY; else the system's usual name.
    Calls from several threads take turns. After a failure the package leaves the library's
    error record full of its own refusals: code that calls the library directly in the same
    process sees code 2 as the oldest until some call succeeds.
    """

    def __init__(self, path: Optional[_loader.PathLike] = None, *, dll: Any = None) -> None:
        if dll is None:
            dll, self.path = _loader.load(path)
        else:
            self.path = getattr(dll, "_name", "<given>")
        self._fn = _binding.declare(dll)
        self._generation = 0
        self._whole_stack = self._stack_reading_works()

    def __repr__(self) -> str:
        return f"<tavromgr.Library {self.path!r}>"

    # The library answers with one code per call, the oldest on its stack. The whole stack
    # is read by pushing codes until the old ones drop off the bottom, taking the oldest
    # after each push; the pushes are refusals that send nothing.
    def _push_refusal(self) -> int:
        return self._fn["TavroReadMem"](0, 0, 513, None)  # no memory given: pushes 2

    def _mark(self) -> None:
        self._push_refusal()
        self._fn["TavroReadMem"](0, 0, 0, None)  # handle 0 is never valid: pushes 4, then 5

    def _read_stack(self) -> Tuple[int, ...]:
        readings = [self._push_refusal() for _ in range(STACK_CAPACITY)]
        return decode_stack(readings[:-1])  # the last reading is the first probe

    def _stack_reading_works(self) -> bool:
        """Whether the library's stack behaves as the reading above needs: a full stack of
        refusals, then the mark's 4 and 5 on top, reach the bottom after exactly
        capacity - 2 and capacity - 1 further refusals, one code each."""
        with _lock:
            for _ in range(STACK_CAPACITY):
                self._push_refusal()
            self._fn["TavroReadMem"](0, 0, 0, None)
            readings = [self._push_refusal() for _ in range(STACK_CAPACITY)]
        bottom = STACK_CAPACITY - 3  # the reading after capacity - 2 refusals
        return readings[bottom:] == [4, 5, 2] and set(readings[:bottom]) == {2}

    @property
    def reads_whole_stack(self) -> bool:
        """False when this library's error stack cannot be read whole: a TavroError then
        holds only the oldest code."""
        return self._whole_stack

    def invoke(self, name: str, *args: Any) -> Tuple[int, Tuple[int, ...]]:
        """Calls one export: (its result, the codes it recorded; () when it succeeded)."""
        with _lock:
            if not self._whole_stack:
                result = self._fn[name](*args)
                if result == 0:
                    return 0, ()
                if BY_NAME[name].convention == DIRECT:
                    return result, (self._push_refusal(),)  # the oldest code
                return result, (result,)
            self._mark()
            result = self._fn[name](*args)
            return (result, ()) if result == 0 else (result, self._read_stack())

    def call(self, name: str, *args: Any) -> int:
        """Calls one export; raises TavroError unless it returns 0."""
        result, stack = self.invoke(name, *args)
        if result != 0:
            raise self.error(name, result, stack)
        return result

    @staticmethod
    def error(name: str, result: int, stack: Sequence[int]) -> TavroError:
        signature = BY_NAME[name]
        if signature.convention == DIRECT:
            return TavroError(name, stack, result, signature.results.get(result))
        return TavroError(name, stack)

    def _discover(self, name: str, *args: Any) -> List["Token"]:
        handles = (ctypes.c_int32 * MAX_HANDLES)()
        count = ctypes.c_int32(0)
        result, stack = self.invoke(name, *args, handles, ctypes.byref(count))
        self._generation += 1  # every discovery spends the handles of the one before
        if result != 0:
            if tuple(stack) == (3,):  # no token found or matched
                return []
            raise self.error(name, result, stack)
        return [Token(self, handles[i], self._generation) for i in range(count.value)]

    def find_all(self) -> List["Token"]:
        """Every token plugged in (keyed); [] when there is none."""
        return self._discover("TavroFindAll")

    def find(self, app_id: Text) -> List["Token"]:
        """The tokens whose application identifier is app_id; the others are closed."""
        return self._discover("TavroFind", _text(app_id, "app_id", APP_ID_SIZE))


class Login:
    """A login. As a context manager it returns the token, and at the end logs out, which
    closes the token: find it again to go on using it."""

    def __init__(self, token: "Token") -> None:
        self.token = token

    def __enter__(self) -> "Token":
        return self.token

    def __exit__(self, exc_type: Optional[Type[BaseException]],
                 exc: Optional[BaseException], tb: Optional[TracebackType]) -> None:
        if self.token.closed:  # logged out inside, or a discovery spent the handle
            return
        try:
            self.token.logout()
        except TavroError as logout_error:
            if exc is None:
                raise
            if hasattr(exc, "add_note"):
                exc.add_note(f"the logout after it failed too: {logout_error}")


class Token:
    """One token, by the handle its discovery gave it."""

    def __init__(self, library: Library, handle: int, generation: int) -> None:
        self._library = library
        self._handle = handle
        self._generation = generation
        self._logged_out = False

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<tavromgr.Token handle={self._handle}{state}>"

    @property
    def handle(self) -> int:
        return self._handle

    @property
    def closed(self) -> bool:
        """Logged out, or handed out by a discovery before the latest one."""
        return self._logged_out or self._generation != self._library._generation

    def _call(self, name: str, *args: Any) -> int:
        return self._library.call(name, self._handle, *args)

    # identity and information

    @property
    def uid(self) -> str:
        """32 lowercase hexadecimal digits."""
        text = ctypes.create_string_buffer(33)
        self._call("TavroGetUid", text)
        return text.value.decode("ascii")

    def _dev_caps(self, need_caps: bool) -> Tuple[DeviceInfo, bytes]:
        low, high = ctypes.c_uint32(), ctypes.c_uint32()
        values = (ctypes.c_uint32 * 8)()
        caps = (ctypes.c_uint8 * 32)()
        result, stack = self._library.invoke("TavroGetDevCaps", self._handle, ctypes.byref(low),
                                             caps, values, ctypes.byref(high))
        if result == 1 or (result != 0 and need_caps):
            raise Library.error("TavroGetDevCaps", result, stack)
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
        """True when the token still answers."""
        result, _ = self._library.invoke("TavroCheckExist", self._handle)
        return result == 0

    def led(self, value: int) -> None:
        """Sends the low byte of value to the indicator light."""
        self._call("TavroLed", _i32(value, "value"))

    # application identifier

    @property
    def app_id(self) -> str:
        """The stored application identifier (up to its first zero byte; setting needs a login)."""
        text = ctypes.create_string_buffer(APP_ID_SIZE + 1)
        self._call("TavroGetAppID", text)
        return _from_text(text.value)

    @app_id.setter
    def app_id(self, value: Text) -> None:
        self._call("TavroSetAppID", _text(value, "app_id", APP_ID_SIZE))

    # logins and PINs

    def login_super(self, pin: Text) -> Login:
        """Logs in with the super PIN; use as `with token.login_super(pin): ...`."""
        self._call("TavroCheckSuperPin", _text(pin, "the super PIN"))
        return Login(self)

    def login(self, credential: CredentialLike) -> Login:
        """Logs in with the credential set_user_pin handed out; a context manager as well."""
        self._call("TavroLogin", *_credential(credential))
        return Login(self)

    def logout(self) -> None:
        """Logs out and closes the token: this Token is spent."""
        self._call("TavroLogout")
        self._logged_out = True

    def set_super_pin(self, pin: Text) -> None:
        """Sets a new super PIN (at most 64 bytes). Needs a login."""
        self._call("TavroSetSuperPin", _text(pin, "the super PIN"))

    def set_user_pin(self, pin: Text) -> Credential:
        """Sets a new user PIN (at most 32 bytes); returns the credential that logs in with it."""
        words = [ctypes.c_uint32() for _ in range(4)]
        self._call("TavroSetUserPin", _text(pin, "the user PIN", USER_PIN_SIZE),
                   *(ctypes.byref(w) for w in words))
        return Credential(*(w.value for w in words))

    # data files and memory

    def read_file(self, file: int, offset: int = 0, count: Optional[int] = None) -> bytes:
        """count bytes (default: to the end of the 4096-byte file) of data file 0 to 3."""
        offset = _u32(offset, "offset")
        count = max(0, FILE_SIZE - offset) if count is None else _u32(count, "count")
        buffer = _buffer(size=count)
        self._call("TavroReadFile", _i32(file, "file"), offset, count, buffer)
        return bytes(buffer)[:count]

    def write_file(self, file: int, data: Data, offset: int = 0) -> None:
        """Writes data at offset of data file 0 to 3."""
        data = _data(data, "data")
        self._call("TavroWriteFile", _i32(file, "file"), _u32(offset, "offset"), len(data),
                   _buffer(data))

    def read_memory(self, offset: int, count: int) -> bytes:
        """count (at most 512) bytes of the memory area at offset (0 to 65535)."""
        count = _u32(count, "count")
        buffer = _buffer(size=count)
        self._call("TavroReadMem", _integer(offset, "offset", 0, 0xFFFF), count, buffer)
        return bytes(buffer)[:count]

    def write_memory(self, offset: int, data: Data) -> None:
        """Writes data (at most 512 bytes) to the memory area at offset (0 to 65535)."""
        data = _data(data, "data")
        self._call("TavroWriteMem", _integer(offset, "offset", 0, 0xFFFF), len(data),
                   _buffer(data))

    # the token's cipher

    def set_cipher_key(self, key: Text) -> None:
        """Stores the cipher key (at most 16 bytes, zero-padded). Needs a login."""
        self._call("TavroTriDESSetKey", _text(key, "the cipher key", CIPHER_KEY_SIZE))

    def _cipher(self, name: str, data: Data) -> bytes:
        data = _data(data, "data")
        buffer = _buffer(data)
        self._call(name, _i32(len(data), "the length"), buffer)
        return bytes(buffer)[:len(data)]

    def encrypt(self, data: Data) -> bytes:
        """data (a multiple of 8 bytes) enciphered by the token with its stored key."""
        return self._cipher("TavroTriDesEncrypt", data)

    def decrypt(self, data: Data) -> bytes:
        """data deciphered by the token, as encrypt enciphers it."""
        return self._cipher("TavroTriDesDecrypt", data)
