"""The package's declarations against the library's header."""
from __future__ import annotations

import ctypes

import c_header
from tavromgr import _binding


def test_every_export_is_declared_as_the_header_declares_it():
    header = {p.name: p for p in c_header.prototypes()}
    assert len(header) == 20
    declared = {s.name: s for s in _binding.SIGNATURES}
    assert declared.keys() == header.keys()
    for name, prototype in header.items():
        expected = [c_header.C_TYPES[t] for t in prototype.params]
        assert list(declared[name].argtypes) == expected, name
        assert declared[name].convention == prototype.convention, name


def test_declare_sets_argtypes_and_restype_on_each_function(fake):
    functions = _binding.declare(fake)
    assert len(functions) == 20
    for signature in _binding.SIGNATURES:
        function = getattr(fake, signature.name)
        assert function.argtypes == list(signature.argtypes)
        assert function.restype is ctypes.c_int32


def test_direct_results_are_explained_only_for_direct_functions():
    for signature in _binding.SIGNATURES:
        if signature.convention == _binding.STACK:
            assert not signature.results, signature.name
        else:
            assert signature.results and 0 not in signature.results, signature.name
