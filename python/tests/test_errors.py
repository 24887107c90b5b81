"""Failures become named TavroErrors with the call's code, meaning, record and direct result."""
from __future__ import annotations

import pickle

import pytest

import tavromgr
from fake_library import open_tokens
from tavromgr import (Disconnected, ErrorCode, InvalidArgument, LockUnavailable, NoAccess,
                      NotLoggedIn, PinLocked, SessionLost, TavroError, TokenClosed, WrongPin,
                      _codes)
from tavromgr._errors import make_error
from tavromgr._record import STACK_CAPACITY, decode_stack, own_codes

HANDLE = 77


@pytest.fixture
def any_lib(any_fake):
    return tavromgr.Library(dll=any_fake)


@pytest.fixture
def token(any_lib):
    return open_tokens(any_lib, HANDLE)[0]


def test_a_refused_pin_carries_code_meaning_stack_and_result(any_fake, token):
    any_fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(WrongPin) as caught:
        token.login_super("00000000")
    error = caught.value
    assert (error.function, error.code, error.stack) == ("TavroCheckSuperPin", 505, (505, 106))
    assert error.meaning == _codes.MEANINGS[505]
    assert (error.result, error.result_meaning) == (6, "the token refused the PIN")
    assert str(error) == (
        "the token refused the PIN or credential; check it: every wrong try counts towards "
        "locking the token [TavroCheckSuperPin failed: error 505, the token refused the command "
        "with status 0x8050; result 6 (the token refused the PIN); "
        "error record (oldest first): 505 106]")


def test_a_stack_result_failure_has_no_direct_result(any_fake, token):
    any_fake.fail("TavroGetUid", 20, 103)
    with pytest.raises(Disconnected) as caught:
        token.uid
    assert (caught.value.code, caught.value.stack, caught.value.result) == (20, (20, 103), None)
    assert str(caught.value).startswith("the token was pulled out or stopped answering; ")


def test_codes_left_by_earlier_failures_are_not_the_calls(any_fake, token):
    # The library returns the oldest code since its last clear; this call cleared nothing.
    any_fake.push(3, 20, 103)
    any_fake.fail("TavroSetUserPin", 5, 5, clear=False)
    with pytest.raises(NotLoggedIn) as caught:
        token.set_user_pin("1234")
    assert caught.value.stack == (5, 5)  # both codes, though they are equal
    assert caught.value.result == 1


def test_a_stack_result_of_an_older_code_is_replaced_by_the_calls_own(any_fake, token):
    any_fake.push(106)
    with pytest.raises(TokenClosed) as caught:
        token.led(1)  # the stand-in refuses the handle: 4, then 5
    assert (caught.value.code, caught.value.stack) == (4, (4, 5))
    assert token.closed  # the library no longer knows it


def test_failures_in_a_row_each_read_their_own_stack(any_fake, token):
    any_fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    for _ in range(3):
        with pytest.raises(WrongPin) as caught:
            token.login_super("0")
        assert caught.value.stack == (505, 106)
    any_fake.fail("TavroCheckSuperPin", 506, 106, result=6)
    with pytest.raises(PinLocked) as caught:
        token.login_super("0")
    assert caught.value.stack == (506, 106)


def test_a_long_stack_is_read_whole(any_fake, token):
    codes = [500 + i % 22 for i in range(120)]
    any_fake.fail("TavroReadFile", *codes, clear=False)
    with pytest.raises(TavroError) as caught:
        token.read_file(0, count=1)
    assert caught.value.stack == tuple(codes)


def test_readings_cover_the_stack_up_to_its_capacity(any_fake, token):
    any_fake.fail("TavroLed", *range(600, 600 + STACK_CAPACITY - 4), clear=True)
    with pytest.raises(TavroError) as caught:
        token.led(0)
    assert caught.value.stack == tuple(range(600, 600 + STACK_CAPACITY - 4))


def test_an_empty_record_is_said_plainly(any_fake, token):
    any_fake.fail("TavroGetAppID", result=1, clear=False)  # pushed nothing
    with pytest.raises(TavroError) as caught:
        token.app_id
    assert (caught.value.code, caught.value.stack) == (0, ())
    assert "no error code was recorded" in str(caught.value)


def test_none_found_is_an_empty_list_and_other_failures_raise(any_fake, any_lib):
    any_fake.fail("TavroFindAll", 3)
    assert any_lib.find_all() == []
    any_fake.fail("TavroFind", 3)
    assert any_lib.find("app") == []
    any_fake.fail("TavroFindAll", 20, 103, 3)  # a token was there and did not answer
    with pytest.raises(Disconnected) as caught:
        any_lib.find_all()
    assert (caught.value.stack, caught.value.result) == ((20, 103, 3), 1)


def test_the_record_is_read_with_get_errors_and_left_as_it_was(fake, lib):
    [token] = open_tokens(lib, HANDLE)
    fake.fail("TavroGetUid", 24, 20, 103)
    with pytest.raises(Disconnected) as caught:
        token.uid
    assert caught.value.stack == (24, 20, 103)
    assert fake.stack == [24, 20, 103]  # nothing pushed to read it
    assert fake.probes == 0


def test_a_success_reads_no_record(fake, lib):
    [token] = open_tokens(lib, HANDLE)
    fake.succeed("TavroLed")
    reads = fake.record_reads
    token.led(1)
    assert fake.record_reads - reads == 1  # the count before the call, nothing after


