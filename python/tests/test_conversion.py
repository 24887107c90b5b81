"""What reaches the C side for each method, and what comes back, through real ctypes calls."""
from __future__ import annotations

import pytest

import tavromgr
from tavromgr import Credential, DeviceInfo

HANDLE = 4242


@pytest.fixture
def token(fake, lib):
    def find_all(handles, count):
        fake.write(handles, HANDLE.to_bytes(4, "little", signed=True))
        fake.write(count, (1).to_bytes(4, "little"))
    fake.succeed("TavroFindAll", find_all)
    [found] = lib.find_all()
    return found


@pytest.mark.parametrize("pin, sent", [
    ("12345678", b"12345678"),
    (b"12345678", b"12345678"),
    (bytearray(b"\xff\x01"), b"\xff\x01"),
    ("pässwörd", "pässwörd".encode("utf-8")),
    ("p" * 64, b"p" * 64),  # the longest the library takes
])
def test_pins_reach_the_library_as_text(fake, token, pin, sent):
    fake.succeed("TavroCheckSuperPin")
    fake.succeed("TavroSetSuperPin")
    token.login_super(pin)
    token.set_super_pin(pin)
    for name in ("TavroCheckSuperPin", "TavroSetSuperPin"):
        assert fake.args_of(name) == [(HANDLE, sent)]


# Each rule the package checks, with the argument the error names (None: a TypeError).
BAD_ARGUMENTS = [
    (lambda t: t.login_super("12\x0034"), "pin"),          # C would cut it at the NUL
    (lambda t: t.login_super(b"12\x0034"), "pin"),
    (lambda t: t.login_super(""), "pin"),                  # an empty PIN protects nothing
    (lambda t: t.login_super("p" * 65), "pin"),            # the library refuses over 64
    (lambda t: t.login_super(1234), None),
    (lambda t: t.set_super_pin(""), "pin"),
    (lambda t: t.set_user_pin("x" * 33), "pin"),           # the library keeps 32 bytes
    (lambda t: t.set_user_pin(bytearray()), "pin"),
    (lambda t: setattr(t, "app_id", "a" * 33), "app_id"),
    (lambda t: t.set_cipher_key("k" * 17), "key"),         # the library keeps 16 bytes
    (lambda t: t.set_cipher_key(""), "key"),
    (lambda t: t.read_file(4), "file"),
    (lambda t: t.read_file(-1), "file"),
    (lambda t: t.read_file(0, offset=-1), "offset"),       # would wrap to a huge offset
    (lambda t: t.read_file(0, offset=4097), "offset"),
    (lambda t: t.read_file(0, offset=4000, count=97), "count"),
    (lambda t: t.read_file(0, count=2 ** 32 + 5), "count"),
    (lambda t: t.write_file(0, b"x" * 97, offset=4000), "len(data)"),
    (lambda t: t.write_file(0, "text"), None),
    (lambda t: t.read_memory(offset=0x10000, count=4), "offset"),  # the library uses 16 bits
    (lambda t: t.read_memory(count=0xFFFFFFFF), "count"),  # no 4 GiB buffer first
    (lambda t: t.write_memory(b"m" * 513), "len(data)"),
    (lambda t: t.encrypt(b"x" * 12), "len(data)"),
    (lambda t: t.decrypt(b"x" * 7), "len(data)"),
    (lambda t: t.led(True), None),
    (lambda t: t.led(2 ** 31), "value"),
    (lambda t: t.login([1, 2, 3]), "credential"),
    (lambda t: t.login([1, 2, 3, 2 ** 32]), "credential"),
    (lambda t: t.login("not:a:credential"), "credential"),
]


@pytest.mark.parametrize("call, argument", BAD_ARGUMENTS)
def test_bad_arguments_are_refused_before_any_call(fake, token, call, argument):
    calls_before = len(fake.calls)
    with pytest.raises(TypeError if argument is None else tavromgr.InvalidArgument) as caught:
        call(token)
    if argument is not None:
        assert caught.value.argument == argument
        assert str(caught.value).startswith(argument)  # it names the argument first
        assert isinstance(caught.value, ValueError)
    assert len(fake.calls) == calls_before


