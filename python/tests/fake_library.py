"""A stand-in for the library behind real C function pointers.

The package declares its argtypes on these pointers as it does on the real library's, so
ctypes converts every argument for real; Python functions then play the library, with an
error stack that behaves as the library's (128 codes, oldest dropped, oldest returned).
"""
from __future__ import annotations

import ctypes
from typing import Any, Callable, Dict, List, Optional, Tuple

import c_header

CAPACITY = 128


def _callback_param(c_type: str) -> Any:
    # Pointers arrive as plain addresses (None for NULL) so the stand-in can write through them.
    return ctypes.c_void_p if c_type.endswith("*") else c_header.C_TYPES[c_type]


class FakeLibrary:
    def __init__(self) -> None:
        self.stack: List[int] = []
        self.calls: List[Tuple[str, tuple]] = []  # every call but the stack probes; texts
                                                   # (const char*) as bytes
        self.probes = 0                            # calls of the probe refusals
        self.behaviour: Dict[str, Callable[..., int]] = {}
        self.errors: List[BaseException] = []      # raised inside a callback
        self.refusal_codes: Tuple[int, ...] = (2,)  # what refusing NULL memory pushes
        self.conventions = {}
        self.params = {}
        self._callbacks = []
        for prototype in c_header.prototypes():
            self.conventions[prototype.name] = prototype.convention
            self.params[prototype.name] = prototype.params
            callback_type = ctypes.CFUNCTYPE(ctypes.c_int32,
                                             *map(_callback_param, prototype.params))
            callback = callback_type(self._dispatcher(prototype.name))
            self._callbacks.append(callback)
            address = ctypes.cast(callback, ctypes.c_void_p).value
            setattr(self, prototype.name, ctypes.CFUNCTYPE(ctypes.c_int32)(address))

    # the error stack, as the library keeps it

    def push(self, *codes: int) -> None:
        for code in codes:
            if len(self.stack) == CAPACITY:
                self.stack.pop(0)
            self.stack.append(code)

    def clear(self) -> None:
        self.stack.clear()

    def stack_result(self, failed: bool = True) -> int:
        return (self.stack[0] if self.stack else 0) if failed else 0

    def fail(self, name: str, *codes: int, result: int = 1, clear: bool = True) -> None:
        """Makes `name` fail after pushing codes (as after an exchange, which clears first)."""
        def failing(lib: "FakeLibrary", *args: Any) -> int:
            if clear:
                lib.clear()
            lib.push(*codes)
            return result if lib.conventions[name] == "direct" else lib.stack_result()
        self.behaviour[name] = failing

    def succeed(self, name: str, action: Optional[Callable[..., None]] = None) -> None:
        def succeeding(lib: "FakeLibrary", *args: Any) -> int:
            if action is not None:
                action(*args)
            lib.clear()
            return 0
        self.behaviour[name] = succeeding

    def args_of(self, name: str) -> List[tuple]:
        return [args for called, args in self.calls if called == name]

    # memory the package handed over

    @staticmethod
    def text_at(address: int) -> bytes:
        return ctypes.string_at(address)

    @staticmethod
    def bytes_at(address: int, count: int) -> bytes:
        return ctypes.string_at(address, count)

    @staticmethod
    def write(address: int, data: bytes) -> None:
        ctypes.memmove(address, data, len(data))

    @staticmethod
    def write_u32(address: int, value: int) -> None:
        ctypes.c_uint32.from_address(address).value = value

    # dispatch

    def _dispatcher(self, name: str) -> Callable[..., int]:
        def dispatch(*args: Any) -> int:
            try:
                return self._run(name, args)
            except BaseException as error:  # ctypes would print it and return 0
                self.errors.append(error)
                return -1
        return dispatch

    def _run(self, name: str, args: tuple) -> int:
        if name == "TavroReadMem" and args[0] == 0:
            # Handle 0 is never valid: the library refuses NULL memory (2), else the handle
            # (4, then 5), and sends nothing.
            self.probes += 1
            handle, offset, count, buffer = args
            if count != 0 and buffer is None:
                self.push(*self.refusal_codes)
            else:
                self.push(4, 5)
            return self.stack_result()
        # Texts are copied as they were passed: their memory is gone after the call.
        seen = tuple(self.text_at(a) if t == "const char*" and a is not None else a
                     for t, a in zip(self.params[name], args))
        self.calls.append((name, seen))
        if name in self.behaviour:
            return self.behaviour[name](self, *args)
        self.push(4, 5)  # an unknown handle
        return 1 if self.conventions[name] == "direct" else self.stack_result()