def test_the_refusal_reader_marks_each_call():
    from fake_library import FakeLibrary
    fake = FakeLibrary(beyond=False)
    [token] = open_tokens(tavromgr.Library(dll=fake), HANDLE)
    fake.succeed("TavroLed")
    probes_before = fake.probes
    token.led(1)
    assert fake.probes - probes_before == 2  # the mark only


@pytest.mark.parametrize("before, after, own", [
    ((), (505, 106), (505, 106)),
    ((505, 106), (505, 106), (505, 106)),            # the same failure again, after a clear
    ((505, 106), (505, 106, 5, 5), (5, 5)),          # refused before any exchange
    ((24, 20, 103), (4, 101), (4, 101)),             # an exchange cleared the record
])
def test_own_codes(before, after, own):
    assert own_codes(before, after) == own


@pytest.mark.parametrize("readings, stack", [
    ([2] * 120 + [2, 4, 5, 505, 106], (505, 106)),       # the mark, then the call's codes
    ([2, 4, 5, 5, 5], (5, 5)),
    ([2] * 10 + [2, 4, 5], ()),                          # a failure that recorded nothing
    ([9, 9, 2, 4, 5, 4, 5], (4, 5)),                     # older codes before the mark
    ([505] * 125 + [106], (505, 106)),                   # the call cleared the mark away
    ([20] * 120 + [20, 103], (20, 103)),                 # ... a bottom run reads as one
    ([], ()),
])
def test_decode_stack(readings, stack):
    assert decode_stack(readings) == stack


@pytest.mark.parametrize("function, stack, named", [
    ("TavroCheckSuperPin", (505, 106), WrongPin),
    ("TavroLogin", (505, 106), WrongPin),
    ("TavroLogin", (506, 106), PinLocked),
    ("TavroSetAppID", (505, 106), TavroError),           # not a login: only the token's code
    ("TavroSetSuperPin", (5, 5), NotLoggedIn),
    ("TavroWriteFile", (504, 106), NotLoggedIn),         # the token wants a login
    ("TavroGetUid", (111, 104), SessionLost),
    ("TavroGetUid", (24, 20, 103), Disconnected),
    ("TavroReadFile", (22, 103), Disconnected),
    ("TavroLed", (28,), Disconnected),
    ("TavroGetUid", (108,), LockUnavailable),
    ("TavroGetUid", (4, 5), TokenClosed),
    ("TavroGetUid", (113, 104), TavroError),
    ("TavroGetUid", (), TavroError),
])
def test_each_failure_raises_its_named_error(function, stack, named):
    error = make_error(function, stack)
    assert type(error) is named
    assert isinstance(error, TavroError)


def test_every_message_says_words_first_and_numbers_after():
    for error in (make_error("TavroGetUid", (111, 104)), make_error("TavroLed", (108,)),
                  TokenClosed("TavroGetUid", ()),
                  InvalidArgument("TavroReadFile", "count", "count must be 0 to 96, not 97")):
        words, numbers = str(error).split(" [", 1)
        assert error.function not in words and f"error {error.code}" not in words, words
        assert numbers.startswith(error.function) and f"error {error.code}," in numbers
    assert "discover the token again" in str(make_error("TavroGetUid", (111, 104)))


def test_invalid_argument_is_a_value_error_and_no_access_a_permission_error():
    error = InvalidArgument("TavroReadFile", "count", "count must be 0 to 96, not 97")
    assert isinstance(error, ValueError) and error.code == ErrorCode.kErrorBadArgument
    assert error.argument == "count" and error.stack == ()
    denied = NoAccess("TavroFindAll", (3,), 1, ["/dev/hidraw3"], [])
    assert isinstance(denied, PermissionError)
    assert "/dev/hidraw3" in str(denied) and "70-tavromgr.rules" in str(denied)


@pytest.mark.parametrize("error", [
    TavroError("TavroSetAppID", (504, 106), 6, "the token refused"),
    WrongPin("TavroCheckSuperPin", (505, 106), 6, "the token refused the PIN"),
    InvalidArgument("TavroReadFile", "count", "count must be 0 to 96, not 97"),
    NoAccess("TavroFindAll", (3,), 1, ["/dev/hidraw3"], ["/dev/hidraw4"]),
    TokenClosed("TavroGetUid", ()),
])
def test_errors_survive_pickling(error):
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.function, copy.stack, copy.code, copy.result, str(copy)) == (
        error.function, error.stack, error.code, error.result, str(error))


def test_a_stack_that_cannot_be_read_whole_gives_the_oldest_code():
    from fake_library import FakeLibrary
    fake = FakeLibrary(beyond=False)
    fake.refusal_codes = (2, 2)  # a library whose refusals push differently
    lib = tavromgr.Library(dll=fake)
    assert not lib.reads_whole_stack
    [token] = open_tokens(lib, HANDLE)
    fake.fail("TavroGetUid", 20, 103)
    with pytest.raises(Disconnected) as caught:
        token.uid
    assert caught.value.stack == (20,)
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(WrongPin) as caught:
        token.login_super("0")
    assert (caught.value.stack, caught.value.result) == ((505,), 6)


def test_the_stack_check_passes_on_a_library_as_specified(any_lib):
    assert any_lib.reads_whole_stack