@pytest.mark.parametrize("call", [
    lambda t: t.read_file(0, 0, 16),
    lambda t: t.write_file(0, b"x", 16),
    lambda t: t.read_memory(0, 16),
    lambda t: t.write_memory(0, b"x"),
])
def test_offsets_and_counts_are_keyword_only(fake, token, call):
    with pytest.raises(TypeError):
        call(token)
    assert fake.calls == [("TavroFindAll", fake.calls[0][1])]


def test_find_passes_the_app_id_and_hands_out_tokens(fake, lib):
    def find(app_id, handles, count):
        assert fake.text_at(app_id) == b"door"
        fake.write(handles, (-7).to_bytes(4, "little", signed=True) + (9).to_bytes(4, "little"))
        fake.write(count, (2).to_bytes(4, "little"))
    fake.succeed("TavroFind", find)
    assert [t.handle for t in lib.find(b"door")] == [-7, 9]


def test_each_discovery_spends_the_tokens_before(fake, lib, token):
    assert not token.closed
    fake.fail("TavroFindAll", 3)
    assert lib.find_all() == []
    assert token.closed


def test_uid_app_id_and_information(fake, token):
    fake.succeed("TavroGetUid", lambda h, text: fake.write(text, b"0123456789abcdef" * 2 + b"\0"))
    fake.succeed("TavroGetAppID", lambda h, text: fake.write(text, b"door\xff\0"))
    fake.succeed("TavroSetAppID")

    def dev_caps(handle, low, caps, values, high):
        fake.write_u32(low, 0x04030201)
        for i in range(8):
            fake.write_u32(values + 4 * i, 5 + i)
        fake.write_u32(high, 0x100F0E0D)
        fake.write(caps, bytes(range(100, 132)))
    fake.succeed("TavroGetDevCaps", dev_caps)

    assert token.uid == "0123456789abcdef" * 2
    assert token.app_id == "door\udcff"  # kept byte for byte: it sets back as it was
    token.app_id = token.app_id
    assert fake.args_of("TavroSetAppID") == [(HANDLE, b"door\xff")]
    assert token.info == DeviceInfo(0x04030201, tuple(range(5, 13)), 0x100F0E0D)
    assert token.info.to_bytes() == bytes(range(1, 17))
    assert token.caps == bytes(range(100, 132))


def test_information_without_capabilities(fake, token):
    def info_only(handle, low, caps, values, high):
        fake.write_u32(low, 1)
        fake.clear()
        fake.push(504, 106)
        return 2
    fake.behaviour["TavroGetDevCaps"] = lambda lib, *args: info_only(*args)
    assert token.info.low == 1
    with pytest.raises(tavromgr.TavroError) as caught:
        token.caps
    assert (caps_error := caught.value).result == 2
    assert caps_error.result_meaning == "the capability read failed"
    assert caps_error.stack == (504, 106)


def test_files_memory_and_cipher_carry_bytes_both_ways(fake, token):
    stored = {}

    def write_file(handle, file, offset, count, data):
        stored["file"] = (file, offset, fake.bytes_at(data, count))

    def read_file(handle, file, offset, count, buffer):
        stored["read"] = (file, offset, count)
        fake.write(buffer, bytes(i % 256 for i in range(count)))

    fake.succeed("TavroWriteFile", write_file)
    fake.succeed("TavroReadFile", read_file)
    token.write_file(3, b"\x00hello\x00", offset=10)
    assert stored["file"] == (3, 10, b"\x00hello\x00")
    assert token.read_file(1, offset=4000) == bytes(range(96))  # to the end of the file
    assert stored["read"] == (1, 4000, 96)
    assert token.read_file(2, offset=5, count=3) == b"\x00\x01\x02"
    assert token.read_file(0, offset=4096) == b""  # the end of the file: nothing to read

    fake.succeed("TavroWriteMem", lambda h, o, c, d: stored.update(mem=(o, fake.bytes_at(d, c))))
    fake.succeed("TavroReadMem", lambda h, o, c, b: fake.write(b, b"m" * c))
    token.write_memory(b"ab", offset=0xFFFF)
    assert stored["mem"] == (0xFFFF, b"ab")
    assert token.read_memory(offset=7, count=3) == b"mmm"

    def invert(handle, count, data):
        fake.write(data, bytes(255 - b for b in fake.bytes_at(data, count)))
    fake.succeed("TavroTriDesEncrypt", invert)
    fake.succeed("TavroTriDesDecrypt", invert)
    assert token.encrypt(bytes(8)) == b"\xff" * 8
    assert token.decrypt(b"\xff" * 16) == bytes(16)
    assert fake.args_of("TavroTriDesDecrypt")[0][1] == 16

    token.write_file(0, b"")  # nothing to write: still valid memory, count 0
    assert fake.args_of("TavroWriteFile")[-1][3] == 0


