#!/usr/bin/env python3
"""Writes the fuzz targets' initial corpora: tests/fuzz/corpus/ for the Execute
harness, one input per scenario worth starting from, in the input layout
FuzzExecute.cpp documents; tests/fuzz/requests-corpus/ for the request-script
parser, scripts of well-formed and malformed lines; tests/fuzz/fault-corpus/
for the fault descriptions; arguments-corpus/, eeprom-corpus/ and
spd-dump-corpus/ for smbusctl's command line, --eeprom images and spd --from
dumps.
The files are committed; run this again after changing the layout."""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent / "corpus"
REQUESTS_OUT = pathlib.Path(__file__).resolve().parent / "requests-corpus"

# Resolution selectors (index into kResolutions). The fuzzer's resolutions
# are 100 us and above; the fine ones are the simulated tests' table.
RES_1000, RES_128, RES_10000, RES_100, RES_250000, RES_1000000, RES_1000001, RES_100000 = 0, 1, 2, 3, 6, 8, 9, 10
# Address selectors (index into kAddresses), or 0xC0 | address for a raw one.
SPD0, SPD1, TARGET, PAGE0, PAGE1, ABSENT = 0, 1, 2, 3, 4, 5
# Fault kinds (index into kKinds).
BUS_ERROR, NACK, HANG, IN_USE, BUSY, BAD_PEC, NO_BYTE_DONE, ENDLESS_BLOCK, LATE_DEVICE_ERROR = range(9)

PEC, NULL_LENGTH, NULL_BUFFER, HIGH_BITS, FAULT, STATUS, MEMORY, IDLE = (1 << i for i in range(8))


def header(res=RES_1000, devices=0, block=None):
    out = bytes([res, devices | (0x10 if block else 0)])
    if block:
        command, data = block
        out += bytes([command & 0x1F, len(data)]) + bytes(data)
    return out


def call(op, addr=SPD0, command=0, flags=0, length=1, data=b"", fault=None, status=None):
    if fault:
        flags |= FAULT
    if status:
        flags |= STATUS
    data = bytes(data)[: min(length, 34)]
    data += bytes(min(length, 34) - len(data))
    out = bytes([op, addr, command, flags]) + struct.pack("<H", length) + data
    if fault:
        faults = fault if isinstance(fault, list) else [fault]
        for n, (kind, at, count, byte, hold) in enumerate(faults):
            chain = 0x80 if n + 1 < len(faults) else 0
            out += bytes([kind | chain, at, count, byte, hold])
    if status:
        skip, values = status
        out += bytes([skip | ((len(values) - 1) << 5)]) + bytes(values)
    return out


READ_BYTE, WRITE_BYTE, READ_WORD, WRITE_WORD = 4, 5, 6, 7
QUICK_READ, QUICK_WRITE, RECEIVE, SEND = 0, 1, 2, 3
READ_BLOCK, WRITE_BLOCK, PROCESS, BWBR = 8, 9, 10, 11

