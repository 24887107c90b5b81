"""Arguments: checked before any call, and handed over in ctypes buffers that are wiped
once the call is done."""
from __future__ import annotations

import ctypes
import operator
from types import TracebackType
from typing import Any, Optional, Type, Union

from ._errors import InvalidArgument

Text = Union[str, bytes, bytearray, memoryview]
Data = Union[bytes, bytearray, memoryview]
Secret = Union[str, bytes, bytearray]

_BYTES_LIKE = (bytes, bytearray, memoryview)


def wipe(buffer: Any) -> None:
    """Zeroes a ctypes object in place."""
    ctypes.memset(ctypes.addressof(buffer), 0, ctypes.sizeof(buffer))


def _copy_into(target: Any, source: Union[bytes, bytearray, memoryview], length: int) -> None:
    """Copies source into ctypes memory without an intermediate copy where it can."""
    if not length:
        return
    if isinstance(source, bytes):
        ctypes.memmove(target, source, length)
    elif isinstance(source, bytearray) or not source.readonly:
        view = (ctypes.c_char * length).from_buffer(source)
        ctypes.memmove(target, view, length)
        del view  # lets a bytearray be resized again
    else:
        ctypes.memmove(target, bytes(source), length)


def integer(value: Any, what: str, low: int, high: int, function: str,
            rule: str = "") -> int:
    """value as an int in low..high; TypeError for a non-integer, InvalidArgument outside."""
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not low <= number <= high:
        why = f" ({rule})" if rule else ""
        raise InvalidArgument(function, what, f"{what} must be {low} to {high}{why}, not {number}")
    return number


def data(value: Any, what: str) -> memoryview:
    if not isinstance(value, _BYTES_LIKE):
        raise TypeError(f"{what} must be bytes, not {type(value).__name__}")
    return memoryview(value).cast("B")


def text(value: Any, what: str, keeps: int, function: str) -> bytes:
    """A text that is no secret (an application identifier) as the bytes the library takes."""
    if isinstance(value, str):
        encoded = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, _BYTES_LIKE):
        encoded = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in encoded:
        raise InvalidArgument(function, what, f"{what} must not contain a NUL byte")
    if len(encoded) > keeps:
        raise InvalidArgument(function, what,
                              f"{what} must be 0 to {keeps} bytes, not {len(encoded)}")
    return encoded


def from_text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


class Buffer:
    """Library memory for one call, wiped when the `with` block ends.

    Never empty, so never NULL: the library takes a NULL buffer as a refused argument."""

    def __init__(self, content: Union[bytes, memoryview, None] = None, size: int = 0) -> None:
        length = len(content) if content is not None else size
        self.length = length
        self.raw = (ctypes.c_uint8 * max(1, length))()
        if content is not None:
            _copy_into(self.raw, content, length)

    def value(self) -> bytes:
        return bytes(self.raw)[:self.length]

    def __enter__(self) -> "Buffer":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        wipe(self.raw)


class SecretText:
    """A PIN or key as a NUL-terminated ctypes buffer, wiped when the `with` block ends.

    A bytearray is copied straight into the buffer; a str is encoded first, and that
    encoded copy is an immutable bytes object the package cannot wipe."""

    def __init__(self, value: Any, what: str, function: str, *, low: int, high: int) -> None:
        if isinstance(value, str):
            if "\0" in value:
                raise InvalidArgument(function, what, f"{what} must not contain a NUL character")
            source: Union[bytes, bytearray, memoryview] = value.encode("utf-8")
        elif isinstance(value, (bytes, bytearray)):
            source = value
        elif isinstance(value, memoryview):
            source = value.cast("B")
        else:
            raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
        length = len(source)
        if isinstance(source, memoryview):
            has_nul = 0 in source
        else:
            has_nul = b"\0" in source
        if has_nul:
            raise InvalidArgument(function, what, f"{what} must not contain a NUL byte")
        if not low <= length <= high:
            raise InvalidArgument(function, what,
                                  f"{what} must be {low} to {high} bytes, not {length}")
        self.raw = ctypes.create_string_buffer(length + 1)
        _copy_into(self.raw, source, length)
        del source

    def __enter__(self) -> Any:
        return self.raw

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        wipe(self.raw)
