"""Values the package hands out: the information block and the user credential."""
from __future__ import annotations

import hmac
from typing import Any, Dict, NamedTuple, Sequence, Tuple, Union

from ._convert import Data, data

_HIDDEN = "<hidden>"


class DeviceInfo(NamedTuple):
    """The token's 16-byte information block, as the library splits it."""

    low: int                 # bytes 0-3, little-endian
    values: Tuple[int, ...]  # bytes 4-11, one value each
    high: int                # bytes 12-15, little-endian

    def to_bytes(self) -> bytes:
        return (self.low.to_bytes(4, "little") + bytes(self.values)
                + self.high.to_bytes(4, "little"))


def _word(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"a credential word must be an integer, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError("a credential word must be 0 to 0xFFFFFFFF")
    return value


class Credential:
    """What set_user_pin hands out and login takes: four 32-bit words, a secret.

    str(), format(), repr() and _asdict() never show it; to_text() and bytes() are the two
    deliberate ways to get it out (to store it where the user will log in from).
    """

    __slots__ = ("_words",)

    def __init__(self, word0: int, word1: int, word2: int, word3: int) -> None:
        self._words = (_word(word0), _word(word1), _word(word2), _word(word3))

    @property
    def words(self) -> Tuple[int, int, int, int]:
        """The four words, in the order login takes them."""
        return self._words

    def to_text(self) -> str:
        """"w0:w1:w2:w3" in hexadecimal, as parse() and the tavro tool read it."""
        return ":".join(f"{w:08x}" for w in self._words)

    def __bytes__(self) -> bytes:
        return b"".join(w.to_bytes(4, "little") for w in self._words)

    def __repr__(self) -> str:
        return f"Credential({_HIDDEN})"

    def __str__(self) -> str:
        return repr(self)

    def __format__(self, spec: str) -> str:
        return format(repr(self), spec)

    def _asdict(self) -> Dict[str, str]:
        return {"credential": _HIDDEN}

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Credential):
            return NotImplemented
        return hmac.compare_digest(bytes(self), bytes(other))

    def __hash__(self) -> int:
        return hash(bytes(self))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Credential, self._words)

    @classmethod
    def parse(cls, text: str) -> "Credential":
        """From "w0:w1:w2:w3", each word hexadecimal (as to_text() and the tavro tool write it)."""
        parts = text.strip().split(":")
        if len(parts) != 4:
            raise ValueError("a credential is four hexadecimal words w0:w1:w2:w3")
        try:
            words = [int(p, 16) for p in parts]
        except ValueError:
            raise ValueError("a credential is four hexadecimal words w0:w1:w2:w3") from None
        return cls(*words)

    @classmethod
    def from_bytes(cls, raw: Data) -> "Credential":
        """From the 16 bytes the token answers, word k from bytes 4k to 4k+3 (little-endian)."""
        view = data(raw, "a credential")
        if len(view) != 16:
            raise ValueError(f"a credential is 16 bytes, not {len(view)}")
        return cls(*(int.from_bytes(view[i:i + 4], "little") for i in range(0, 16, 4)))


CredentialLike = Union[Credential, Sequence[int], bytes, str]


def credential(value: CredentialLike) -> Credential:
    if isinstance(value, Credential):
        return value
    if isinstance(value, str):
        return Credential.parse(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return Credential.from_bytes(value)
    words = list(value)
    if len(words) != 4:
        raise ValueError(f"a credential is four words, not {len(words)}")
    return Credential(*words)