corpus = {
    "every-operation-spd": header() + b"".join(
        call(op, SPD0, 0x10, length=2 if op in (6, 7, 10) else 32 if op in (8, 9) else 1, data=b"\x01\x02")
        for op in range(12)),
    "target-protocols": header(block=(0x80, range(1, 9))) + b"".join([
        call(WRITE_BYTE, TARGET, 0x05, data=b"\x5a"),
        call(READ_BYTE, TARGET, 0x05),
        call(WRITE_WORD, TARGET, 0x41, length=2, data=b"\x34\x12"),
        call(READ_WORD, TARGET, 0x41, length=2),
        call(PROCESS, TARGET, 0x60, length=2, data=b"\x11\x22"),
        call(WRITE_BLOCK, TARGET, 0x81, length=5, data=b"abcde"),
        call(READ_BLOCK, TARGET, 0x81, length=32),
        call(READ_BLOCK, TARGET, 0x80, length=4),
        call(SEND, TARGET, 0, data=b"\xc5"),
        call(RECEIVE, TARGET),
        call(QUICK_WRITE, TARGET, length=0, flags=NULL_LENGTH | NULL_BUFFER),
        call(QUICK_READ, ABSENT, length=0, flags=NULL_LENGTH | NULL_BUFFER),
    ]),
    "target-pec": header(block=(0x82, range(32))) + b"".join([
        call(WRITE_BYTE, TARGET, 0x06, flags=PEC, data=b"\x77"),
        call(READ_BYTE, TARGET, 0x06, flags=PEC),
        call(READ_WORD, TARGET, 0x42, flags=PEC, length=2),
        call(READ_BLOCK, TARGET, 0x82, flags=PEC, length=32),
        call(WRITE_BLOCK, TARGET, 0x83, flags=PEC, length=32, data=range(32)),
        call(PROCESS, TARGET, 0x61, flags=PEC, length=2, data=b"\x01\x80"),
        call(QUICK_READ, TARGET, flags=PEC, length=0),
    ]),
    "bad-pec": header(devices=0x01) + b"".join([
        call(READ_WORD, TARGET, 0x40, flags=PEC, length=2),
        call(READ_BYTE, TARGET, 0x01, flags=PEC, fault=(BAD_PEC, 0, 1, 0, 0)),
    ]),
    "spd-pages": header() + b"".join([
        call(WRITE_BYTE, PAGE1, 0, data=b"\x00"),
        call(READ_BYTE, SPD0, 0x40),
        call(READ_WORD, SPD1, 0x42, length=2),
        call(QUICK_WRITE, PAGE0, length=0, flags=NULL_LENGTH | NULL_BUFFER),
        call(READ_BLOCK, SPD0, 0x00, length=32),
        call(RECEIVE, SPD0),
    ]),
    "bus-error-nineteen-then-success": header() +
        call(READ_BYTE, SPD0, 0x02, fault=(BUS_ERROR, 0, 19, 0, 0)),
    "bus-error-every-attempt-reset": header() +
        call(READ_WORD, SPD0, 0x02, length=2, fault=(BUS_ERROR, 0, 0, 0, 0)) + call(READ_BYTE, SPD0, 0x03),
    # A block write whose stream sees a bus error while every completion is
    # clean: three counted attempts, EFI_DEVICE_ERROR, no reset.
    "stream-bus-error-every-attempt": header() + call(
        WRITE_BLOCK, TARGET, 0x8A, length=2, data=b"\x01\x02",
        status=(1, [0x08, 0x02, 0x00, 0x08, 0x02, 0x00, 0x08, 0x02])),
    # Nineteen completion bus errors, then a controller that never finishes.
    "bus-error-nineteen-then-hang": header(RES_250000) + call(
        READ_BYTE, SPD0, 0x02, fault=[(BUS_ERROR, 0, 19, 0, 0), (HANG, 19, 1, 0, 0)]),
    # Nineteen completion bus errors, then a clean completion.
    "bus-error-nineteen-then-done": header(RES_10000) + call(
        WRITE_WORD, TARGET, 0x45, length=2, data=b"\x10\x20", fault=(BUS_ERROR, 0, 19, 0, 0)),
    "bus-error-once": header(RES_10000) + call(WRITE_WORD, TARGET, 0x43, length=2, data=b"\x01\x02",
                                             fault=(BUS_ERROR, 0, 1, 0, 0)),
    "bus-error-in-block-stream": header() + call(WRITE_BLOCK, TARGET, 0x84, length=20, data=range(20),
                                                 fault=(BUS_ERROR, 0, 0, 3, 0)),
    "nack-absent-and-command": header() + b"".join([
        call(READ_BYTE, ABSENT, 0x00),
        call(READ_BYTE, TARGET, 0x3F, fault=(NACK, 0, 1, 1, 0)),
        call(WRITE_BLOCK, TARGET, 0x85, length=8, data=range(8), fault=(NACK, 0, 1, 4, 0)),
        call(READ_BYTE, SPD1, 0x00),
    ]),
    "hang-quick-timeout": header(RES_250000) + b"".join([
        call(READ_BYTE, SPD0, 0x00, fault=(HANG, 0, 1, 0, 0)),
        call(READ_BYTE, SPD0, 0x00),
    ]),
    "hang-block-write": header(RES_250000) + call(WRITE_BLOCK, TARGET, 0x86, length=32, data=range(32),
                                                   fault=(HANG, 0, 2, 0, 0)),
    "in-use-other-agent": header() + b"".join([
        call(READ_BYTE, SPD0, 0x00, fault=(IN_USE, 0, 1, 0, 8)),
        call(WRITE_WORD, SPD0, 0x00, length=1),
        call(READ_BYTE, SPD0, 0x00, flags=IDLE),
    ]),
    "busy-other-agent": header() + b"".join([
        call(READ_BYTE, SPD0, 0x00, fault=(BUSY, 0, 1, 0, 4)),
        call(READ_BYTE, SPD0, 0x00, flags=IDLE),
    ]),
    "no-byte-done": header(RES_1000) + call(WRITE_BLOCK, TARGET, 0x87, length=10, data=range(10),
                                             fault=(NO_BYTE_DONE, 0, 1, 2, 0)),
    "refusals": header() + b"".join([
        call(READ_BYTE, SPD0, 0, flags=NULL_LENGTH),
        call(WRITE_BYTE, SPD0, 0, flags=NULL_BUFFER),
        call(12, SPD0, 0),
        call(255, TARGET, 0, length=300),
        call(BWBR, TARGET, 0x60, length=2),
        call(READ_BLOCK, TARGET, 0x80, length=0),
        call(READ_BLOCK, TARGET, 0x80, length=33),
        call(WRITE_BLOCK, TARGET, 0x80, length=0),
        call(WRITE_BLOCK, TARGET, 0x80, length=300, data=range(34)),
        call(READ_WORD, TARGET, 0x40, length=1),
        call(WRITE_WORD, TARGET, 0x40, length=1, data=b"\x09"),
        call(PROCESS, TARGET, 0x60, length=0),
        call(QUICK_WRITE, TARGET, flags=PEC, length=0),
    ]),
    "status-sequences": header() + b"".join([
        call(READ_BYTE, SPD0, 0, status=(1, [0x0C])),
        call(READ_WORD, SPD0, 0, length=2, status=(1, [0x80])),
        call(READ_BYTE, SPD0, 0, status=(0, [0x41])),
        call(READ_BYTE, SPD0, 0, status=(0, [0x01])),
        call(WRITE_BLOCK, TARGET, 0x88, length=4, data=b"wxyz", status=(1, [0x02, 0x08, 0x80, 0x08])),
        call(READ_BLOCK, TARGET, 0x80, length=32, status=(1, [0x08, 0x40, 0x08])),
    ]),
    "resolution-edges": header(RES_1000001) + call(READ_BYTE, SPD0, 0) + call(WRITE_BLOCK, TARGET, 0x89, length=3),
    "resolution-coarse": header(RES_100000) + call(READ_BYTE, SPD0, 0x01) + call(READ_WORD, TARGET, 0x44, length=2),
    "resolution-one-million": header(RES_1000000) + call(READ_BYTE, SPD0, 0x01),
    "permanent-memory": header() + b"".join([
        call(READ_BYTE, SPD0, 0x01),
        call(READ_BYTE, SPD0, 0x02, flags=MEMORY),
        call(READ_BYTE, TARGET, 0x02, fault=(BUS_ERROR, 0, 2, 0, 0)),
    ]),
    "garbage-high-bits": header() + b"".join([
        call(READ_BYTE, SPD0, 0x05, flags=HIGH_BITS),
        call(WRITE_BYTE, TARGET, 0x07, flags=HIGH_BITS, data=b"\x42"),
        call(READ_BYTE, 0xC0 | 0x44, 0x07),
    ]),
    "devices-gone": header(devices=0x0C | 0x02) + b"".join([
        call(READ_BYTE, SPD1, 0),
        call(READ_BYTE, TARGET, 0),
        call(WRITE_BYTE, SPD0, 0x10, data=b"\x00"),
    ]),
    # The finest resolution the fuzzer uses: full waits of 10,000 polls, one
    # and two back to back.
    "hang-finest-timeout": header(RES_100) + b"".join([
        call(READ_BYTE, SPD0, 0x00, fault=(HANG, 0, 1, 0, 0)),
        call(READ_BYTE, SPD0, 0x00),
    ]),
    "no-byte-done-finest": header(RES_100) + call(WRITE_BLOCK, TARGET, 0x87, length=10, data=range(10),
                                                   fault=(NO_BYTE_DONE, 0, 1, 2, 0)),
    # A byte-by-byte block write that keeps asking for bytes after its count,
    # and one whose device refuses after the last byte with HostBusy still set.
    "endless-block": header(RES_1000) + call(WRITE_BLOCK, TARGET, 0x8B, length=32, data=range(32),
                                             fault=(ENDLESS_BLOCK, 0, 1, 0, 0)) + call(READ_BYTE, SPD0, 0),
    "late-device-error": header(RES_1000) + call(WRITE_BLOCK, ABSENT, 0x00, length=3, data=b"abc",
                                                 fault=(LATE_DEVICE_ERROR, 0, 1, 0, 0)) + call(READ_BYTE, SPD0, 0),
    "fine-polling": header(RES_100) + call(READ_BLOCK, TARGET, 0x80, length=32) + call(READ_BYTE, SPD0, 0),
}


