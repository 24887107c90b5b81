"""Every public function and method's annotations resolve at run time."""
from __future__ import annotations

import inspect
import typing

import pytest

import tavromgr


def _public_callables():
    for name in tavromgr.__all__:
        value = getattr(tavromgr, name)
        if inspect.isfunction(value):
            yield name, value
        elif inspect.isclass(value):
            for attribute, member in vars(value).items():
                if attribute.startswith("_") and attribute != "__init__":
                    continue
                if isinstance(member, property):
                    member = member.fget
                elif isinstance(member, (classmethod, staticmethod)):
                    member = member.__func__
                if inspect.isfunction(member):
                    yield f"{name}.{attribute}", member


CALLABLES = dict(_public_callables())


def test_there_is_something_to_check():
    for name in ("Library.__init__", "Library.find", "Library.refresh", "Token.read_file",
                 "Token.login", "Credential.parse", "Login.__init__", "watch", "devices"):
        assert name in CALLABLES


@pytest.mark.parametrize("name", sorted(CALLABLES))
def test_type_hints_resolve(name):
    hints = typing.get_type_hints(CALLABLES[name])  # raises when a name does not resolve
    assert "return" in hints
