"""Reading the library's error record: which codes a failed call left.

The library keeps one record per process, of up to 128 codes, oldest first; a failure does
not clear codes older failures left. TavroGetErrors copies it without changing it. A library
built before that function answers only with the oldest code; its record is then read by
pushing refusals until the old codes drop off the bottom (kept for such libraries only).
"""
from __future__ import annotations

import ctypes
from typing import Any, Callable, List, Mapping, Sequence, Tuple

# The library keeps one error record per process, of this many codes; the oldest is dropped
# when a code is pushed onto a full record.
STACK_CAPACITY = 128
# What the refusal reader pushes before each call, so that the call's own codes can be told
# from older ones.
_MARK = (2, 4, 5)

Codes = Tuple[int, ...]


class RecordReader:
    """Reads the record before and after each call of one library."""

    def before(self) -> Codes:
        raise NotImplementedError

    def after(self, before: Codes, result: int, direct: bool) -> Codes:
        raise NotImplementedError

    @property
    def whole(self) -> bool:
        """False when only the oldest code can be read."""
        return True


def own_codes(before: Codes, after: Codes) -> Codes:
    """The codes a failed call recorded, from the record before and after it.

    Every exchange clears the record before it sends, so a call that reached the token left
    only its own codes. A call refused before any exchange (an argument, the handle, the
    state) clears nothing and appends its codes to what was there. A record that grew by
    exactly the old codes in front is read as such; anything else as the call's own.
    """
    if before and len(after) > len(before) and after[:len(before)] == before:
        return after[len(before):]
    return after


class GetErrorsReader(RecordReader):
    def __init__(self, get_errors: Callable[..., int]) -> None:
        self._get = get_errors
        self._codes = (ctypes.c_int32 * STACK_CAPACITY)()
        self._count = ctypes.c_int32(0)
        self._count_at = ctypes.pointer(self._count)  # made once: every call reads the count

    def read(self) -> Codes:
        result = self._get(self._codes, STACK_CAPACITY, self._count_at)
        if result not in (0, 1):
            return ()
        return tuple(self._codes[:min(self._count.value, STACK_CAPACITY)])

    def before(self) -> Codes:
        # Most calls start on an empty record: one call with no room tells.
        if self._get(None, 0, self._count_at) == 0 and self._count.value == 0:
            return ()
        return self.read()

    def after(self, before: Codes, result: int, direct: bool) -> Codes:
        return own_codes(before, self.read())


def decode_stack(readings: Sequence[int]) -> Codes:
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


class RefusalReader(RecordReader):
    """For a library without TavroGetErrors: leaves the record full of its own refusals,
    so code that calls the library directly in the same process sees code 2 as the oldest
    until some call succeeds."""

    def __init__(self, functions: Mapping[str, Any]) -> None:
        self._read_mem = functions["TavroReadMem"]
        self._whole = self._reading_works()

    def _push_refusal(self) -> int:
        return int(self._read_mem(0, 0, 513, None))  # no memory given: pushes 2

    def _reading_works(self) -> bool:
        """Whether the library's stack behaves as the reading needs: a full stack of
        refusals, then the mark's 4 and 5 on top, reach the bottom after exactly
        capacity - 2 and capacity - 1 further refusals, one code each."""
        for _ in range(STACK_CAPACITY):
            self._push_refusal()
        self._read_mem(0, 0, 0, None)
        readings = [self._push_refusal() for _ in range(STACK_CAPACITY)]
        bottom = STACK_CAPACITY - 3  # the reading after capacity - 2 refusals
        return readings[bottom:] == [4, 5, 2] and set(readings[:bottom]) == {2}

    @property
    def whole(self) -> bool:
        return self._whole

    def before(self) -> Codes:
        if self._whole:
            self._push_refusal()
            self._read_mem(0, 0, 0, None)  # handle 0 is never valid: pushes 4, then 5
        return ()

    def after(self, before: Codes, result: int, direct: bool) -> Codes:
        if not self._whole:
            return (self._push_refusal(),) if direct else (result,)  # the oldest code
        readings: List[int] = [self._push_refusal() for _ in range(STACK_CAPACITY)]
        return decode_stack(readings[:-1])  # the last reading is the first probe