LONG = "x 9 50 0 0 20 " + " ".join("%02x" % (i % 256) for i in range(256))
requests = {
    "image-script": (pathlib.Path(__file__).resolve().parent.parent / "firmware" / "script.txt").read_bytes(),
    "every-verb": b"x 4 50 2 0 1\nx 6 44 41 1 2\nx 1 44 0 0 -\nn\nc 0\nc 40\nc 3\n# comment\n\n",
    "buffer-bytes": ("x 9 44 80 0 20 " + " ".join("%02x" % i for i in range(32)) + "\n" + LONG + "\n").encode(),
    "too-many-bytes": (LONG + " 00\n").encode(),
    "line-lengths": ("x 0 44 0 0 -" + " " * (2048 - 12) + "\n" + "x 0 44 0 0 -" + " " * (2049 - 12) + "\n").encode(),
    "numbers": b"x ffffffff ffffffff ffffffff 1 ffffffff\nx 123456789 0 0 0 1\nx 4 50 0 0 1 100\nx 4 50 0 0 1 FF\n"
               b"x 4 50 0 0 1 0ff\nc ff\nc 100\nc 00000004\n",
    "malformed": b"X 4 50 0 0 1\nx 4 50 0 2 1\nx 4 50 0 0\nx 4 50 0 0 - 01\nx 4 50 0 0 1 zz\nn extra\nc\nc 4 4\nq\n"
                 b"x\t4 50 0 0 1\nx 0x4 50 0 0 1\n#x 4 50 0 0 1\n   # indented comment\n",
    "line-ends": b"x 4 50 2 0 1\r\n\r\nn\r\r\nc 4\r\nc 8",
    "past-the-buffer": b"x 8 44 ee 0 20\nx 8 44 ee 0 -\n",
    "nul-and-high-bytes": b"x 4 50\x00 2 0 1\n\xff\xfe\nx 4 50 2 0 1 \x80\n",
}

