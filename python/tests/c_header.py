"""The exports as include/tavromgr.h declares them, read from the header itself."""
from __future__ import annotations

import ctypes
import re
from pathlib import Path
from typing import List, NamedTuple

from tavromgr._binding import DEVICE_PTR

REPO = Path(__file__).resolve().parents[2]
HEADER = REPO / "include" / "tavromgr.h"

_PROTOTYPE = re.compile(
    r"TAVRO_API\s+(u?int32_t)\s+TAVRO_CALL\s+(\w+)\(([^)]*)\);", re.S)

C_TYPES = {
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "uint32_t*": ctypes.POINTER(ctypes.c_uint32),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "const uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "char*": ctypes.c_char_p,
    "const char*": ctypes.c_char_p,
    "TavroDevice*": DEVICE_PTR,
}


class Prototype(NamedTuple):
    name: str
    params: List[str]  # C types, e.g. "const char*"
    convention: str    # "stack" or "direct", from the comment above it; "value" for a
                       # function that returns a value, not a result
    restype: str = "int32_t"


def read_header() -> str:
    if not HEADER.is_file():
        raise AssertionError(f"the library's header is not at {HEADER}: run the tests from the "
                             "source tree")
    return HEADER.read_text(encoding="utf-8")


def prototypes() -> List[Prototype]:
    text = read_header()
    found = []
    previous_end = 0
    for match in _PROTOTYPE.finditer(text):
        restype, name, param_text = match.groups()
        # The comment right above the prototype (the file's opening comment is not its).
        between = text[previous_end:match.start()]
        comment = between[between.rfind("/*"):]
        previous_end = match.end()
        conventions = {c.lower() for c in re.findall(r"(Stack|Direct) result", comment)}
        if restype == "uint32_t" and not conventions:
            conventions = {"value"}
        if len(conventions) != 1:
            raise AssertionError(f"{name}: no single result convention in {comment!r}")
        params = []
        for param in param_text.split(","):
            words = param.replace("*", "* ").split()
            if words and words != ["void"]:
                params.append(" ".join(words[:-1]).replace(" *", "*"))
        found.append(Prototype(name, params, conventions.pop(), restype))
    return found
