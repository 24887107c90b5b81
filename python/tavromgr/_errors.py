"""TavroError, the named errors under it, and which one a failed call raises.

Every message says what happened in words first, what to do where there is something to
do, and the numbers (function, code, direct result, the call's error record) after.
"""
from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple, Type

from ._codes import MEANINGS, ErrorCode

TRANSPORT_CODES = frozenset(range(ErrorCode.kErrorReadReport, ErrorCode.kErrorFlush + 1))
LOGIN_FUNCTIONS = frozenset({"TavroCheckSuperPin", "TavroLogin"})
# How the tokens refuse a wrong PIN or credential, and one whose tries ran out.
WRONG_PIN_CODE = ErrorCode.kErrorStatus8050
PIN_LOCKED_CODE = ErrorCode.kErrorStatus8060
LOGIN_REQUIRED_CODE = ErrorCode.kErrorStatus8040
UDEV_RULE = "70-tavromgr.rules"


def meaning(code: int) -> str:
    """The library's meaning of an error code."""
    return MEANINGS.get(code, f"unknown error code {code}")


class TavroError(Exception):
    """A library call failed.

    function: the library function (the one that would have been called, for errors the
        package raises before calling).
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

    # What happened, in words, and what to do; the subclasses say more.
    summary: str = ""
    advice: str = ""

    def __init__(self, function: str, stack: Sequence[int], result: Optional[int] = None,
                 result_meaning: Optional[str] = None, *, code: Optional[int] = None,
                 detail: str = "") -> None:
        self.function = function
        self.stack = tuple(int(c) for c in stack)
        if code is None:
            code = self.stack[0] if self.stack else 0
        self.code = code
        self.meaning = meaning(code) if code else "no error code was recorded"
        self.result = result
        self.result_meaning = result_meaning
        self.detail = detail
        super().__init__(self._message())

    def _words(self) -> str:
        words = self.detail or self.summary or self.meaning
        return f"{words}; {self.advice}" if self.advice else words

    def _numbers(self) -> str:
        text = f"{self.function} failed: error {self.code}, {self.meaning}"
        if self.result is not None:
            text += f"; result {self.result}"
            if self.result_meaning:
                text += f" ({self.result_meaning})"
        codes = " ".join(str(c) for c in self.stack) or "empty"
        return text + f"; error record (oldest first): {codes}"

    def _message(self) -> str:
        return f"{self._words()} [{self._numbers()}]"

    def __str__(self) -> str:
        return self._message()

    def __reduce__(self) -> Tuple[Any, ...]:  # keeps the fields through pickling
        return (_rebuild, (type(self), self.function, self.stack, self.result,
                           self.result_meaning, self.code, self.detail))


def _rebuild(cls: Type[TavroError], function: str, stack: Tuple[int, ...],
             result: Optional[int], result_meaning: Optional[str], code: int,
             detail: str) -> TavroError:
    return cls(function, stack, result, result_meaning, code=code, detail=detail)


class WrongPin(TavroError):
    """The token refused the PIN or credential; tries remain."""

    summary = "the token refused the PIN or credential"
    advice = "check it: every wrong try counts towards locking the token"


class PinLocked(TavroError):
    """The token's tries for this PIN or credential ran out: it refuses even the right one."""

    summary = "the PIN or credential is locked: its tries ran out"
    advice = ("a locked credential is unlocked by setting a new user PIN under a super-PIN "
              "login; a locked super PIN stays locked")


class NotLoggedIn(TavroError):
    """The operation needs a login that the token does not have."""

    summary = "the token is not logged in, and the operation needs a login"
    advice = "log in first (login_super or login)"


class SessionLost(TavroError):
    """The token was keyed again by another discovery (this or another process): the key
    this process holds no longer matches, so its answers cannot be read."""

    summary = "the token's session was lost: another discovery keyed the token again"
    advice = "discover the token again (find_all or find) and log in again"


class Disconnected(TavroError):
    """The token was pulled out, or stopped answering."""

    summary = "the token was pulled out or stopped answering"
    advice = "plug it in and discover it again"


