"""Failures become TavroError with the call's code, meaning, whole stack and direct result."""
from __future__ import annotations

import pickle

import pytest

import tavromgr
from tavromgr import TavroError, _codes
from tavromgr._core import STACK_CAPACITY, decode_stack

HANDLE = 77


@pytest.fixture
def token(lib):
    return tavromgr.Token(lib, HANDLE, lib._generation)


def test_a_refused_pin_carries_code_meaning_stack_and_result(fake, token):
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(TavroError) as caught:
        token.login_super("00000000")
    error = caught.value
    assert (error.function, error.code, error.stack) == ("TavroCheckSuperPin", 505, (505, 106))
    assert error.meaning == _codes.MEANINGS[505]
    assert (error.result, error.result_meaning) == (6, "the token refused the PIN")
    assert str(error) == ("TavroCheckSuperPin failed: error 505, the token refused the command "
                          "with status 0x8050; result 6 (the token refused the PIN); "
                          "error stack (oldest first): 505 106")


def test_a_stack_result_failure_has_no_direct_result(fake, token):
    fake.fail("TavroGetUid", 20, 103)
    with pytest.raises(TavroError) as caught:
        token.uid
    assert (caught.value.code, caught.value.stack, caught.value.result) == (20, (20, 103), None)


def test_codes_left_by_earlier_failures_are_not_the_calls(fake, token):
    # The library returns the oldest code since its last clear; this call cleared nothing.
    fake.push(3, 20, 103)
    fake.fail("TavroSetUserPin", 5, 5, clear=False)
    with pytest.raises(TavroError) as caught:
        token.set_user_pin("1234")
    assert caught.value.stack == (5, 5)  # both codes, though they are equal
    assert caught.value.result == 1


def test_a_stack_result_of_an_older_code_is_replaced_by_the_calls_own(fake, token):
    fake.push(106)
    with pytest.raises(TavroError) as caught:
        token.led(1)  # the stand-in refuses the handle: 4, then 5
    assert (caught.value.code, caught.value.stack) == (4, (4, 5))


def test_failures_in_a_row_each_read_their_own_stack(fake, token):
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    for _ in range(3):
        with pytest.raises(TavroError) as caught:
            token.login_super("0")
        assert caught.value.stack == (505, 106)
    fake.fail("TavroCheckSuperPin", 506, 106, result=6)
    with pytest.raises(TavroError) as caught:
        token.login_super("0")
    assert caught.value.stack == (506, 106)


def test_a_long_stack_is_read_whole(fake, token):
    codes = [500 + i % 22 for i in range(120)]
    fake.fail("TavroReadFile", *codes, clear=False)
    with pytest.raises(TavroError) as caught:
        token.read_file(0, 0, 1)
    assert caught.value.stack == tuple(codes)


def test_a_success_reads_no_stack(fake, token):
    fake.succeed("TavroLed")
    probes_before = fake.probes
    token.led(1)
    assert fake.probes - probes_before == 2  # the mark only


def test_an_empty_record_is_said_plainly(fake, token):
    fake.fail("TavroGetAppID", result=1, clear=False)  # pushed nothing
    with pytest.raises(TavroError) as caught:
        token.app_id
    assert (caught.value.code, caught.value.stack) == (0, ())
    assert "no error code was recorded" in str(caught.value)


def test_none_found_is_an_empty_list_and_other_failures_raise(fake, lib):
    fake.fail("TavroFindAll", 3)
    assert lib.find_all() == []
    fake.fail("TavroFind", 3)
    assert lib.find("app") == []
    fake.fail("TavroFindAll", 20, 103, 3)  # a token was there and did not answer
    with pytest.raises(TavroError) as caught:
        lib.find_all()
    assert (caught.value.stack, caught.value.result) == ((20, 103, 3), 1)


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


def test_readings_cover_the_stack_up_to_its_capacity(fake, token):
    fake.fail("TavroLed", *range(600, 600 + STACK_CAPACITY - 4), clear=True)
    with pytest.raises(TavroError) as caught:
        token.led(0)
    assert caught.value.stack == tuple(range(600, 600 + STACK_CAPACITY - 4))


def test_errors_survive_pickling():
    error = TavroError("TavroSetAppID", (504, 106), 6, "the token refused")
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.function, copy.stack, copy.result, str(copy)) == (
        "TavroSetAppID", (504, 106), 6, str(error))


def test_a_stack_that_cannot_be_read_whole_gives_the_oldest_code(fake):
    fake.refusal_codes = (2, 2)  # a library whose refusals push differently
    lib = tavromgr.Library(dll=fake)
    assert not lib.reads_whole_stack
    token = tavromgr.Token(lib, HANDLE, lib._generation)
    fake.fail("TavroGetUid", 20, 103)
    with pytest.raises(TavroError) as caught:
        token.uid
    assert caught.value.stack == (20,)
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(TavroError) as caught:
        token.login_super("0")
    assert (caught.value.stack, caught.value.result) == ((505,), 6)


def test_the_stack_check_passes_on_a_library_as_specified(lib):
    assert lib.reads_whole_stack
