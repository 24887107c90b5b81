"""Every method of a Token on a virtual token, through the built library."""
from __future__ import annotations

import re

import pytest

from vtoken_server import FACTORY_SUPER_PIN
from tavromgr import DeviceInfo, Disconnected, TokenClosed

TRANSPORT_CODES = range(20, 29)


def test_every_method(vtoken, library):
    vtoken.start(tokens=1)
    [token] = library.find_all()
    assert re.fullmatch("[0-9a-f]{32}", token.uid)
    assert isinstance(token.info, DeviceInfo) and len(token.info.to_bytes()) == 16
    assert len(token.caps) == 32
    assert token.check_exists()
    token.led(1)
    token.led(0)

    data = bytes(range(256)) * 4
    plain = bytes(range(8)) * 80  # two cipher commands
    with token.login_super(FACTORY_SUPER_PIN) as inside:
        assert inside is token
        token.app_id = "py-every-method"
        assert token.app_id == "py-every-method"
        token.write_file(2, data, offset=3000)  # crosses the 512-byte command boundary
        assert token.read_file(2, offset=3000, count=len(data)) == data
        assert token.read_file(2)[3000:3000 + len(data)] == data
        token.write_memory(b"memory bytes", offset=100)
        assert token.read_memory(offset=100, count=12) == b"memory bytes"
        token.set_cipher_key("0123456789abcdef")
        cipher = token.encrypt(plain)
        assert len(cipher) == len(plain) and cipher != plain
        assert token.decrypt(cipher) == plain
        credential = token.set_user_pin("4321")
        token.set_super_pin("new super PIN")
    assert token.closed  # the block's logout closed it
    with pytest.raises(TokenClosed) as caught:
        token.uid
    assert caught.value.code == 4

    assert library.find("someone else's") == []
    [token] = library.find(b"py-every-method")
    with token.login(credential):
        assert token.read_file(2, offset=3000, count=4) == data[:4]
    [token] = library.find_all()
    with token.login_super(b"new super PIN"):
        assert token.encrypt(plain) == cipher  # the stored key
    [token] = library.find_all()
    token.logout()  # keyed, not logged in: logout still closes it
    assert token.closed


def test_a_token_pulled_out(vtoken, library):
    vtoken.start()
    number = vtoken.add()
    [token] = library.find_all()
    vtoken.remove(number)
    assert token.check_exists() is False
    with pytest.raises(Disconnected) as caught:
        token.read_file(0, count=16)
    assert caught.value.code in TRANSPORT_CODES, str(caught.value)
    assert caught.value.stack[-1] == 103  # the exchange's own code after the transport's
    assert library.find_all() == []
