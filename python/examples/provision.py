#!/usr/bin/env python3
"""Provisions every token plugged in from one JSON description and reports on each.

    provision.py DESCRIPTION.json [--library PATH] [--credentials FILE] [--json]

The description (every key but super_pin may be left out):

    {
      "super_pin": "12345678",
      "app_id": "acme-door",
      "files": [{"file": 0, "text": "hello"}, {"file": 1, "offset": 16, "hex": "00ff"}],
      "cipher_key": "0123456789abcdef",
      "new_user_pin": "4321",
      "new_super_pin": "87654321"
    }

super_pin is the PIN the tokens have now ($TAVRO_SUPER_PIN when left out). A file's content
is one of "text" (UTF-8), "hex" or "base64". The new super PIN is set last, so a token that
fails earlier keeps its old one and can be provisioned again. A failure on one token does not
stop the others. Exit status: 0 all provisioned, 1 a token failed or none was found, 2 the
description was refused. Secrets are never printed; --credentials writes the credential each
new user PIN gives (what TavroLogin takes) to FILE as JSON, by token uid.
"""
from __future__ import annotations

import argparse
import base64
import binascii
import json
import os
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, List, Mapping, Optional, Tuple

import tavromgr
from tavromgr import Credential, TavroError, Token

Progress = Callable[[Token, str], None]


class DescriptionError(ValueError):
    """The description cannot be applied; nothing was sent to any token."""


@dataclass
class FileContent:
    file: int
    offset: int
    data: bytes


@dataclass
class Description:
    super_pin: str
    app_id: Optional[str] = None
    files: List[FileContent] = field(default_factory=list)
    cipher_key: Optional[str] = None
    new_user_pin: Optional[str] = None
    new_super_pin: Optional[str] = None


@dataclass
class TokenReport:
    handle: int
    uid: Optional[str] = None
    done: List[str] = field(default_factory=list)
    failed_step: Optional[str] = None
    error: Optional[TavroError] = None
    notes: List[str] = field(default_factory=list)
    credential: Optional[Credential] = None

    @property
    def ok(self) -> bool:
        return self.failed_step is None


def _text_field(raw: Dict[str, Any], key: str, limit: int) -> Optional[str]:
    value = raw.get(key)
    if value is None:
        return None
    if not isinstance(value, str):
        raise DescriptionError(f"{key} must be a string")
    size = len(value.encode("utf-8"))
    if size > limit or "\0" in value:
        raise DescriptionError(f"{key} must be at most {limit} bytes, without NUL ({size} given)")
    return value


def _file_content(entry: Any, index: int) -> FileContent:
    where = f"files[{index}]"
    if not isinstance(entry, dict):
        raise DescriptionError(f"{where} must be an object")
    number, offset = entry.get("file"), entry.get("offset", 0)
    if not isinstance(number, int) or not 0 <= number < tavromgr.FILE_COUNT:
        raise DescriptionError(f"{where}.file must be 0 to {tavromgr.FILE_COUNT - 1}")
    if not isinstance(offset, int) or offset < 0:
        raise DescriptionError(f"{where}.offset must be a number from 0")
    kinds = [k for k in ("text", "hex", "base64") if k in entry]
    if len(kinds) != 1 or not isinstance(entry[kinds[0]], str):
        raise DescriptionError(f"{where} needs exactly one of text, hex or base64, as a string")
    value: str = entry[kinds[0]]
    decoders: Dict[str, Callable[[str], bytes]] = {
        "text": lambda v: v.encode("utf-8"), "hex": bytes.fromhex,
        "base64": lambda v: base64.b64decode(v, validate=True)}
    try:
        data = decoders[kinds[0]](value)
    except (ValueError, binascii.Error) as error:
        raise DescriptionError(f"{where}.{kinds[0]}: {error}") from None
    if offset + len(data) > tavromgr.FILE_SIZE:
        raise DescriptionError(f"{where} ends at {offset + len(data)}, past the file's "
                               f"{tavromgr.FILE_SIZE} bytes")
    return FileContent(number, offset, data)


def parse_description(raw: Any, environ: Optional[Mapping[str, str]] = None) -> Description:
    """Checks a description (the parsed JSON) entirely before any token is touched."""
    if environ is None:
        environ = os.environ
    if not isinstance(raw, dict):
        raise DescriptionError("the description must be a JSON object")
    known = {"super_pin", "app_id", "files", "cipher_key", "new_user_pin", "new_super_pin"}
    unknown = sorted(set(raw) - known)
    if unknown:
        raise DescriptionError(f"unknown keys: {', '.join(unknown)}")
    super_pin = _text_field(raw, "super_pin", 64)
    if super_pin is None:
        super_pin = environ.get("TAVRO_SUPER_PIN")
        if super_pin is None:
            raise DescriptionError("give super_pin, or set TAVRO_SUPER_PIN")
    files = raw.get("files", [])
    if not isinstance(files, list):
        raise DescriptionError("files must be a list")
    return Description(
        super_pin=super_pin,
        app_id=_text_field(raw, "app_id", 32),
        files=[_file_content(entry, i) for i, entry in enumerate(files)],
        cipher_key=_text_field(raw, "cipher_key", 16),
        new_user_pin=_text_field(raw, "new_user_pin", 32),
        new_super_pin=_text_field(raw, "new_super_pin", 64),
    )


