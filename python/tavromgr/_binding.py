"""The exports: their C signatures, parameter names, result conventions and direct results.

The twenty are always there; the five "beyond the twenty" are optional, so that the package
still works on a library built before them.
"""
from __future__ import annotations

import ctypes
from ctypes import POINTER, c_char, c_char_p, c_int32, c_uint8, c_uint32
from typing import Any, Dict, Mapping, NamedTuple, Tuple

I32 = c_int32
U32 = c_uint32
I32_PTR = POINTER(c_int32)
U32_PTR = POINTER(c_uint32)
U8_PTR = POINTER(c_uint8)
TEXT = c_char_p  # NUL-terminated text in, or a create_string_buffer() to fill

STACK = "stack"    # 0, or the oldest code on the error stack
DIRECT = "direct"  # the function's own result number

DEVICE_PATH_MAX = 240


class TavroDevice(ctypes.Structure):
    """One present token as the listing fills it: 256 bytes on every target."""

    _fields_ = [
        ("vendorId", c_uint32),
        ("productId", c_uint32),
        ("handle", c_int32),
        ("access", c_int32),
        ("path", c_char * DEVICE_PATH_MAX),
    ]


DEVICE_PTR = POINTER(TavroDevice)

# The exchange's failure numbers, which some direct results pass on.
_EXCHANGE_FAILURES = {
    2: "no memory for the request frame",
    3: "the command could not be sent or its answer not received",
    4: "the answer frame is not valid",
    5: "the answer does not belong to the command",
    6: "the token refused",
    7: "the answer is shorter than asked for",
    8: "no per-device key: the handle is unknown",
    9: "the machine-wide exchange lock could not be taken; nothing was sent",
}
_BAD_ARGUMENT = {2: "an argument was refused"}


class Param(NamedTuple):
    name: str
    ctype: Any
    secret: bool = False  # never logged


class Signature(NamedTuple):
    name: str
    params: Tuple[Param, ...]
    convention: str
    results: Mapping[int, str] = {}  # what each failing direct result means
    optional: bool = False           # beyond the twenty: a library may lack it
    restype: Any = c_int32

    @property
    def argtypes(self) -> Tuple[Any, ...]:
        return tuple(p.ctype for p in self.params)


def _p(name: str, ctype: Any, secret: bool = False) -> Param:
    return Param(name, ctype, secret)


HANDLE = _p("handle", I32)

SIGNATURES: Tuple[Signature, ...] = (
    Signature("TavroFindAll", (_p("handles", I32_PTR), _p("count", I32_PTR)), DIRECT,
              {1: "no token found"}),
    Signature("TavroFind", (_p("appId", TEXT), _p("handles", I32_PTR), _p("count", I32_PTR)),
              STACK),
    Signature("TavroCheckExist", (HANDLE,), STACK),
    Signature("TavroGetDevCaps", (HANDLE, _p("infoLow", U32_PTR), _p("caps32", U8_PTR),
                                  _p("infoBytes8", U32_PTR), _p("infoHigh", U32_PTR)), DIRECT,
              {1: "the information read failed", 2: "the capability read failed"}),
    Signature("TavroGetUid", (HANDLE, _p("uid33", TEXT)), STACK),
    Signature("TavroLed", (HANDLE, _p("value", I32)), STACK),
    Signature("TavroLogin", (HANDLE, _p("word0", U32, True), _p("word1", U32, True),
                             _p("word2", U32, True), _p("word3", U32, True)), STACK),
    Signature("TavroLogout", (HANDLE,), STACK),
    Signature("TavroCheckSuperPin", (HANDLE, _p("pin", TEXT, True)), DIRECT,
              {**_EXCHANGE_FAILURES, 1: "the PIN is longer than 64 bytes",
               3: "the key agreement failed", 6: "the token refused the PIN"}),
    Signature("TavroSetSuperPin", (HANDLE, _p("pin", TEXT, True)), DIRECT,
              {1: "the PIN is longer than 64 bytes",
               2: "not logged in, or the change failed",
               4: "changed, but the identifier read after it failed"}),
    Signature("TavroSetUserPin", (HANDLE, _p("pin", TEXT, True), _p("word0", U32_PTR, True),
                                  _p("word1", U32_PTR, True), _p("word2", U32_PTR, True),
                                  _p("word3", U32_PTR, True)), DIRECT,
              {1: "the PIN was not changed, or the credential not read"}),
    Signature("TavroSetAppID", (HANDLE, _p("appId", TEXT)), DIRECT,
              {**_EXCHANGE_FAILURES, 1: "unknown handle, or not logged in"}),
    Signature("TavroGetAppID", (HANDLE, _p("appId33", TEXT)), DIRECT, {1: "the read failed"}),
    Signature("TavroReadFile", (HANDLE, _p("file", I32), _p("offset", U32), _p("count", U32),
                                _p("buffer", U8_PTR)), STACK),
    Signature("TavroWriteFile", (HANDLE, _p("file", I32), _p("offset", U32), _p("count", U32),
                                 _p("data", U8_PTR)), STACK),
    Signature("TavroReadMem", (HANDLE, _p("offset", U32), _p("count", U32),
                               _p("buffer", U8_PTR)), STACK),
    Signature("TavroWriteMem", (HANDLE, _p("offset", U32), _p("count", U32),
                                _p("data", U8_PTR)), STACK),
    Signature("TavroTriDESSetKey", (HANDLE, _p("keyText", TEXT, True)), DIRECT,
              {1: "the key was not stored"}),
    Signature("TavroTriDesEncrypt", (HANDLE, _p("count", I32), _p("data", U8_PTR, True)), STACK),
    Signature("TavroTriDesDecrypt", (HANDLE, _p("count", I32), _p("data", U8_PTR, True)), STACK),
    # Beyond the twenty.
    Signature("TavroListPresent", (_p("devices", DEVICE_PTR), _p("capacity", I32),
                                   _p("count", I32_PTR)), DIRECT,
              {1: "more tokens are present than there was room for", **_BAD_ARGUMENT},
              optional=True),
    Signature("TavroRefresh", (_p("handles", I32_PTR), _p("count", I32_PTR)), DIRECT,
              {1: "no token open", **_BAD_ARGUMENT}, optional=True),
    Signature("TavroWaitPresence", (_p("seen", U32), _p("timeoutMs", U32),
                                    _p("current", U32_PTR)), DIRECT,
              {1: "no change before the time-out", **_BAD_ARGUMENT}, optional=True),
    Signature("TavroGetErrors", (_p("codes", I32_PTR), _p("capacity", I32),
                                 _p("count", I32_PTR)), DIRECT,
              {1: "the record holds more codes than there was room for", **_BAD_ARGUMENT},
              optional=True),
    Signature("TavroVersion", (), DIRECT, optional=True, restype=c_uint32),
)

BY_NAME: Dict[str, Signature] = {s.name: s for s in SIGNATURES}
TWENTY: Tuple[Signature, ...] = tuple(s for s in SIGNATURES if not s.optional)


def declare(library: Any) -> Dict[str, Any]:
    """Sets argtypes and restype on each export the library has; returns them by name.

    A missing one of the twenty is an error; a missing optional one is left out."""
    functions = {}
    for signature in SIGNATURES:
        try:
            function = getattr(library, signature.name)
        except AttributeError:
            if signature.optional:
                continue
            raise
        function.argtypes = list(signature.argtypes)
        function.restype = signature.restype
        functions[signature.name] = function
    return functions
