"""Presence through the stand-in library: the listing, watching, and tokens nobody may open."""
from __future__ import annotations

import threading

import pytest

import tavromgr
from fake_library import FakeLibrary, open_tokens
from tavromgr import Access, Device, NoAccess, PresenceEvent

TOKEN = (0x2E41, 0x7A15)


def test_the_listing_names_each_device_and_this_processes_token(fake, lib):
    [token] = open_tokens(lib, 41)
    fake.present = [(*TOKEN, 41, 0, b"/dev/hidraw0"), (*TOKEN, 0, 1, b"/dev/hidraw1"),
                    (*TOKEN, 99, 7, b"/dev/hidraw2")]  # 99: not a handle this package holds
    found = tavromgr._presence.list_present(lib)
    assert found == [Device(*TOKEN, "/dev/hidraw0", Access.OK, token),
                     Device(*TOKEN, "/dev/hidraw1", Access.NO_PERMISSION, None),
                     Device(*TOKEN, "/dev/hidraw2", Access.UNAVAILABLE, None)]
    assert [name for name, _ in fake.calls] == ["TavroListPresent"]  # nothing else was called


def test_a_long_listing_is_asked_again_with_room_for_all(fake, lib):
    fake.present = [(*TOKEN, 0, 0, f"/dev/hidraw{i}".encode()) for i in range(40)]
    assert len(tavromgr._presence.list_present(lib)) == 40
    assert [args[1] for args in fake.args_of("TavroListPresent")] == [32, 40]


@pytest.mark.parametrize("accesses, raised", [
    ((1, 1), True),    # no permission on any
    ((1, 2), True),    # one not allowed, one in use
    ((0, 1), False),   # one could be opened: it did not answer, which is another error
    ((), False),       # nothing plugged in
])
def test_find_all_says_when_tokens_are_present_but_none_could_be_opened(fake, lib, accesses,
                                                                       raised):
    fake.present = [(*TOKEN, 0, a, f"/dev/hidraw{i}".encode()) for i, a in enumerate(accesses)]
    fake.fail("TavroFindAll", 3)
    if not raised:
        assert lib.find_all() == []
        return
    with pytest.raises(NoAccess) as caught:
        lib.find_all()
    assert caught.value.paths == tuple(f"/dev/hidraw{i}" for i in range(len(accesses)))
    assert "70-tavromgr.rules" in str(caught.value)
    assert caught.value.code == 3 and caught.value.function == "TavroFindAll"


def test_without_the_listing_none_found_stays_an_empty_list():
    fake = FakeLibrary(beyond=False)
    fake.fail("TavroFindAll", 3)
    assert tavromgr.Library(dll=fake).find_all() == []


def test_watch_yields_what_came_and_went(fake, lib):
    fake.present = [(*TOKEN, 0, 0, b"/dev/hidraw0")]
    waits = []

    def wait(lib_, seen, timeout_ms, current):
        waits.append((seen, timeout_ms))
        if len(waits) == 3:  # something changed while the iterator waited
            fake.present = [(*TOKEN, 0, 0, b"/dev/hidraw1")]
            fake.presence += 1
        changed = seen == 0 or fake.presence != seen
        fake.write_u32(current, fake.presence if changed else seen)
        return 0 if changed else 1
    fake.behaviour["TavroWaitPresence"] = wait
    events = list(tavromgr._presence.watch(lib, timeout=0.3))
    assert [(e.kind, e.device.path) for e in events] == [("removed", "/dev/hidraw0"),
                                                         ("added", "/dev/hidraw1")]
    assert isinstance(events[0], PresenceEvent)
    assert waits[0] == (0, 0) and all(t <= 250 for _, t in waits)


def test_a_wait_does_not_hold_the_call_lock(fake, lib):
    [token] = open_tokens(lib, 41)
    fake.succeed("TavroLed")
    led_done = threading.Event()

    def wait(lib_, seen, timeout_ms, current):
        other = threading.Thread(target=lambda: (token.led(1), led_done.set()))
        other.start()
        other.join(5)
        fake.write_u32(current, seen)
        return 1
    fake.behaviour["TavroWaitPresence"] = wait
    assert tavromgr._presence.wait_change(lib, 5, 100) == (False, 5)
    assert led_done.is_set()


def test_the_version_comes_from_the_library(fake, lib):
    assert lib.version == "1.1.0"
    assert tavromgr.Library(dll=FakeLibrary(beyond=False)).version is None


def test_module_functions_use_the_default_library(monkeypatch, fake, lib):
    monkeypatch.setattr(tavromgr, "_default", lib)
    fake.present = [(*TOKEN, 0, 0, b"/dev/hidraw0")]
    assert [d.path for d in tavromgr.devices()] == ["/dev/hidraw0"]
    assert tavromgr.library_version() == "1.1.0"
    fake.hand_out("TavroRefresh", [3])
    assert [t.handle for t in tavromgr.refresh()] == [3]
    with pytest.raises(ValueError):
        next(tavromgr.watch(timeout=-1))
