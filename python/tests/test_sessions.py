"""Sessions: spent Tokens across Library objects, refresh, and the logout at interpreter exit."""
from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import tavromgr
from fake_library import FakeLibrary, open_tokens
from tavromgr import TokenClosed

HERE = Path(__file__).resolve().parent


def test_a_discovery_through_another_library_object_spends_the_tokens(fake):
    first, second = tavromgr.Library(dll=fake), tavromgr.Library(dll=fake)
    fake.hand_out("TavroFindAll", [11, 12])
    tokens = first.find_all()
    assert not any(t.closed for t in tokens)
    fake.hand_out("TavroFindAll", [12, 13])  # one handle number comes again
    again = second.find_all()
    assert all(t.closed for t in tokens)
    assert not any(t.closed for t in again)
    calls = len(fake.calls)
    with pytest.raises(TokenClosed) as caught:
        tokens[1].led(1)  # handle 12, now another Token's
    assert len(fake.calls) == calls  # refused without calling the library
    assert caught.value.function == "TavroLed" and caught.value.code == 4
    assert str(caught.value).startswith("this token is closed")


def test_libraries_of_other_files_do_not_spend_each_other(fake):
    other = FakeLibrary()
    fake.hand_out("TavroFindAll", [11])
    other.hand_out("TavroFindAll", [11])
    [token] = tavromgr.Library(dll=fake).find_all()
    tavromgr.Library(dll=other).find_all()
    assert not token.closed


def test_refresh_keeps_the_tokens_still_open_with_their_logins(fake, lib):
    fake.hand_out("TavroFindAll", [11, 12])
    kept, pulled = lib.find_all()
    fake.succeed("TavroCheckSuperPin")
    kept.login_super("12345678")
    fake.hand_out("TavroRefresh", [11, 14])
    refreshed = lib.refresh()
    assert refreshed[0] is kept and kept.logged_in
    assert pulled.closed
    assert refreshed[1].handle == 14 and not refreshed[1].closed
    assert lib.tokens() == refreshed


def test_refresh_needs_a_library_that_has_it():
    lib = tavromgr.Library(dll=FakeLibrary(beyond=False))
    with pytest.raises(tavromgr.Unsupported) as caught:
        lib.refresh()
    assert isinstance(caught.value, NotImplementedError)
    assert "TavroRefresh" in str(caught.value) and "1.1.0" in str(caught.value)


def test_a_logout_or_a_refused_login_ends_the_login(fake, lib):
    [token] = open_tokens(lib, 11)
    fake.succeed("TavroCheckSuperPin")
    token.login_super("12345678")
    assert token.logged_in
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(tavromgr.WrongPin):
        token.login_super("wrong")
    assert not token.logged_in and not token.closed  # keyed, still open
    fake.succeed("TavroLogin")
    fake.succeed("TavroLogout")
    token.login(tavromgr.Credential(1, 2, 3, 4))
    token.logout()
    assert token.closed and not token.logged_in


EXIT_SCRIPT = textwrap.dedent("""
    import sys
    sys.path[:0] = [{tests!r}, {package!r}]
    import tavromgr
    from fake_library import FakeLibrary, open_tokens

    fake = FakeLibrary()
    lib = tavromgr.Library(dll=fake)
    fake.succeed("TavroCheckSuperPin")
    fake.succeed("TavroLogout", lambda handle: print("logout", handle, flush=True))
    in_block, left, logged_out, spent = open_tokens(lib, 1, 2, 3, 4)
    with in_block.login_super("1"):
        pass
    left.login_super("1")        # no with: logged out at exit
    logged_out.login_super("1")
    logged_out.logout()
    print("end", flush=True)
    {ending}
""")


@pytest.mark.parametrize("ending, logouts", [
    ("", ["2"]),                         # the script ends: token 2 is logged out
    ("sys.exit(3)", ["2"]),
    ("lib._hand_out([5], keep=False)", []),  # a discovery spent it: nothing to log out
])
def test_a_login_left_open_is_logged_out_at_exit(ending, logouts):
    script = EXIT_SCRIPT.format(tests=str(HERE), package=str(HERE.parent), ending=ending)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    lines = done.stdout.split()
    assert lines[:5] == ["logout", "1", "logout", "3", "end"], done.stdout + done.stderr
    assert lines[5:] == [word for handle in logouts for word in ("logout", handle)]
    assert not done.stderr