# Fault descriptions, as smbusctl --fault takes them.
faults = {
    "every-name": b"bus-error",
    "schedules": b"nack@3x2,byte=1",
    "every-one-from": b"hang@2+",
    "hold": b"in-use@1,for=5000",
    "hex-options": b"no-byte-done,byte=0x1f",
    "hex-hold": b"in-use,for=0X10",
    "busy-once": b"busy@7",
    "bad-pec-count": b"bad-pec@1x19",
    "refused": b"bus-error@0",
    "unknown": b"lightning@1",
    "empty-options": b"nack,,byte=2",
    "huge-number": b"hang@99999999999999999999",
    "hex-schedule": b"bus-error@0x1bx0x2",
    "one-address": b"nack@2+,addr=0x51,byte=1",
    "trailing-comma": b"nack@2,",
}

# smbusctl command lines, arguments separated by NUL bytes.
def argv(*args):
    return b"\0".join(a.encode() for a in args)


arguments = {
    "detect": argv("detect"),
    "detect-all": argv("detect", "-a", "0", "7f"),
    "detect-range-refused": argv("detect", "0", "7f"),
    "detect-functionality": argv("detect", "-F"),
    "get": argv("get", "0x50", "2"),
    "get-word-pec": argv("--trace", "get", "44", "40", "wp"),
    "set-block": argv("set", "-y", "44", "80", "1", "2", "3", "s"),
    "set-mask": argv("set", "-m", "0x0f", "44", "10", "5"),
    "call": argv("call", "44", "60", "1234"),
    "dump-range": argv("dump", "-r", "10-1f", "44", "W"),
    "spd": argv("--time", "spd", "50", "51"),
    "spd-from-missing": argv("spd", "--from", "missing.txt"),
    "bus-clock": argv("--bus-clock", "400k", "get", "44", "0"),
    "bus-clock-wraps": argv("--bus-clock", "18446744073710M", "detect"),
    "faults": argv("--fault", "nack@3x2,byte=1", "--fault", "hang", "dump", "44"),
    "eeprom-missing": argv("--eeprom", "52=missing.bin", "get", "52", "0"),
    "qemu-only": argv("--platform", "sim", "--qemu", "/bin/false", "detect"),
    "version": argv("-V"),
    "help": argv("set", "--help"),
    "resolution": argv("--resolution", "0", "--after-memory", "boot"),
}

