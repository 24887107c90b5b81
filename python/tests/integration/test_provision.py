"""The provisioning example on virtual tokens, one of them pulled out halfway."""
from __future__ import annotations

import json
import os
import stat
import subprocess
import sys
from pathlib import Path

from example_loader import EXAMPLE, load_provision
from tavromgr import Disconnected
from vtoken_server import FACTORY_SUPER_PIN, uids_by_number

PACKAGE_TREE = EXAMPLE.parents[1]

DESCRIPTION = {
    "super_pin": FACTORY_SUPER_PIN,
    "app_id": "door-7",
    "files": [{"file": 0, "text": "site 7"}, {"file": 1, "offset": 600, "hex": "00ff" * 300}],
    "cipher_key": "0123456789abcdef",
    "new_user_pin": "2468",
    "new_super_pin": "13572468",
}
ALL_STEPS = ["login", "app id", "file 0", "file 1", "cipher key", "user PIN", "super PIN",
             "logout"]


def check_provisioned(token, credential):
    assert token.app_id == "door-7"
    assert token.read_file(0, count=6) == b"site 7"
    assert token.read_file(1, offset=600, count=600) == b"\x00\xff" * 300
    with token.login_super("13572468"):
        pass


def test_two_tokens_one_pulled_out_halfway(vtoken, library):
    provision = load_provision()
    vtoken.start()
    numbers = [vtoken.add(), vtoken.add()]
    uid_of = uids_by_number(vtoken, library, numbers)
    number_of = {uid: number for number, uid in uid_of.items()}

    seen = []

    def progress(token, step):
        if step == "uid":
            seen.append(token.uid)
        if len(seen) == 2 and step == "file 1":
            vtoken.remove(number_of[seen[1]])  # the second token, halfway through

    description = provision.parse_description(DESCRIPTION)
    first, second = provision.provision_all(description, library, progress)

    assert (first.ok, first.done) == (True, ALL_STEPS)
    assert (second.ok, second.failed_step) == (False, "file 1")
    assert second.done == ["login", "app id", "file 0"]
    assert second.uid == seen[1]
    error = second.error
    assert isinstance(error, Disconnected) and error.function == "TavroWriteFile"
    assert 20 <= error.code <= 28 and error.stack[-1] == 103, str(error)
    assert any("TavroLogout" in note for note in second.notes)  # it could not log out either

    report = provision.format_report([first, second])
    assert f"token {first.uid} (handle {first.handle}): provisioned: " in report
    assert (f"token {second.uid} (handle {second.handle}): FAILED at file 1 after login, "
            f"app id, file 0: the token was pulled out or stopped answering") in report
    assert f"[TavroWriteFile failed: error {error.code}, " in report
    assert report.endswith("2 token(s): 1 provisioned, 1 failed")

    [survivor] = library.find_all()
    assert survivor.uid == first.uid
    check_provisioned(survivor, first.credential)
    [survivor] = library.find_all()
    with survivor.login(first.credential):
        pass


def test_the_example_as_a_command(vtoken, library, tmp_path):
    vtoken.start(tokens=1)
    (tmp_path / "description.json").write_text(json.dumps(DESCRIPTION))
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_TREE), TAVROMGR_LIBRARY=library.path)

    def run(*args):
        return subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / "description.json"),
                               *args], env=env, text=True, capture_output=True, timeout=120)

    done = run("--json", "--credentials", str(tmp_path / "credentials.json"))
    assert done.returncode == 0, done.stdout + done.stderr
    [entry] = json.loads(done.stdout)
    assert (entry["ok"], entry["done"]) == (True, ALL_STEPS)
    assert FACTORY_SUPER_PIN not in done.stdout and "13572468" not in done.stdout
    credentials = tmp_path / "credentials.json"
    assert stat.S_IMODE(credentials.stat().st_mode) == 0o600
    credential = json.loads(credentials.read_text())[entry["uid"]]

    [token] = library.find_all()
    check_provisioned(token, credential)
    [token] = library.find_all()
    with token.login(credential):
        pass

    again = run()  # the super PIN is no longer the one the description gives
    assert again.returncode == 1
    assert "FAILED at login: the token refused the PIN or credential" in again.stdout
    assert "[TavroCheckSuperPin failed: error 505, " in again.stdout
