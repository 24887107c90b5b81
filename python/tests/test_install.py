"""The package installs offline from the source tree, with Debian's own tools."""
from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import tavromgr

PACKAGE_TREE = Path(__file__).resolve().parents[1]


def test_installs_offline_without_build_isolation(tmp_path):
    # From a copy, so the build's leftovers stay out of the source tree.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_TREE, source,
                    ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
                    "--no-cache-dir", "--quiet", "--target", str(target), str(source)],
                   check=True)
    installed = target / "tavromgr"
    assert (installed / "py.typed").is_file()
    probe = ("import tavromgr, sys; print(tavromgr.__file__); "
             "print(tavromgr.meaning(2)); print(len(tavromgr._binding.TWENTY)); "
             "print(tavromgr.__version__)")
    shown = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, check=True, text=True,
                           capture_output=True, env={"PYTHONPATH": str(target)}).stdout.split("\n")
    assert Path(shown[0]).parent == installed
    assert shown[1:4] == ["an argument or range was refused", "20", tavromgr.__version__]
