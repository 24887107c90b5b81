"""TavroError and the meanings of the library's codes."""
from __future__ import annotations

from typing import Optional, Sequence, Tuple

from ._codes import MEANINGS


def meaning(code: int) -> str:
    """The library's meaning of an error code."""
    return MEANINGS.get(code, f"unknown error code {code}")


class TavroError(Exception):
    """A library call failed.

    code: the root cause, the oldest code the failing call recorded (0 if it recorded none).
    meaning: the library's words for it.
    stack: every code the call recorded, oldest first.
    result: the function's direct result, for the functions that return one (else None).
    result_meaning: what that direct result says.
    """

    function: str
    code: int
    meaning: str
    stack: Tuple[int, ...]
    result: Optional[int]
    result_meaning: Optional[str]

    def __init__(self, function: str, stack: Sequence[int], result: Optional[int] = None,
                 result_meaning: Optional[str] = None) -> None:
        self.function = function
        self.stack = tuple(stack)
        self.code = self.stack[0] if self.stack else 0
        self.meaning = meaning(self.code) if self.stack else "no error code was recorded"
        self.result = result
        self.result_meaning = result_meaning
        super().__init__(self._message())

    def _message(self) -> str:
        text = f"{self.function} failed: error {self.code}, {self.meaning}"
        if self.result is not None:
            text += f"; result {self.result}"
            if self.result_meaning:
                text += f" ({self.result_meaning})"
        codes = " ".join(str(c) for c in self.stack) or "empty"
        return text + f"; error stack (oldest first): {codes}"

    def __reduce__(self):  # keeps the fields through pickling
        return (type(self), (self.function, self.stack, self.result, self.result_meaning))
