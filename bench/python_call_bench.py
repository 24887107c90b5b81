#!/usr/bin/env python3
"""What the Python package adds to a call: token.uid beside the bare ctypes call of
TavroGetUid, on one virtual token served without hold. Run on a Release build:

    python_call_bench.py --library BUILD/src/libtavromgr.so --vtoken BUILD/sim/hidraw/tavro-vtoken
                         [--package DIR] [--calls N]

--package is the folder holding the tavromgr package to measure (default: this tree's).
"""
from __future__ import annotations

import argparse
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List, Optional


def timed(call: Callable[[], object], calls: int) -> float:
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) / calls


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", required=True)
    parser.add_argument("--vtoken", required=True)
    parser.add_argument("--package", default=str(Path(__file__).resolve().parents[1] / "python"))
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args(argv)
    sys.path.insert(0, args.package)
    import tavromgr

    with tempfile.TemporaryDirectory() as root:
        env = dict(os.environ, TAVRO_VTOKEN_ROOT=root)
        server = subprocess.Popen([args.vtoken, "serve", "--store", f"{root}/store", "--hold",
                                   "0", "--token", "2E41:7A15"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            subprocess.run([args.vtoken, "wait", "30"], env=env, check=True)
            printed = subprocess.run([args.vtoken, "env"], env=env, check=True, text=True,
                                     capture_output=True).stdout
            for name, value in re.findall(r"export\s+(\w+)=(\S+)", printed):
                os.environ[name] = value.strip("'\"")
            library = tavromgr.Library(args.library)
            [token] = library.find_all()
            bare = ctypes.CDLL(args.library).TavroGetUid
            bare.argtypes = [ctypes.c_int32, ctypes.c_char_p]
            bare.restype = ctypes.c_int32
            uid = ctypes.create_string_buffer(33)
            handle = token.handle
            assert bare(handle, uid) == 0 and uid.value.decode() == token.uid
            package_times, bare_times = [], []
            for _ in range(args.rounds):  # interleaved, so drift hits both alike
                bare_times.append(timed(lambda: bare(handle, uid), args.calls))
                package_times.append(timed(lambda: token.uid, args.calls))
            # The package's own part, without the token's time: the same call over a stand-in
            # for the library function that returns at once.
            stub_type = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p)
            stub = stub_type(lambda h, text: 0)
            library._fn["TavroGetUid"] = stub
            stub_bare = min(timed(lambda: stub(handle, uid), args.calls * 10)
                            for _ in range(args.rounds))
            stub_package = min(timed(lambda: token.uid, args.calls * 10)
                               for _ in range(args.rounds))
        finally:
            subprocess.run([args.vtoken, "stop"], env=env)
            server.wait(timeout=30)
    best_bare, best_package = min(bare_times), min(package_times)
    print(f"bare TavroGetUid: {best_bare * 1e6:.1f} us a call")
    print(f"tavromgr token.uid ({args.package}): {best_package * 1e6:.1f} us a call")
    print(f"ratio package/bare: {best_package / best_bare:.2f}")
    print(f"the package's own part of a call: {(stub_package - stub_bare) * 1e6:.1f} us "
          f"(stand-in call {stub_bare * 1e6:.1f} us, through the package "
          f"{stub_package * 1e6:.1f} us)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
