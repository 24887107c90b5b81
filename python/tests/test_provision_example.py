"""The provisioning example: its description checks and its per-token report."""
from __future__ import annotations

import json

import pytest

from example_loader import EXAMPLE, load_provision

provision = load_provision()


def test_the_shipped_description_is_accepted():
    raw = json.loads((EXAMPLE.parent / "description.json").read_text())
    description = provision.parse_description(raw, environ={})
    assert description.app_id == "acme-door"
    assert [(f.file, f.offset, len(f.data)) for f in description.files] == [(0, 0, 14), (1, 16, 16)]


@pytest.mark.parametrize("raw, message", [
    ([], "JSON object"),
    ({"app_id": "x"}, "TAVRO_SUPER_PIN"),
    ({"super_pin": "1", "app_id": "a" * 33}, "app_id must be at most 32 bytes"),
    ({"super_pin": "1", "cipher_key": "k" * 17}, "cipher_key"),
    ({"super_pin": "1", "new_user_pin": 1234}, "new_user_pin must be a string"),
    ({"super_pin": "1", "files": [{"file": 4, "text": "x"}]}, r"files\[0\].file"),
    ({"super_pin": "1", "files": [{"file": 0, "text": "x", "hex": "00"}]}, "exactly one"),
    ({"super_pin": "1", "files": [{"file": 0, "hex": "0g"}]}, r"files\[0\].hex"),
    ({"super_pin": "1", "files": [{"file": 0, "offset": 4095, "text": "ab"}]}, "ends at 4097"),
    ({"super_pin": "1", "pin": "2"}, "unknown keys: pin"),
])
def test_a_bad_description_is_refused_whole(raw, message):
    with pytest.raises(provision.DescriptionError, match=message):
        provision.parse_description(raw, environ={})


def test_the_super_pin_may_come_from_the_environment():
    description = provision.parse_description({}, environ={"TAVRO_SUPER_PIN": "99"})
    assert description.super_pin == "99"


def test_a_failing_token_does_not_stop_the_next(fake, lib):
    def find_all(handles, count):
        fake.write(handles, (1).to_bytes(4, "little") + (2).to_bytes(4, "little"))
        fake.write(count, (2).to_bytes(4, "little"))
    fake.succeed("TavroFindAll", find_all)
    fake.succeed("TavroGetUid", lambda h, text: fake.write(text, f"{h:032x}".encode() + b"\0"))
    for name in ("TavroCheckSuperPin", "TavroSetAppID", "TavroLogout"):
        fake.succeed(name)

    def write_file(lib, handle, *args):
        if handle == 1:
            lib.clear()
            lib.push(22, 103)
            return 22
        lib.clear()
        return 0
    fake.behaviour["TavroWriteFile"] = write_file
    description = provision.parse_description(
        {"super_pin": "12345678", "app_id": "door", "files": [{"file": 0, "text": "x"}]})
    first, second = provision.provision_all(description, lib)
    assert (first.ok, first.failed_step, first.done) == (False, "file 0", ["login", "app id"])
    assert first.error.stack == (22, 103)
    assert (second.ok, second.done) == (True, ["login", "app id", "file 0", "logout"])
    text = provision.format_report([first, second])
    assert (f"token {1:032x} (handle 1): FAILED at file 0 after login, app id: the token was "
            "pulled out or stopped answering") in text
    assert "TavroWriteFile failed: error 22, writing the command report failed" in text
    assert text.endswith("2 token(s): 1 provisioned, 1 failed")
    assert "12345678" not in text
    # the failed token was logged out too, so both logins ended
    assert [args[0] for args in fake.args_of("TavroLogout")] == [1, 2]
