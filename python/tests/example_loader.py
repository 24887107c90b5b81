"""The provisioning example, loaded as a module."""
from __future__ import annotations

import importlib.util
import sys
from pathlib import Path
from types import ModuleType

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "provision.py"


def load_provision() -> ModuleType:
    if "provision" not in sys.modules:
        spec = importlib.util.spec_from_file_location("provision", EXAMPLE)
        module = importlib.util.module_from_spec(spec)
        sys.modules["provision"] = module  # dataclasses look their module up there
        spec.loader.exec_module(module)
    return sys.modules["provision"]
