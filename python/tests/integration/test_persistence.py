"""What a token holds outlives the server that serves it."""
from __future__ import annotations

import pytest

from vtoken_server import FACTORY_SUPER_PIN
from tavromgr import TavroError


def test_data_kept_across_server_restarts(vtoken, library):
    vtoken.start(tokens=1)
    [token] = library.find_all()
    uid = token.uid
    plain = b"8 bytes!" * 3
    with token.login_super(FACTORY_SUPER_PIN):
        token.app_id = "kept"
        token.write_file(1, b"kept across restarts", offset=700)
        token.write_memory(b"memory", offset=0x200)
        token.set_cipher_key("a kept key")
        cipher = token.encrypt(plain)
        token.set_super_pin("kept PIN")
    [token] = library.find_all()
    with pytest.raises(TavroError):
        token.login_super(FACTORY_SUPER_PIN)  # one wrong try, kept as well

    vtoken.stop()
    assert library.find_all() == []
    vtoken.start()  # the same store, no new token

    [token] = library.find_all()
    assert token.uid == uid
    assert token.app_id == "kept"
    assert token.read_file(1, offset=700, count=20) == b"kept across restarts"
    assert token.read_memory(offset=0x200, count=6) == b"memory"
    assert token.encrypt(plain) == cipher
    with pytest.raises(TavroError) as caught:
        token.login_super(FACTORY_SUPER_PIN)
    assert caught.value.code == 505
    with token.login_super("kept PIN"):
        pass
