"""The package's declarations against the library's header."""
from __future__ import annotations

import ctypes

import c_header
from fake_library import BEYOND, FakeLibrary
from tavromgr import _binding


def test_every_export_is_declared_as_the_header_declares_it():
    header = {p.name: p for p in c_header.prototypes()}
    twenty = {name for name, p in header.items() if name not in BEYOND}
    assert len(twenty) == 20
    declared = {s.name: s for s in _binding.SIGNATURES}
    assert {s.name for s in _binding.TWENTY} == twenty
    # The five beyond the twenty, as the header declares them once it has them.
    assert declared.keys() - twenty == BEYOND.keys()
    for name, prototype in {**BEYOND, **header}.items():
        expected = [c_header.C_TYPES[t] for t in prototype.params]
        assert list(declared[name].argtypes) == expected, name
        assert declared[name].restype is c_header.C_TYPES[prototype.restype], name
        if prototype.convention != "value":
            assert declared[name].convention == prototype.convention, name
        assert declared[name].optional == (name in BEYOND), name


def test_the_device_record_is_256_bytes():
    assert ctypes.sizeof(_binding.TavroDevice) == 256
    assert _binding.TavroDevice.path.offset == 16


def test_declare_sets_argtypes_and_restype_on_each_function(fake):
    functions = _binding.declare(fake)
    assert len(functions) == 25
    for signature in _binding.SIGNATURES:
        function = getattr(fake, signature.name)
        assert function.argtypes == list(signature.argtypes)
        assert function.restype is signature.restype


def test_a_library_before_the_five_is_declared_without_them():
    functions = _binding.declare(FakeLibrary(beyond=False))
    assert functions.keys() == {s.name for s in _binding.TWENTY}


def test_direct_results_are_explained_only_for_direct_functions():
    for signature in _binding.SIGNATURES:
        if signature.convention == _binding.STACK:
            assert not signature.results, signature.name
        elif signature.name != "TavroVersion":
            assert signature.results and 0 not in signature.results, signature.name


def test_secret_parameters_are_marked():
    secret = {(s.name, p.name) for s in _binding.SIGNATURES for p in s.params if p.secret}
    assert {("TavroCheckSuperPin", "pin"), ("TavroSetSuperPin", "pin"),
            ("TavroSetUserPin", "pin"), ("TavroTriDESSetKey", "keyText"),
            ("TavroLogin", "word0"), ("TavroSetUserPin", "word3")} <= secret
