"""Wrong PINs and credentials: the error in full, and the token locking itself."""
from __future__ import annotations

import pytest

from vtoken_server import FACTORY_SUPER_PIN
from tavromgr import Credential, TavroError, WrongPin

TRIES = 5
WRONG = 505   # the software token's answer to a wrong PIN or credential (status 0x8050)
LOCKED = 506  # ... and to a locked one (status 0x8060)


def test_a_wrong_super_pin_in_full(vtoken, library):
    assert library.reads_whole_stack and library.has("TavroGetErrors")
    vtoken.start(tokens=1)
    [token] = library.find_all()
    with pytest.raises(TavroError) as caught:
        token.login_super("00000000")
    error = caught.value
    assert (error.function, error.code, error.stack) == ("TavroCheckSuperPin", WRONG, (WRONG, 106))
    assert error.meaning == "the token refused the command with status 0x8050"
    assert (error.result, error.result_meaning) == (6, "the token refused the PIN")
    assert isinstance(error, WrongPin)
    assert str(error).endswith("error record (oldest first): 505 106]")
    with token.login_super(FACTORY_SUPER_PIN):  # a refusal leaves the token keyed
        assert token.read_file(0, count=1) is not None


def _super_pin_login(library, pin):
    [token] = library.find_all()
    token.login_super(pin).token.logout()


def _credential_login(library, credential):
    [token] = library.find_all()
    token.login(credential).token.logout()


@pytest.mark.parametrize("login", [_super_pin_login, _credential_login],
                         ids=["super PIN", "credential"])
def test_the_token_locks_when_the_tries_run_out(vtoken, library, login):
    vtoken.start(tokens=1)
    [token] = library.find_all()
    with token.login_super(FACTORY_SUPER_PIN):
        credential = token.set_user_pin("4321")
    right = FACTORY_SUPER_PIN if login is _super_pin_login else credential
    wrong = ("87654321" if login is _super_pin_login
             else Credential(*(w ^ 1 for w in credential.words)))

    login(library, right)  # a success sets the tries back
    for _ in range(TRIES - 1):
        with pytest.raises(TavroError) as caught:
            login(library, wrong)
        assert caught.value.stack == (WRONG, 106)
    login(library, right)  # one try was left: the count starts again
    answers = []
    for _ in range(TRIES):
        with pytest.raises(TavroError) as caught:
            login(library, wrong)
        answers.append(caught.value.code)
    assert answers == [WRONG] * (TRIES - 1) + [LOCKED]  # the last try locks it
    with pytest.raises(TavroError) as caught:
        login(library, right)  # now even the right one is refused
    assert (caught.value.code, caught.value.stack) == (LOCKED, (LOCKED, 106))