# EEPROM images for --eeprom: the first byte chooses the address (0x50 + b % 8),
# the rest is the image.
eeproms = {
    "empty-at-52": bytes([2]),
    "one-byte-at-52": bytes([2, 0x5A]),
    "one-page-at-53": bytes([3]) + bytes(range(256)),
    "one-page-and-one-at-54": bytes([4]) + bytes(range(256)) + b"\x01",
    "two-pages-at-55": bytes([5]) + bytes((i * 7) & 0xFF for i in range(512)),
    "too-long-at-56": bytes([6]) + bytes(513),
    "preload-spd-at-50": bytes([0]) + b"\x23\x11\x0c\x02",
    "replace-spd-at-51": bytes([1]) + bytes(512),
}


# SPD dumps in the common tools' text format.
def dump(data, second_page_labels_from_100=True, header=True):
    out = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n" if header else ""
    for row in range(len(data) // 16):
        label = row * 16 if second_page_labels_from_100 else (row * 16) % 256
        cells = data[row * 16:row * 16 + 16]
        out += ("%02x: " % label) + "".join("%02x " % b for b in cells) + "   " + \
            "".join(chr(b) if 32 <= b < 127 else "." for b in cells) + "\n"
    return out.encode()


spd_dumps = {
    "one-page": dump(bytes(range(256))),
    "two-pages-100": dump(bytes((i * 3) & 0xFF for i in range(512))),
    "two-pages-again": dump(bytes((i * 5) & 0xFF for i in range(512)), second_page_labels_from_100=False),
    "no-header-crlf": dump(bytes(256), header=False).replace(b"\n", b"\r\n"),
    "unread-byte": dump(bytes(256)).replace(b"00: 00", b"00: XX", 1),
    "short-row": dump(bytes(256))[:-30],
    "notes": b"No size specified (using byte-data access)\n" + dump(bytes(range(256))),
    "rows-out-of-order": dump(bytes(32)).replace(b"10:", b"20:"),
}


def write(out, inputs):
    out.mkdir(exist_ok=True)
    # Inputs named found-* (faults the fuzzer found) and cov-* (coverage a
    # campaign merged in, scripts/fuzz-campaign.sh) are kept as they are.
    for old in out.iterdir():
        if not old.name.startswith(("found-", "cov-")):
            old.unlink()
    for name, data in inputs.items():
        (out / name).write_bytes(data)
    print(f"{len(inputs)} inputs in {out}")


def main():
    write(OUT, corpus)
    write(REQUESTS_OUT, requests)
    write(OUT.parent / "fault-corpus", faults)
    write(OUT.parent / "arguments-corpus", arguments)
    write(OUT.parent / "eeprom-corpus", eeproms)
    write(OUT.parent / "spd-dump-corpus", spd_dumps)


if __name__ == "__main__":
    main()
