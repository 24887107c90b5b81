"""The built library against virtual hidraw tokens served by tavro-vtoken (FUSE).

Nothing here skips: without the library or the server the tests fail and say what is missing.
"""
from __future__ import annotations

from pathlib import Path

import pytest

import tavromgr
from vtoken_server import VTokenServer, library_path, server_path


def pytest_collection_modifyitems(items):
    for item in items:
        if "integration" in item.nodeid:
            item.add_marker(pytest.mark.integration)


@pytest.fixture(scope="session")
def vtoken_root(tmp_path_factory) -> Path:
    # One root for the session: the library may keep the roots it read at its first walk.
    return tmp_path_factory.mktemp("vtoken-root")


@pytest.fixture(scope="session")
def library() -> tavromgr.Library:
    path = library_path()
    try:
        return tavromgr.Library(path)
    except tavromgr.LibraryNotFound as error:
        pytest.fail(str(error), pytrace=False)


@pytest.fixture
def vtoken(vtoken_root: Path, tmp_path: Path, monkeypatch,
           library: tavromgr.Library) -> VTokenServer:
    server = VTokenServer(server_path(), vtoken_root, tmp_path / "store",
                          tmp_path / "server.log", monkeypatch.setenv, library)
    yield server
    server.close()