class TokenClosed(TavroError):
    """The Token is spent: a later discovery or a logout closed it. Raised by the package
    before calling the library (or when the library no longer knows the handle)."""

    summary = "this token is closed: a later discovery or a logout spent it"
    advice = "discover it again (find_all, find or refresh)"

    def __init__(self, function: str, stack: Sequence[int], result: Optional[int] = None,
                 result_meaning: Optional[str] = None, *, code: Optional[int] = None,
                 detail: str = "") -> None:
        if code is None and not stack:
            code = ErrorCode.kErrorUnknownHandle  # what the library would have said
        super().__init__(function, stack, result, result_meaning, code=code, detail=detail)

    def _numbers(self) -> str:
        if self.stack:
            return super()._numbers()
        return f"{self.function} not called: error {self.code}, {self.meaning}"


class LockUnavailable(TavroError):
    """The machine-wide exchange lock could not be opened or taken; nothing was sent."""

    summary = "the machine-wide exchange lock could not be opened or taken; nothing was sent"
    advice = "check that this account may open the lock file (the package's tmpfiles entry)"


class InvalidArgument(TavroError, ValueError):
    """An argument is outside what the library takes; raised before any call."""

    argument: str

    def __init__(self, function: str, argument: str, detail: str) -> None:
        self.argument = argument
        super().__init__(function, (), code=ErrorCode.kErrorBadArgument, detail=detail)

    def _numbers(self) -> str:
        return f"{self.function} not called: error {self.code}, {self.meaning}"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, self.argument, self.detail))


class NoAccess(TavroError, PermissionError):
    """Tokens are present but none could be opened by this process."""

    paths: Tuple[str, ...]

    def __init__(self, function: str, stack: Sequence[int], result: Optional[int],
                 denied: Sequence[str], unavailable: Sequence[str]) -> None:
        self.paths = tuple(denied) + tuple(unavailable)
        self.denied = tuple(denied)
        self.unavailable = tuple(unavailable)
        parts = []
        if denied:
            parts.append("this account may not open the token(s) at " + ", ".join(denied)
                         + f": install the udev rule {UDEV_RULE} (in /etc/udev/rules.d or "
                         "/usr/lib/udev/rules.d), reload udev and plug the token(s) in again")
        if unavailable:
            parts.append("the token(s) at " + ", ".join(unavailable) + " could not be opened "
                         "(in use or gone)")
        super().__init__(function, stack, result, "no token found",
                         detail="tokens are present but none could be opened: "
                         + "; ".join(parts))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function, self.stack, self.result, self.denied,
                             self.unavailable))


class Unsupported(TavroError, NotImplementedError):
    """The loaded library lacks a function the package needs for this."""

    def __init__(self, function: str, version: str) -> None:
        super().__init__(function, (), code=0,
                         detail=f"the loaded library ({version}) lacks {function}; "
                         "use TavroMgr 1.1.0 or later")

    def _numbers(self) -> str:
        return f"{self.function} not exported"


def error_class(function: str, stack: Sequence[int]) -> Type[TavroError]:
    """The named error a failed call with this record raises."""
    if not stack:
        return TavroError
    root = stack[0]
    if root in (WRONG_PIN_CODE, PIN_LOCKED_CODE) and function in LOGIN_FUNCTIONS:
        return WrongPin if root == WRONG_PIN_CODE else PinLocked
    if root == ErrorCode.kErrorAnswerCrc:
        return SessionLost
    if root in TRANSPORT_CODES:
        return Disconnected
    if root == ErrorCode.kErrorExchangeLock:
        return LockUnavailable
    if root in (ErrorCode.kErrorUnknownHandle, ErrorCode.kErrorNotOpen):
        return TokenClosed
    if root in (ErrorCode.kErrorWrongState, LOGIN_REQUIRED_CODE):
        return NotLoggedIn
    return TavroError


def make_error(function: str, stack: Sequence[int], result: Optional[int] = None,
               result_meaning: Optional[str] = None) -> TavroError:
    return error_class(function, stack)(function, stack, result, result_meaning)
