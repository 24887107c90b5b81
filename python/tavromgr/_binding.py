"""The twenty exports: their C signatures, result conventions and direct results."""
from __future__ import annotations

from ctypes import POINTER, c_char_p, c_int32, c_uint8, c_uint32
from typing import Any, Dict, Mapping, NamedTuple, Tuple

I32 = c_int32
U32 = c_uint32
I32_PTR = POINTER(c_int32)
U32_PTR = POINTER(c_uint32)
U8_PTR = POINTER(c_uint8)
TEXT = c_char_p  # NUL-terminated text in, or a create_string_buffer() to fill

STACK = "stack"    # 0, or the oldest code on the error stack
DIRECT = "direct"  # the function's own result number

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


class Signature(NamedTuple):
    name: str
    argtypes: Tuple[Any, ...]
    convention: str
    results: Mapping[int, str] = {}  # what each failing direct result means


SIGNATURES: Tuple[Signature, ...] = (
    Signature("TavroFindAll", (I32_PTR, I32_PTR), DIRECT, {1: "no token found"}),
    Signature("TavroFind", (TEXT, I32_PTR, I32_PTR), STACK),
    Signature("TavroCheckExist", (I32,), STACK),
    Signature("TavroGetDevCaps", (I32, U32_PTR, U8_PTR, U32_PTR, U32_PTR), DIRECT,
              {1: "the information read failed", 2: "the capability read failed"}),
    Signature("TavroGetUid", (I32, TEXT), STACK),
    Signature("TavroLed", (I32, I32), STACK),
    Signature("TavroLogin", (I32, U32, U32, U32, U32), STACK),
    Signature("TavroLogout", (I32,), STACK),
    Signature("TavroCheckSuperPin", (I32, TEXT), DIRECT,
              {**_EXCHANGE_FAILURES, 1: "the PIN is longer than 64 bytes",
               3: "the key agreement failed", 6: "the token refused the PIN"}),
    Signature("TavroSetSuperPin", (I32, TEXT), DIRECT,
              {1: "the PIN is longer than 64 bytes",
               2: "not logged in, or the change failed",
               4: "changed, but the identifier read after it failed"}),
    Signature("TavroSetUserPin", (I32, TEXT, U32_PTR, U32_PTR, U32_PTR, U32_PTR), DIRECT,
              {1: "the PIN was not changed, or the credential not read"}),
    Signature("TavroSetAppID", (I32, TEXT), DIRECT,
              {**_EXCHANGE_FAILURES, 1: "unknown handle, or not logged in"}),
    Signature("TavroGetAppID", (I32, TEXT), DIRECT, {1: "the read failed"}),
    Signature("TavroReadFile", (I32, I32, U32, U32, U8_PTR), STACK),
    Signature("TavroWriteFile", (I32, I32, U32, U32, U8_PTR), STACK),
    Signature("TavroReadMem", (I32, U32, U32, U8_PTR), STACK),
    Signature("TavroWriteMem", (I32, U32, U32, U8_PTR), STACK),
    Signature("TavroTriDESSetKey", (I32, TEXT), DIRECT, {1: "the key was not stored"}),
    Signature("TavroTriDesEncrypt", (I32, I32, U8_PTR), STACK),
    Signature("TavroTriDesDecrypt", (I32, I32, U8_PTR), STACK),
)

BY_NAME: Dict[str, Signature] = {s.name: s for s in SIGNATURES}


def declare(library: Any) -> Dict[str, Any]:
    """Sets argtypes and restype on each export; returns them by name."""
    functions = {}
    for signature in SIGNATURES:
        function = getattr(library, signature.name)
        function.argtypes = list(signature.argtypes)
        function.restype = c_int32
        functions[signature.name] = function
    return functions
