"""Secrets: a Credential never shows itself, PINs and keys are wiped from the buffers the
library saw, and the log names calls and results, never a secret."""
from __future__ import annotations

import ctypes
import json
import logging
import pickle

import pytest

import tavromgr
from fake_library import open_tokens
from tavromgr import Credential

WORDS = (0xDEADBEEF, 0x01234567, 0x89ABCDEF, 0x0BADF00D)
SHOWN = ("deadbeef", "3735928559", "1234567", "badf00d")


@pytest.mark.parametrize("show", [
    str, repr, lambda c: format(c), lambda c: f"{c:>40}", lambda c: "%s %r" % (c, c),
    lambda c: str(c._asdict()), lambda c: json.dumps(c._asdict()),
    lambda c: str([c]), lambda c: str({"credential": c}),
])
def test_a_credential_never_shows_itself(show):
    text = show(Credential(*WORDS))
    assert not any(s in text.lower() for s in SHOWN), text
    assert "hidden" in text


def test_a_credential_comes_out_only_when_asked():
    credential = Credential(*WORDS)
    assert credential.to_text() == "deadbeef:01234567:89abcdef:0badf00d"
    assert Credential.parse(credential.to_text()) == credential
    assert Credential.from_bytes(bytes(credential)) == credential
    assert credential.words == WORDS
    assert pickle.loads(pickle.dumps(credential)) == credential
    assert credential != Credential(*WORDS[:3], 0)


@pytest.fixture
def token(fake, lib):
    return open_tokens(lib, 5)[0]


@pytest.mark.parametrize("call, name, secret", [
    (lambda t: t.login_super("super secret"), "TavroCheckSuperPin", b"super secret"),
    (lambda t: t.login_super(bytearray(b"in a bytearray")), "TavroCheckSuperPin",
     b"in a bytearray"),
    (lambda t: t.set_super_pin("new secret"), "TavroSetSuperPin", b"new secret"),
    (lambda t: t.set_user_pin("4321"), "TavroSetUserPin", b"4321"),
    (lambda t: t.set_cipher_key("key of sixteen b"), "TavroTriDESSetKey", b"key of sixteen b"),
])
def test_pins_and_keys_are_wiped_from_the_library_buffer_after_the_call(
        fake, token, monkeypatch, call, name, secret):
    seen = {}
    wiped = {}
    real_wipe = tavromgr._convert.wipe

    def watching_wipe(buffer):
        real_wipe(buffer)
        wiped[ctypes.addressof(buffer)] = bytes(buffer)  # as the wipe left it
    monkeypatch.setattr(tavromgr._convert, "wipe", watching_wipe)

    def keep_address(handle, text, *outputs):
        seen["address"] = text
        seen["during"] = fake.text_at(text)
        for output in outputs:
            fake.write_u32(output, 0x11111111)
    fake.succeed(name, keep_address)
    call(token)
    assert seen["during"] == secret
    # The memory the library was given was zeroed before it was let go.
    assert wiped[seen["address"]] == bytes(len(secret) + 1)


def test_the_log_shows_calls_and_results_but_no_secret(fake, token, caplog):
    fake.succeed("TavroCheckSuperPin")
    fake.succeed("TavroLogin")

    def set_user_pin(handle, pin, *outputs):
        for output, word in zip(outputs, WORDS):
            fake.write_u32(output, word)
    fake.succeed("TavroSetUserPin", set_user_pin)
    fake.fail("TavroReadFile", 24, 20, 103)
    with caplog.at_level(logging.DEBUG, logger="tavromgr"):
        token.login_super("super secret")
        credential = token.set_user_pin("4321")
        token.login(credential)
        with pytest.raises(tavromgr.Disconnected):
            token.read_file(1, offset=10, count=20)
    log = caplog.text
    assert "TavroCheckSuperPin(handle=5, pin=<hidden>) -> 0" in log
    assert "TavroLogin(handle=5, word0=<hidden>, word1=<hidden>" in log
    assert ("TavroReadFile(handle=5, file=1, offset=10, count=20, buffer=<20 bytes>) -> 24, "
            "error record 24 20 103") in log
    for secret in ("super secret", "4321", *SHOWN):
        assert secret not in log.lower()
    assert all(r.name == "tavromgr" for r in caplog.records)
