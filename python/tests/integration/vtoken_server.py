"""The virtual-token server tavro-vtoken (FUSE hidraw nodes) as the tests drive it."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import time
from pathlib import Path
from typing import Callable, Dict, Iterable, List, Optional

import pytest

import tavromgr

REPO = Path(__file__).resolve().parents[3]
NATIVE_BUILD = REPO / "build" / "native"
TOKEN_PAIR = "2E41:7A15"
FACTORY_SUPER_PIN = "12345678"
COMMAND_TIMEOUT = 60


def fuse_problem() -> str:
    """Why FUSE may not mount here, if that can be seen; else ""."""
    if not os.path.exists("/dev/fuse"):
        return ": /dev/fuse does not exist (no FUSE in this kernel or container)"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return ": this user may not open /dev/fuse"
    if os.geteuid() != 0 and not shutil.which("fusermount3"):
        return ": not root, and fusermount3 is not installed (install fuse3)"
    return ""


def library_path() -> Path:
    given = os.environ.get(tavromgr.ENV_LIBRARY)
    path = Path(given) if given else NATIVE_BUILD / "src" / "libtavromgr.so"
    if not path.is_file():
        pytest.fail(f"the library is not at {path}: build the native preset, or give its path "
                    f"in {tavromgr.ENV_LIBRARY}", pytrace=False)
    # A library built with AddressSanitizer aborts the process it loads into unless the
    # runtime was preloaded; say so instead.
    if b"libasan.so" in path.read_bytes() and "libasan" not in os.environ.get("LD_PRELOAD", ""):
        pytest.fail(f"{path} is built with AddressSanitizer: run the tests with "
                    "LD_PRELOAD=$(gcc -print-file-name=libasan.so) ASAN_OPTIONS=detect_leaks=0",
                    pytrace=False)
    return path


def server_path() -> Path:
    given = os.environ.get("TAVRO_VTOKEN_BIN")
    if given:
        path = Path(given)
    else:
        built = sorted(p for p in NATIVE_BUILD.glob("**/tavro-vtoken") if p.is_file())
        path = built[0] if built else NATIVE_BUILD / "tavro-vtoken"
    if not path.is_file():
        pytest.fail(f"the virtual-token server tavro-vtoken is not at {path}: build the native "
                    "preset, or give its path in TAVRO_VTOKEN_BIN", pytrace=False)
    return path


class VTokenServer:
    """One tavro-vtoken server of this test: its store, its log, its commands."""

    def __init__(self, binary: Path, root: Path, store: Path, log: Path,
                 setenv: Callable[[str, str], None], library: tavromgr.Library) -> None:
        self.binary, self.root, self.store, self.log = binary, root, store, log
        self.setenv = setenv  # the library reads its hidraw roots from the environment
        self.library = library
        self.env = dict(os.environ, TAVRO_VTOKEN_ROOT=str(root))
        self.process: Optional[subprocess.Popen] = None

    def run(self, *args: str, check: bool = True) -> str:
        done = subprocess.run([str(self.binary), *args], env=self.env, text=True,
                              capture_output=True, timeout=COMMAND_TIMEOUT)
        if check and done.returncode != 0:
            raise AssertionError(f"tavro-vtoken {' '.join(args)}: status {done.returncode}\n"
                                 f"{done.stdout}{done.stderr}\nserver log:\n{self.log_text()}")
        return done.stdout

    def log_text(self) -> str:
        return self.log.read_text(errors="replace") if self.log.exists() else "(none)"

    def start(self, tokens: int = 0) -> None:
        """Serves the store: its stored tokens, then `tokens` new ones."""
        assert self.process is None, "the server runs already"
        command = [str(self.binary), "serve", "--store", str(self.store)]
        for _ in range(tokens):
            command += ["--token", TOKEN_PAIR]
        with open(self.log, "a") as log:
            self.process = subprocess.Popen(command, env=self.env, stdout=log,
                                            stderr=subprocess.STDOUT)
        try:
            self.run("wait", "30")
        except AssertionError as error:
            self.kill()
            raise AssertionError(f"the token server did not come up{fuse_problem()}\n{error}")
        exports = dict(re.findall(r"export\s+(\w+)=(\S+)", self.run("env")))
        missing = {"TAVRO_HIDRAW_SYSFS", "TAVRO_HIDRAW_DEV"} - exports.keys()
        assert not missing, f"tavro-vtoken env printed no {missing}"
        for name, value in exports.items():
            self.setenv(name, value.strip("'\""))
        served = self.plugged_tokens()
        found = len(self.library.find_all())
        assert found == served, (
            f"the server serves {served} token(s), the library at {self.library.path} found "
            f"{found}: is it built with the hidraw backend, reading TAVRO_HIDRAW_SYSFS and "
            f"TAVRO_HIDRAW_DEV ({exports})?")

    def plugged_tokens(self) -> int:
        """How many tokens `list` shows plugged in."""
        return len(re.findall(r"\btoken\b.*\bplugged\b", self.run("list")))

    def stop(self) -> None:
        """Stops the server; its tokens disappear, their stores stay."""
        assert self.process is not None, "the server is not running"
        self.run("stop")
        status = self.process.wait(timeout=COMMAND_TIMEOUT)
        self.process = None
        assert status == 0, f"the server ended with status {status}:\n{self.log_text()}"

    def kill(self) -> None:
        if self.process is not None:
            self.process.kill()
            self.process.wait(timeout=COMMAND_TIMEOUT)
            self.process = None

    def close(self) -> None:
        if self.process is None:
            return
        try:
            self.run("stop", check=False)
            self.process.wait(timeout=10)
            self.process = None
        except subprocess.TimeoutExpired:
            self.kill()

    def add(self) -> int:
        """Plugs in a new token in factory state; returns its device number."""
        printed = self.run("add", TOKEN_PAIR)
        numbers = re.findall(r"(?<![\w:])\d+(?![\w:])", printed)  # not the VID:PID
        assert numbers, f"tavro-vtoken add printed no device number: {printed!r}"
        return int(numbers[-1])

    def remove(self, number: int) -> None:
        """Pulls device `number` out."""
        self.run("remove", str(number))

    def fault(self, number: int, *what: str) -> None:
        self.run("fault", str(number), *what)


def request_counts(vtoken: VTokenServer) -> Dict[int, int]:
    """Requests each device has taken so far, by device number (from `list`)."""
    counts: Dict[int, int] = {}
    for line in vtoken.run("list").splitlines():
        found = re.match(r"\s*(\d+) .*\brequests=(\d+)", line)
        if found:
            counts[int(found.group(1))] = int(found.group(2))
    return counts


def uids_by_number(vtoken: VTokenServer, library: tavromgr.Library,
                   numbers: Iterable[int]) -> Dict[int, str]:
    """Which device number is which token: the device whose request count grows when one
    token is asked whether it exists."""
    wanted = set(numbers)
    found: Dict[int, str] = {}
    for token in library.find_all():
        before = request_counts(vtoken)
        assert token.check_exists()
        after = request_counts(vtoken)
        grown = [n for n in after if after[n] != before.get(n)]
        assert len(grown) == 1, f"one check reached devices {grown}: {before} -> {after}"
        if grown[0] in wanted:
            found[grown[0]] = token.uid
    assert set(found) == wanted, f"devices {wanted - set(found)} answered no token: {found}"
    return found