def test_credential_words_travel_unsigned(fake, token):
    words = (0xFFFFFFFF, 0, 0x80000000, 0x12345678)

    def set_user_pin(handle, pin, *outputs):
        assert fake.text_at(pin) == b"1234"
        for address, word in zip(outputs, words):
            fake.write_u32(address, word)
    fake.succeed("TavroSetUserPin", set_user_pin)
    fake.succeed("TavroLogin")
    credential = token.set_user_pin("1234")
    assert credential == Credential(*words)
    assert credential.to_text() == "ffffffff:00000000:80000000:12345678"
    for form in (credential, credential.to_text(), bytes(credential), list(words)):
        token.login(form)
        assert fake.args_of("TavroLogin")[-1] == (HANDLE,) + words


def test_cipher_key_and_led(fake, token):
    fake.succeed("TavroTriDESSetKey")
    fake.succeed("TavroLed")
    token.set_cipher_key(b"0123456789abcdef")
    assert fake.args_of("TavroTriDESSetKey") == [(HANDLE, b"0123456789abcdef")]
    token.led(-1)
    assert fake.args_of("TavroLed") == [(HANDLE, -1)]


def test_check_exists_is_a_question(fake, token):
    fake.succeed("TavroCheckExist")
    assert token.check_exists() is True
    fake.fail("TavroCheckExist", 24, 103)
    assert token.check_exists() is False


class Boom(Exception):
    pass


def test_a_login_block_logs_out_at_the_end(fake, token):
    fake.succeed("TavroCheckSuperPin")
    fake.succeed("TavroLogout")
    with token.login_super("12345678") as inside:
        assert inside is token
    assert [name for name, _ in fake.calls][-2:] == ["TavroCheckSuperPin", "TavroLogout"]
    assert token.closed


def test_a_login_block_that_logged_out_itself_is_not_logged_out_again(fake, token):
    fake.succeed("TavroLogin")
    fake.succeed("TavroLogout")
    with token.login(Credential(1, 2, 3, 4)):
        token.logout()
    assert len(fake.args_of("TavroLogout")) == 1


def test_a_failed_body_keeps_its_error_when_the_logout_fails_too(fake, token):
    fake.succeed("TavroCheckSuperPin")
    fake.fail("TavroLogout", 108)  # the token is there, the lock is not
    with pytest.raises(Boom) as caught:
        with token.login_super("12345678"):
            raise Boom()
    assert any("TavroLogout" in note for note in getattr(caught.value, "__notes__", [""]))
    assert not token.closed  # a failed logout leaves the token open

    with pytest.raises(tavromgr.TavroError) as caught:
        with token.login_super("12345678"):
            pass
    assert caught.value.function == "TavroLogout"


@pytest.mark.parametrize("codes", [(24, 20, 103), (22, 103), (111, 104), (4, 5)],
                         ids=["no answer", "pulled out", "re-keyed", "handle gone"])
def test_a_login_block_whose_token_is_gone_ends_quietly(fake, token, codes):
    fake.succeed("TavroCheckSuperPin")
    fake.fail("TavroLogout", *codes)
    with token.login_super("12345678"):
        pass
    assert token.closed
    with pytest.raises(tavromgr.TokenClosed):
        token.uid  # closed: the library is not called
    assert fake.args_of("TavroGetUid") == []


def test_a_gone_token_leaves_the_blocks_own_error_standing(fake, token):
    fake.succeed("TavroCheckSuperPin")
    fake.fail("TavroWriteFile", 22, 103)
    fake.fail("TavroLogout", 22, 103)
    with pytest.raises(tavromgr.Disconnected) as caught:
        with token.login_super("12345678"):
            token.write_file(0, b"data")
    assert caught.value.function == "TavroWriteFile"
    assert any("gone" in note for note in caught.value.__notes__)
    assert token.closed


def test_a_failed_login_gives_no_block(fake, token):
    fake.fail("TavroCheckSuperPin", 505, 106, result=6)
    with pytest.raises(tavromgr.WrongPin):
        with token.login_super("0000"):
            pytest.fail("the block ran without a login")
    assert fake.args_of("TavroLogout") == []
