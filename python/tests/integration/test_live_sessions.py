"""Sessions and presence through the built library on virtual tokens: arguments refused
before any request, a token pulled out inside a login block, a spent Token, a listing beside
another process's login, tokens this account may not open, and following plug-ins."""
from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import tavromgr
from tavromgr import Access, Disconnected, InvalidArgument, NoAccess, TokenClosed
from vtoken_server import FACTORY_SUPER_PIN, request_counts

PACKAGE_TREE = Path(__file__).resolve().parents[2]
NOBODY = 65534

BAD_CALLS = [
    (lambda t: t.read_memory(count=0xFFFFFFFF), InvalidArgument),   # no 4 GiB buffer first
    (lambda t: t.read_file(4), InvalidArgument),
    (lambda t: t.read_file(0, offset=4000, count=97), InvalidArgument),
    (lambda t: t.write_file(1, b"x" * 4097), InvalidArgument),
    (lambda t: t.write_memory(b"m" * 513, offset=0), InvalidArgument),
    (lambda t: t.encrypt(b"x" * 12), InvalidArgument),
    (lambda t: t.login_super(""), InvalidArgument),
    (lambda t: t.login_super("p" * 65), InvalidArgument),
    (lambda t: t.set_user_pin("u" * 33), InvalidArgument),
    (lambda t: t.set_cipher_key("k" * 17), InvalidArgument),
    (lambda t: setattr(t, "app_id", "a" * 33), InvalidArgument),
    (lambda t: t.login([1, 2, 3]), InvalidArgument),
    (lambda t: t.read_file(0, 0, 16), TypeError),                   # offset is keyword-only
    (lambda t: t.write_file(0, "text"), TypeError),
]


def test_bad_arguments_reach_no_token(vtoken, library):
    vtoken.start(tokens=1)
    [token] = library.find_all()
    before = request_counts(vtoken)
    for call, error in BAD_CALLS:
        with pytest.raises(error):
            call(token)
    assert request_counts(vtoken) == before
    assert token.check_exists()  # and the token is as it was


def test_a_token_pulled_out_inside_a_login_block(vtoken, library):
    vtoken.start()
    number = vtoken.add()
    [token] = library.find_all()
    with pytest.raises(Disconnected) as caught:
        with token.login_super(FACTORY_SUPER_PIN):
            vtoken.remove(number)
            token.write_file(0, b"never written")
    assert caught.value.function == "TavroWriteFile"  # the block's own error, not the logout's
    assert token.closed
    # A block whose token went away without an error of its own ends quietly too.
    number = vtoken.add()
    [token] = library.find_all()
    with token.login_super(FACTORY_SUPER_PIN):
        vtoken.remove(number)
    assert token.closed


def test_a_spent_token_sends_nothing(vtoken, library):
    vtoken.start(tokens=1)
    [token] = library.find_all()
    other = tavromgr.Library(library.path)  # the same library file: one device table
    [again] = other.find_all()
    assert token.closed and not again.closed
    before = request_counts(vtoken)
    with pytest.raises(TokenClosed) as caught:
        token.uid
    assert caught.value.code == 4 and "discover it again" in str(caught.value)
    assert request_counts(vtoken) == before
    assert again.uid  # the new one works


HOLDER = textwrap.dedent("""
    import sys, tavromgr
    [token] = tavromgr.find_all()
    token.login_super(sys.argv[1])
    print("ready", flush=True)
    sys.stdin.readline()
    token.app_id = "still logged in"  # needs the login, over the same key
    print("done", token.app_id, flush=True)
""")


def _child_env(library: tavromgr.Library) -> dict:
    return dict(os.environ, PYTHONPATH=str(PACKAGE_TREE), TAVROMGR_LIBRARY=str(library.path))