Step = Tuple[str, Callable[[Token], None]]


def _write(content: FileContent) -> Callable[[Token], None]:
    return lambda t: t.write_file(content.file, content.data, offset=content.offset)


def _with(action: Callable[[Token, str], object], value: str) -> Callable[[Token], None]:
    def step(token: Token) -> None:
        action(token, value)
    return step


def _steps(description: Description, report: TokenReport) -> List[Step]:
    steps: List[Step] = []
    app_id, key = description.app_id, description.cipher_key
    user_pin, super_pin = description.new_user_pin, description.new_super_pin
    if app_id is not None:
        steps.append(("app id", lambda t: setattr(t, "app_id", app_id)))
    for content in description.files:
        steps.append((f"file {content.file}", _write(content)))
    if key is not None:
        steps.append(("cipher key", _with(Token.set_cipher_key, key)))
    if user_pin is not None:
        steps.append(("user PIN", _with(
            lambda t, pin: setattr(report, "credential", t.set_user_pin(pin)), user_pin)))
    if super_pin is not None:
        steps.append(("super PIN", _with(Token.set_super_pin, super_pin)))
    return steps


def provision_token(token: Token, description: Description,
                    progress: Optional[Progress] = None) -> TokenReport:
    """Applies the description to one token; never raises TavroError, reports it."""
    report = TokenReport(handle=token.handle)
    step = "uid"

    def begin(name: str) -> None:
        nonlocal step
        step = name
        if progress is not None:
            progress(token, name)

    try:
        begin("uid")
        report.uid = token.uid
        begin("login")
        with token.login_super(description.super_pin):
            report.done.append("login")
            for name, action in _steps(description, report):
                begin(name)
                action(token)
                report.done.append(name)
            begin("logout")  # at the end of the block
        report.done.append("logout")
    except TavroError as error:
        report.failed_step = step
        report.error = error
        report.notes = list(getattr(error, "__notes__", []))
    return report


def provision_all(description: Description, library: Optional[tavromgr.Library] = None,
                  progress: Optional[Progress] = None) -> List[TokenReport]:
    """Provisions every token found, one after the other."""
    library = library or tavromgr.library()
    return [provision_token(token, description, progress) for token in library.find_all()]


def format_report(reports: List[TokenReport]) -> str:
    lines = []
    for report in reports:
        name = f"token {report.uid or '(uid unknown)'} (handle {report.handle})"
        if report.ok:
            lines.append(f"{name}: provisioned: {', '.join(report.done)}")
            continue
        done = f" after {', '.join(report.done)}" if report.done else ""
        lines.append(f"{name}: FAILED at {report.failed_step}{done}: {report.error}")
        lines += [f"  {note}" for note in report.notes]
    failed = sum(not r.ok for r in reports)
    if not reports:
        lines.append("no token found")
    else:
        lines.append(f"{len(reports)} token(s): {len(reports) - failed} provisioned, "
                     f"{failed} failed")
    return "\n".join(lines)


def report_json(reports: List[TokenReport]) -> List[Dict[str, Any]]:
    result = []
    for report in reports:
        entry: Dict[str, Any] = {"uid": report.uid, "handle": report.handle, "ok": report.ok,
                                 "done": report.done, "failed_step": report.failed_step}
        if report.error is not None:
            error = report.error
            entry["error"] = {"function": error.function, "code": error.code,
                              "meaning": error.meaning, "stack": list(error.stack),
                              "result": error.result, "message": str(error),
                              "notes": report.notes}
        result.append(entry)
    return result


def write_credentials(path: Path, reports: List[TokenReport]) -> None:
    credentials = {r.uid: r.credential.to_text() for r in reports if r.credential and r.uid}
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as out:
        json.dump(credentials, out, indent=2)
        out.write("\n")


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("description", type=Path, help="the JSON description")
    parser.add_argument("--library", help="the TavroMgr library file (else TAVROMGR_LIBRARY)")
    parser.add_argument("--credentials", type=Path,
                        help="write each token's new credential here (JSON, by uid)")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    args = parser.parse_args(argv)
    try:
        description = parse_description(json.loads(args.description.read_text(encoding="utf-8")))
    except (OSError, ValueError) as error:
        print(f"provision: {args.description}: {error}", file=sys.stderr)
        return 2
    try:
        library = tavromgr.load_library(args.library)
    except tavromgr.LibraryNotFound as error:
        print(f"provision: {error}", file=sys.stderr)
        return 1
    reports = provision_all(description, library)
    if args.credentials is not None:
        write_credentials(args.credentials, reports)
    if args.json:
        print(json.dumps(report_json(reports), indent=2))
    else:
        print(format_report(reports))
    return 0 if reports and all(r.ok for r in reports) else 1


if __name__ == "__main__":
    sys.exit(main())
