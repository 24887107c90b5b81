from __future__ import annotations

import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))              # c_header, fake_library
sys.path.insert(0, str(HERE.parent))       # the package from the source tree

import tavromgr  # noqa: E402
from fake_library import FakeLibrary  # noqa: E402


@pytest.fixture
def fake() -> FakeLibrary:
    library = FakeLibrary()
    yield library
    assert not library.errors, f"the stand-in library failed inside a call: {library.errors}"


@pytest.fixture
def lib(fake: FakeLibrary) -> tavromgr.Library:
    return tavromgr.Library(dll=fake)