def test_a_listing_beside_another_processs_login(vtoken, library):
    vtoken.start(tokens=1)
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, FACTORY_SUPER_PIN],
                              env=_child_env(library), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "ready", holder.stderr.read()
        before = request_counts(vtoken)
        [device] = tavromgr._presence.list_present(library)
        assert request_counts(vtoken) == before  # nothing was sent to the token
        assert (device.vendor_id, device.product_id, device.access) == (0x2E41, 0x7A15,
                                                                         Access.OK)
        [node] = os.listdir(os.environ["TAVRO_HIDRAW_DEV"])
        assert device.path == os.path.join(os.environ["TAVRO_HIDRAW_DEV"], node)
        assert device.token is library.tokens()[0]  # the server's check opened it here
        holder.stdin.write("go on\n")
        holder.stdin.flush()
        out, err = holder.communicate(timeout=60)
    finally:
        holder.kill()
    assert out.strip() == "done still logged in", err


def test_refresh_keeps_a_login_and_watch_sees_a_plug_in(vtoken, library):
    vtoken.start()
    vtoken.add()
    [token] = library.find_all()
    token.login_super(FACTORY_SUPER_PIN)
    added = []
    plug = threading.Timer(0.3, lambda: added.append(vtoken.add()))
    plug.start()
    events = []
    for event in tavromgr._presence.watch(library, timeout=3):
        events.append(event)
        break
    plug.join()
    node = os.path.join(os.environ["TAVRO_HIDRAW_DEV"], f"hidraw{added[0]}")
    assert [(e.kind, e.device.path, e.device.token) for e in events] == [("added", node, None)]
    kept, new = library.refresh()
    assert kept is token and token.logged_in and not new.closed
    token.app_id = "kept login"  # needs the login: no new one was made
    token.logout()


NO_ACCESS = textwrap.dedent("""
    import json, tavromgr
    try:
        tavromgr.find_all()
        print(json.dumps({"raised": None}))
    except tavromgr.NoAccess as error:
        print(json.dumps({"raised": "NoAccess", "paths": list(error.paths),
                          "message": str(error)}))
""")


def _open_for_others(path: Path) -> list:
    """Lets other accounts through every folder from path up; returns how to undo it."""
    undo = []
    for folder in [path, *path.parents]:
        mode = folder.stat().st_mode & 0o777
        if mode & 0o005 != 0o005:
            undo.append((folder, mode))
            folder.chmod(mode | 0o005)
    return undo


def test_tokens_this_account_may_not_open(vtoken, library, tmp_path):
    vtoken.start(tokens=2)
    # The nodes as a system without the udev rule has them: root's alone, mode 0600.
    nodes = tmp_path / "dev"
    nodes.mkdir()
    for name in os.listdir(os.environ["TAVRO_HIDRAW_DEV"]):
        (nodes / name).touch(mode=0o600)
    undo = _open_for_others(Path(os.environ["TAVRO_HIDRAW_SYSFS"])) + _open_for_others(nodes)
    try:
        env = dict(_child_env(library), TAVRO_HIDRAW_DEV=str(nodes))
        done = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                               "--clear-groups", sys.executable, "-c", NO_ACCESS],
                              env=env, capture_output=True, text=True, timeout=120)
    finally:
        for folder, mode in reversed(undo):
            folder.chmod(mode)
    assert done.returncode == 0, done.stderr
    shown = json.loads(done.stdout)
    assert shown["raised"] == "NoAccess", shown
    assert sorted(shown["paths"]) == sorted(str(nodes / name) for name in os.listdir(nodes))
    assert len(shown["paths"]) == 2
    assert "70-tavromgr.rules" in shown["message"]
    assert len(library.find_all()) == 2  # root, with the real nodes, still finds both


def test_another_processs_discovery_loses_this_session(vtoken, library):
    vtoken.start(tokens=1)  # the token answers every handshake with fresh bytes
    [token] = library.find_all()
    subprocess.run([sys.executable, "-c", "import tavromgr; tavromgr.find_all()"],
                   env=_child_env(library), check=True, timeout=60)
    with pytest.raises(tavromgr.SessionLost) as caught:
        token.uid
    assert caught.value.stack[0] == tavromgr.ErrorCode.kErrorAnswerCrc
    assert "discover the token again" in str(caught.value)
