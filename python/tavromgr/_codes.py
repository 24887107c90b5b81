# Generated from src/errors/error_codes.cpp by python/tools/generate_codes.py; do not edit.
"""The library's error codes, by the names its sources give them, and their meanings."""
from __future__ import annotations

import enum
from typing import Dict


class ErrorCode(enum.IntEnum):
    """Every code the library records, named as in its sources."""

    kErrorBadArgument = 2
    kErrorNoToken = 3
    kErrorUnknownHandle = 4
    kErrorWrongState = 5
    kErrorNotOpen = 6
    kErrorReadReport = 20
    kErrorReadLength = 21
    kErrorWriteReport = 22
    kErrorWriteLength = 23
    kErrorReadTimedOut = 24
    kErrorReadWait = 25
    kErrorWriteTimedOut = 26
    kErrorWriteWait = 27
    kErrorFlush = 28
    kErrorNoCommandMemory = 100
    kErrorNoDeviceKey = 101
    kErrorNoFrameMemory = 102
    kErrorTransceive = 103
    kErrorInvalidAnswer = 104
    kErrorForeignAnswer = 105
    kErrorTokenRefused = 106
    kErrorShortAnswer = 107
    kErrorExchangeLock = 108
    kErrorAnswerCrc = 111
    kErrorAnswerDataShort = 112
    kErrorAnswerTooLong = 113
    kErrorAnswerTag = 114
    kErrorAnswerNonce = 115
    kErrorInputTooLong = 116
    kErrorStatus8000 = 500
    kErrorStatus8010 = 501
    kErrorStatus8020 = 502
    kErrorStatus8030 = 503
    kErrorStatus8040 = 504
    kErrorStatus8050 = 505
    kErrorStatus8060 = 506
    kErrorStatus8100 = 507
    kErrorStatus8200 = 509
    kErrorStatus8201 = 510
    kErrorStatus8300 = 511
    kErrorStatus8500 = 513
    kErrorStatus8600 = 514
    kErrorStatus8700 = 515
    kErrorStatus8800 = 516
    kErrorStatus8900 = 517
    kErrorStatus8A00 = 518
    kErrorStatus8B00 = 519
    kErrorStatus8C00 = 520
    kErrorUnknownStatus = 521


MEANINGS: Dict[int, str] = {
    2: 'an argument or range was refused',
    3: 'no token was found or accepted',
    4: 'the device handle is unknown, closed, or from an earlier discovery',
    5: 'the token is not in the state the operation needs (open, keyed or logged in)',
    6: 'the token or its transport is not open',
    20: 'reading the answer report failed',
    21: 'the answer report had the wrong length',
    22: 'writing the command report failed',
    23: 'the command report was written with the wrong length',
    24: 'the token did not answer in time',
    25: 'waiting for the answer report failed',
    26: 'the command report could not be written in time',
    27: 'waiting for the command report to be written failed',
    28: "discarding the token's pending input failed",
    100: 'no memory to build the command',
    101: 'no per-device key: the handle is unknown',
    102: 'no memory to build the request frame',
    103: 'sending the command or receiving its answer failed',
    104: 'the answer frame is not valid',
    105: 'the answer does not belong to the command',
    106: 'the token refused the command',
    107: 'the answer carries fewer data bytes than asked for',
    108: 'the machine-wide exchange lock could not be opened or taken; nothing was sent',
    111: "the answer's checksum does not match",
    112: "the answer's data is shorter than asked for",
    113: 'the answer declares more than 512 data bytes',
    114: "the answer's tag differs from the command's",
    115: "the answer's nonce differs from the command's",
    116: "the command's input is longer than one frame carries (512 bytes)",
    500: 'the token refused the command with status 0x8000',
    501: 'the token refused the command with status 0x8010',
    502: 'the token refused the command with status 0x8020',
    503: 'the token refused the command with status 0x8030',
    504: 'the token refused the command with status 0x8040',
    505: 'the token refused the command with status 0x8050',
    506: 'the token refused the command with status 0x8060',
    507: 'the token refused the command with status 0x8100 or 0x01FC',
    509: 'the token refused the command with status 0x8200',
    510: 'the token refused the command with status 0x8201',
    511: 'the token refused the command with status 0x8300',
    513: 'the token refused the command with status 0x8500',
    514: 'the token refused the command with status 0x8600',
    515: 'the token refused the command with status 0x8700',
    516: 'the token refused the command with status 0x8800',
    517: 'the token refused the command with status 0x8900',
    518: 'the token refused the command with status 0x8A00',
    519: 'the token refused the command with status 0x8B00',
    520: 'the token refused the command with status 0x8C00',
    521: 'the token answered with an unknown status',
}
