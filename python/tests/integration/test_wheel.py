"""The platform wheel installed alone in a fresh virtual environment, offline and with no
TAVROMGR_LIBRARY, provisions a virtual token with the library it carries."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import tavromgr
from vtoken_server import FACTORY_SUPER_PIN, NATIVE_BUILD

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "provision.py"


def wheel_path() -> Path:
    given = os.environ.get("TAVRO_WHEEL")
    path = Path(given) if given else (NATIVE_BUILD / "python" / "dist" /
                                      f"tavromgr-{tavromgr.__version__}-py3-none-linux_x86_64.whl")
    if not path.is_file():
        pytest.fail(f"the platform wheel is not at {path}: build the native preset (its "
                    "python-wheel target), or give its path in TAVRO_WHEEL", pytrace=False)
    return path


def test_the_wheel_alone_provisions_a_token(vtoken, tmp_path):
    wheel = wheel_path()
    vtoken.start(tokens=1)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items()
           if k not in (tavromgr.ENV_LIBRARY, "PYTHONPATH", "PYTHONHOME")}
    env["PIP_NO_INDEX"] = "1"  # offline: nothing but the wheel
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet",
                    str(wheel)], check=True, env=env, timeout=300)

    where = subprocess.run(
        [python, "-c", "import tavromgr; print(tavromgr.__file__); "
         "print(tavromgr.library().path); print(tavromgr.library_version())"],
        cwd=tmp_path, env=env, text=True, capture_output=True, timeout=120)
    assert where.returncode == 0, where.stderr
    module, loaded, version = where.stdout.split("\n")[:3]
    assert Path(module).is_relative_to(venv)
    assert Path(loaded) == Path(module).parent / "libtavromgr.so"  # the wheel's own library
    assert version == tavromgr.__version__

    description = tmp_path / "description.json"
    description.write_text(json.dumps({"super_pin": FACTORY_SUPER_PIN, "app_id": "from-wheel",
                                       "files": [{"file": 0, "text": "wheel"}]}))
    done = subprocess.run([python, str(EXAMPLE), str(description), "--json"], cwd=tmp_path,
                          env=env, text=True, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    [report] = json.loads(done.stdout)
    assert report["ok"] and report["done"] == ["login", "app id", "file 0", "logout"]
