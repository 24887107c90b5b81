"""A stand-in for the library behind real C function pointers.

The package declares its argtypes on these pointers as it does on the real library's, so
ctypes converts every argument for real; Python functions then play the library, with an
error record that behaves as the library's (128 codes, oldest dropped, oldest returned).
The five functions beyond the twenty are played too (beyond=False leaves them out, as a
library built before them), whether or not the header in the tree declares them yet.
"""
from __future__ import annotations

import ctypes
from typing import Any, Callable, Dict, List, Optional, Tuple

import c_header

CAPACITY = 128
VERSION = 0x010100
BEYOND = {
    "TavroListPresent": c_header.Prototype(
        "TavroListPresent", ["TavroDevice*", "int32_t", "int32_t*"], "direct"),
    "TavroRefresh": c_header.Prototype("TavroRefresh", ["int32_t*", "int32_t*"], "direct"),
    "TavroWaitPresence": c_header.Prototype(
        "TavroWaitPresence", ["uint32_t", "uint32_t", "uint32_t*"], "direct"),
    "TavroGetErrors": c_header.Prototype(
        "TavroGetErrors", ["int32_t*", "int32_t", "int32_t*"], "direct"),
    "TavroVersion": c_header.Prototype("TavroVersion", [], "value", "uint32_t"),
}


def _callback_param(c_type: str) -> Any:
    # Pointers arrive as plain addresses (None for NULL) so the stand-in can write through them.
    return ctypes.c_void_p if c_type.endswith("*") else c_header.C_TYPES[c_type]


class FakeLibrary:
    def __init__(self, beyond: bool = True) -> None:
        self.stack: List[int] = []
        self.calls: List[Tuple[str, tuple]] = []  # every call but the record reads; texts
                                                   # (const char*) as bytes
        self.probes = 0                            # calls of the probe refusals
        self.record_reads = 0                      # calls of TavroGetErrors
        self.behaviour: Dict[str, Callable[..., int]] = {}
        self.errors: List[BaseException] = []      # raised inside a callback
        self.refusal_codes: Tuple[int, ...] = (2,)  # what refusing NULL memory pushes
        self.present: List[Tuple[int, int, int, int, bytes]] = []  # vid, pid, handle, access,
                                                                    # path
        self.presence = 1                          # the presence counter
        self.conventions: Dict[str, str] = {}
        self.params: Dict[str, List[str]] = {}
        self._callbacks = []
        prototypes = {p.name: p for p in c_header.prototypes()}
        for name, prototype in BEYOND.items():
            if beyond:
                prototypes.setdefault(name, prototype)
            else:
                prototypes.pop(name, None)
        for prototype in prototypes.values():
            self.conventions[prototype.name] = prototype.convention
            self.params[prototype.name] = prototype.params
            restype = c_header.C_TYPES[prototype.restype]
            callback_type = ctypes.CFUNCTYPE(restype, *map(_callback_param, prototype.params))
            callback = callback_type(self._dispatcher(prototype.name))
            self._callbacks.append(callback)
            address = ctypes.cast(callback, ctypes.c_void_p).value
            setattr(self, prototype.name, ctypes.CFUNCTYPE(restype)(address))

    # the error record, as the library keeps it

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

    def hand_out(self, name: str, handles: List[int]) -> None:
        """Makes discovery function `name` succeed with these handles."""
        def discover(*args: Any) -> None:
            handles_at, count_at = args[-2], args[-1]
            for i, handle in enumerate(handles):
                self.write(handles_at + 4 * i, handle.to_bytes(4, "little", signed=True))
            self.write(count_at, len(handles).to_bytes(4, "little"))
        self.succeed(name, discover)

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
        if name == "TavroGetErrors" and name not in self.behaviour:
            return self._get_errors(*args)
        if name == "TavroVersion":
            return VERSION
        # Texts are copied as they were passed: their memory is gone after the call.
        seen = tuple(self.text_at(a) if t == "const char*" and a is not None else a
                     for t, a in zip(self.params[name], args))
        self.calls.append((name, seen))
        if name in self.behaviour:
            return self.behaviour[name](self, *args)
        if name == "TavroListPresent":
            return self._list_present(*args)
        if name == "TavroWaitPresence":
            seen_counter, _, current = args
            self.write_u32(current, self.presence if self.presence != seen_counter or
                           seen_counter == 0 else seen_counter)
            return 0 if seen_counter == 0 or self.presence != seen_counter else 1
        self.push(4, 5)  # an unknown handle
        return 1 if self.conventions[name] == "direct" else self.stack_result()

    def _get_errors(self, codes: Optional[int], capacity: int, count: int) -> int:
        self.record_reads += 1
        if count is None or capacity < 0 or (codes is None and capacity > 0):
            return 2
        for i, code in enumerate(self.stack[:capacity]):
            ctypes.c_int32.from_address(codes + 4 * i).value = code
        ctypes.c_int32.from_address(count).value = len(self.stack)
        return 0 if len(self.stack) <= capacity else 1

    def _list_present(self, devices: Optional[int], capacity: int, count: int) -> int:
        from tavromgr._binding import TavroDevice
        for i, (vid, pid, handle, access, path) in enumerate(self.present[:capacity]):
            device = TavroDevice.from_address(devices + ctypes.sizeof(TavroDevice) * i)
            device.vendorId, device.productId, device.handle = vid, pid, handle
            device.access, device.path = access, path
        ctypes.c_int32.from_address(count).value = len(self.present)
        return 0 if len(self.present) <= capacity else 1


def open_tokens(library: Any, *handles: int) -> List[Any]:
    """Tokens for these handles, as a discovery would hand them out."""
    return library._hand_out(list(handles), keep=False)
