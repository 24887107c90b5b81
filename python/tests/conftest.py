from __future__ import annotations

import sys
from pathlib import Path
from typing import Iterator

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))              # c_header, fake_library
sys.path.insert(0, str(HERE.parent))       # the package from the source tree

import tavromgr  # noqa: E402
from fake_library import FakeLibrary  # noqa: E402


def _checked(library: FakeLibrary) -> Iterator[FakeLibrary]:
    yield library
    assert not library.errors, f"the stand-in library failed inside a call: {library.errors}"


@pytest.fixture
def fake() -> Iterator[FakeLibrary]:
    yield from _checked(FakeLibrary())


@pytest.fixture(params=["TavroGetErrors", "refusals"])
def any_fake(request) -> Iterator[FakeLibrary]:
    """A library with TavroGetErrors, and one built before it (its record read by refusals)."""
    yield from _checked(FakeLibrary(beyond=request.param == "TavroGetErrors"))


@pytest.fixture
def lib(fake: FakeLibrary) -> tavromgr.Library:
    return tavromgr.Library(dll=fake)

