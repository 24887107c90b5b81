"""Which tokens are plugged in, and following them as they come and go, without any
exchange: no token is keyed again and no process's session or login changes."""
from __future__ import annotations

import ctypes
import enum
import logging
import time
from typing import Dict, Iterator, List, NamedTuple, Optional, Tuple

from . import _library
from ._binding import TavroDevice
from ._convert import from_text
from ._session import Token

log = logging.getLogger("tavromgr")

_FIRST_ROOM = 32
# A wait is cut into slices this long, so that Ctrl-C and a time-out are seen in time.
_WAIT_SLICE_MS = 250


class Access(enum.IntEnum):
    """Whether this process can open a present token."""

    OK = 0
    NO_PERMISSION = 1  # this account may not open it (see the udev rule)
    UNAVAILABLE = 2    # it cannot be opened for another reason (in use, gone)


class Device(NamedTuple):
    """One token that is plugged in."""

    vendor_id: int
    product_id: int
    path: str              # the platform's device path
    access: Access
    token: Optional[Token]  # this process's open Token for it, if any


class PresenceEvent(NamedTuple):
    """A token plugged in ("added") or pulled out ("removed")."""

    kind: str
    device: Device


def _access(value: int) -> Access:
    try:
        return Access(value)
    except ValueError:
        return Access.UNAVAILABLE


def list_present(library: _library.Library) -> List[Device]:
    """The tokens plugged in now, in the order of the device walk."""
    room = _FIRST_ROOM
    while True:
        devices = (TavroDevice * room)()
        count = ctypes.c_int32(0)
        result, stack = library.invoke("TavroListPresent", devices, room, ctypes.byref(count))
        if result == 1 and count.value > room:
            room = count.value  # more came than there was room for: ask again
            continue
        if result != 0:
            raise library.error("TavroListPresent", result, stack)
        return [Device(d.vendorId, d.productId, from_text(d.path), _access(d.access),
                       library._token_of(d.handle))
                for d in devices[:count.value]]


def wait_change(library: _library.Library, seen: int, timeout_ms: int) -> Tuple[bool, int]:
    """Waits up to timeout_ms for the presence counter to differ from seen: (changed, the
    counter). The call lock is not held meanwhile, so other threads' calls go on."""
    wait = library._need("TavroWaitPresence")
    current = ctypes.c_uint32(0)
    result = int(wait(seen, timeout_ms, ctypes.byref(current)))
    if result not in (0, 1):
        raise library.error("TavroWaitPresence", result, ())
    return result == 0, current.value


def watch(library: _library.Library, timeout: Optional[float] = None
          ) -> Iterator[PresenceEvent]:
    """Yields an event for every token plugged in or pulled out from now on; ends when
    timeout seconds pass without a change (never when timeout is None)."""
    if timeout is not None and timeout < 0:
        raise ValueError(f"timeout must be 0 or more seconds, not {timeout}")
    _, seen = wait_change(library, 0, 0)
    known: Dict[str, Device] = {d.path: d for d in list_present(library)}
    quiet_since = time.monotonic()
    while True:
        slice_ms = _WAIT_SLICE_MS
        if timeout is not None:
            left = timeout - (time.monotonic() - quiet_since)
            if left <= 0:
                return
            slice_ms = max(1, min(slice_ms, int(left * 1000)))
        changed, current = wait_change(library, seen, slice_ms)
        if not changed:
            continue
        if current == 0:  # 0 asks for no wait: a counter at 0 cannot be waited on
            time.sleep(slice_ms / 1000)
        seen = current
        now = {d.path: d for d in list_present(library)}
        events = [PresenceEvent("removed", d) for p, d in known.items() if p not in now]
        events += [PresenceEvent("added", d) for p, d in now.items() if p not in known]
        known = now
        if events:
            quiet_since = time.monotonic()
        for event in events:
            log.debug("%s: %04x:%04x %s", event.kind, event.device.vendor_id,
                      event.device.product_id, event.device.path)
            yield event
