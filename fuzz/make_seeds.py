#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses (fuzz/corpus/<name>/)."""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, seed, data):
    directory = os.path.join(HERE, "corpus", name)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, seed), "wb") as f:
        f.write(data)


def plain_answer(status, data, length=None):
    frame = bytearray(529)
    struct.pack_into("<HHH", frame, 1, status, 0, len(data) if length is None else length)
    frame[11:11 + len(data)] = data
    return bytes(frame)


def answer_seeds():
    # control, expected output length, command low byte, answer bytes
    def seed(control, out_len, command, answer):
        return bytes([control]) + struct.pack("<H", out_len) + bytes([command]) + answer

    identity = bytes(range(32))
    write("answer_frame", "sealed-identity", seed(1 | 8, 32, 3, plain_answer(0x9000, identity)))
    write("answer_frame", "sealed-refusal", seed(1 | 8, 32, 3, plain_answer(0x8000, b"")))
    write("answer_frame", "sealed-short", seed(1 | 8, 32, 3, plain_answer(0x9000, identity[:16])))
    write("answer_frame", "sealed-too-long", seed(1 | 8, 32, 3, plain_answer(0x9000, b"", 513)))
    write("answer_frame", "sealed-fixed-key-retries",
          seed(1 | 4 | 8 | 16, 32, 0, plain_answer(0x9000, identity)))
    write("answer_frame", "foreign-nonce", seed(2 | 8, 16, 7, plain_answer(0x9000, identity[:16])))
    write("answer_frame", "raw", seed(0, 32, 3, bytes((i * 37) & 0xFF for i in range(529))))
    write("answer_frame", "short-report", seed(3, 0, 19, bytes(100)))


def check_seeds():
    # control, output length, plain answer bytes
    def seed(control, out_len, answer):
        return bytes([control]) + struct.pack("<H", out_len) + answer

    identity = bytes(range(32))
    write("answer_check", "sealed-identity", seed(1 | 2 | 8, 32, plain_answer(0x9000, identity)))
    write("answer_check", "sealed-fixed-key", seed(1 | 2 | 4 | 8, 32, plain_answer(0x9000, identity)))
    write("answer_check", "sealed-refusal", seed(1 | 2 | 8, 32, plain_answer(0x8201, b"")))
    write("answer_check", "sealed-short", seed(1 | 2 | 8, 32, plain_answer(0x9000, identity[:16])))
    write("answer_check", "sealed-too-long", seed(1 | 2, 0, plain_answer(0x9000, b"", 513)))
    write("answer_check", "foreign-nonce", seed(1 | 8, 16, plain_answer(0x9000, identity[:16])))
    write("answer_check", "raw", seed(8, 32, bytes((i * 37) & 0xFF for i in range(529))))


def request(tag, command, p1=0, p2=0, data=b"", out_len=0):
    return struct.pack("<BHHHHH", tag, command, len(data), out_len, p1, p2) + data


def sealed(req):
    length_byte = max(0, (len(req) - 16 + 3) // 4)
    return bytes([0x80, length_byte]) + req + bytes(4 * length_byte + 16 - len(req))


def token_seeds():
    handshake = sealed(request(213, 0, data=bytes(range(16)), out_len=32))
    block = b"12345678".ljust(64, b"\0")
    digest = hashlib.md5(block).digest() + bytes(16)
    login = sealed(request(12, 2, data=digest))
    write("token_request", "handshake", handshake)
    write("token_request", "reads", handshake + b"".join(sealed(r) for r in [
        request(12, 3, out_len=32), request(12, 7, p2=1, out_len=16),
        request(12, 17, out_len=32), request(12, 16, 1, 100, out_len=64),
        request(12, 23, 4000, out_len=96)]))
    write("token_request", "login-and-writes", handshake + login + b"".join(sealed(r) for r in [
        request(12, 15, 0, 0, data=b"app".ljust(32, b"\0")),
        request(12, 15, 6, 0, data=bytes(range(16))),
        request(12, 20, 6, 0, data=bytes(64), out_len=64),
        request(12, 20, 6, 1, data=bytes(64), out_len=64),
        request(12, 24, 10, 0, data=b"memory"),
        request(12, 5, data=b"4321".ljust(32, b"\0")),
        request(12, 6, out_len=16), request(12, 19, data=b"\x01"),
        request(12, 1, data=digest), request(12, 2, 0, 1)]))
    write("token_request", "wrong-pins", handshake + b"".join(
        sealed(request(12, 2, data=bytes(32))) for _ in range(6)) +
        sealed(request(12, 10, data=bytes(16))))
    write("token_request", "raw", bytes([0, 130]) + bytes((i * 91) & 0xFF for i in range(529)))


def descriptor(numbered, size, count, extra=b""):
    # usage page (vendor), usage, collection (application), then one input and one output
    # report of `count` items of `size` bits, optionally under report ID 1.
    ident = bytes([0x85, 1]) if numbered else b""
    body = ident + bytes([0x75, size, 0x96]) + struct.pack("<H", count)
    return (bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01])
            + body + bytes([0x09, 0x02, 0x81, 0x02])
            + body + bytes([0x09, 0x03, 0x91, 0x02]) + extra + bytes([0xC0]))


def descriptor_seeds():
    write("report_descriptor", "plain", descriptor(False, 8, 529))
    write("report_descriptor", "numbered", descriptor(True, 8, 529))
    write("report_descriptor", "push-pop", descriptor(True, 8, 64, bytes([0xA4, 0x85, 2, 0x81, 2,
                                                                         0xB4, 0x81, 2])))
    write("report_descriptor", "long-item", descriptor(False, 8, 64, bytes([0xFE, 2, 0x10, 1, 2])))
    write("report_descriptor", "wide-items", bytes([0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0x81, 0x02]))
    write("report_descriptor", "cut-short", descriptor(False, 8, 529)[:-3] + bytes([0x96, 1]))


def uevent_seeds():
    write("uevent", "hid-device", b"DRIVER=hid-generic\nHID_ID=0003:00000A89:00000030\n"
          b"HID_NAME=Token\nHID_PHYS=usb-0000:00:14.0-1/input0\nMODALIAS=hid:b0003\n")
    write("uevent", "node", b"MAJOR=242\nMINOR=0\nDEVNAME=hidraw0\n")
    write("uevent", "node-in-folder", b"MAJOR=242\nMINOR=3\nDEVNAME=usb/hidraw3")
    write("uevent", "node-climbing", b"DEVNAME=../etc/passwd\nDEVNAME=hidraw1\n")
    write("uevent", "short-fields", b"HID_ID=3:a89:30\n")
    write("uevent", "extra-field", b"HID_ID=0003:00000A89:00000030:1\n")


answer_seeds()
check_seeds()
token_seeds()
descriptor_seeds()
uevent_seeds()
