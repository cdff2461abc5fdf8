#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_session_loop (fuzz/corpus/session_loop/).

Each seed is byte 0 (the setting: device, switches, consent answer) and then the client's
messages in the target's framing: kind byte, 16-bit little-endian word (payload length in the
low 14 bits, how the record goes out in the top two), payload. The payloads are the seeds of
the record targets (fuzz/corpus/msg_*, image_png), so every record parser of the session is
reached with an input it accepts, in the sessions where the host hands it on.

Run from anywhere: python3 fuzz/session_loop_seeds.py
"""
import pathlib
import struct

FUZZ = pathlib.Path(__file__).resolve().parent
OUT = FUZZ / "corpus" / "session_loop"

# Byte 0.
PAIRED, UNKNOWN, GRANT, EXPIRED = 0, 1, 2, 3
FILES_OFF, INTERNET, OWN_DEVICE, SOMEONE_ELSES, STREAM_FAILS, PAIRING_OFF = 0x04, 0x08, 0x10, 0x20, 0x40, 0x80

# Message kinds.
HELLO, PAIR, START, STOP, KEY_FRAME, BITRATE = 1, 3, 10, 11, 14, 15
INPUT, CLIP_TEXT, FILE_OFFER, FILE_CHUNK, FILE_DONE, WAKE, CLIP_IMAGE = 30, 40, 41, 42, 43, 46, 47
PING, STATS, SIGNAL, VPN, AI = 50, 53, 54, 55, 60

# How a record goes out (the top two bits of the length word).
SEALED, BAD_TAG, RAW, EMPTY = 0, 1, 2, 3

HELLO_JSON = b'{"deviceName":"Phone","model":"iPhone","protocolVersion":2}'
PAIR_JSON = b'{"deviceName":"Phone","model":"iPhone"}'
PAIR_GRANT_JSON = b'{"deviceName":"Helper","model":"Pixel","grantMinutes":30}'
STREAM_JSON = (b'{"maxWidth":1920,"maxHeight":1080,"fps":60,"bitrateKbps":8000,"codec":"h264",'
               b'"adaptiveBitrate":true,"audio":false}')
TRANSFER = b"aaaaaaaa-0000-0000-0000-000000000001"

# The record targets' seeds and the kind that carries each record.
RECORDS = {
    "msg_client_hello": HELLO,
    "msg_pair_request": PAIR,
    "msg_stream_config": START,
    "msg_bitrate_update": BITRATE,
    "msg_client_stats": STATS,
    "msg_input_event": INPUT,
    "msg_clipboard_message": CLIP_TEXT,
    "msg_file_offer": FILE_OFFER,
    "msg_file_done": FILE_DONE,
    "msg_wake_request": WAKE,
    "msg_signal": SIGNAL,
    "msg_vpn_signal": VPN,
    "msg_ai_request": AI,
}


def message(kind, payload=b"", how=SEALED):
    assert len(payload) < 1 << 14
    return bytes([kind]) + struct.pack("<H", len(payload) | how << 14) + payload


def seed(setting, *messages):
    return bytes([setting]) + b"".join(messages)


def first_seed(target):
    return sorted((FUZZ / "corpus" / target).iterdir())[0].read_bytes()


def seeds():
    hello = message(HELLO, HELLO_JSON)
    out = {}

    # Every record, from a paired device after its hello.
    for target, kind in RECORDS.items():
        for path in sorted((FUZZ / "corpus" / target).iterdir()):
            payload = path.read_bytes()
            out[f"{target[4:]}-{path.name}"] = seed(PAIRED, hello, message(kind, payload))
    for path in sorted((FUZZ / "corpus" / "image_png").iterdir()):
        out[f"clipboard_image-{path.name}"] = seed(PAIRED, hello, message(CLIP_IMAGE, path.read_bytes()))

    # Streaming, and the stream's controls.
    controls = [message(KEY_FRAME), message(BITRATE, b'{"bitrateKbps":4000}'),
                message(STATS, b'{"rttMs":20.5}'), message(STOP)]
    out["stream-controls"] = seed(PAIRED, hello, message(START, STREAM_JSON), *controls)
    out["stream-start-fails"] = seed(PAIRED | STREAM_FAILS, hello, message(START, STREAM_JSON), message(STOP))

    # A whole file, and the same with receiving files switched off.
    transfer = [message(FILE_OFFER, b'{"id":"%s","name":"report.pdf","size":5}' % TRANSFER),
                message(FILE_CHUNK, TRANSFER + b"hello"),
                message(FILE_DONE, b'{"id":"%s"}' % TRANSFER)]
    out["file-transfer"] = seed(PAIRED, hello, *transfer)
    out["file-transfer-files-off"] = seed(PAIRED | FILES_OFF, hello, *transfer)

    # Pings: answered before and after authorization; 257 bytes are not.
    out["ping-unknown"] = seed(UNKNOWN, message(PING, bytes(range(256))), message(PING, bytes(257)))
    out["ping-paired"] = seed(PAIRED, hello, message(PING, b"\xb7"))

    # Pairing: approved for the device's owner, for someone else (remote help), declined,
    # refused from the internet, with pairing switched off, and asked twice.
    after = [message(INPUT, b'{"moveTo":{"x":0.5,"y":0.5}}'), message(CLIP_TEXT, b'{"text":"hi"}')]
    out["pair-own-device"] = seed(UNKNOWN | OWN_DEVICE, hello, message(PAIR, PAIR_JSON), *after)
    out["pair-someone-elses"] = seed(UNKNOWN | SOMEONE_ELSES, hello, message(PAIR, PAIR_GRANT_JSON), *after,
                                     message(SIGNAL, first_seed("msg_signal")))
    out["pair-declined"] = seed(UNKNOWN, hello, message(PAIR, PAIR_JSON), *after)
    out["pair-internet"] = seed(UNKNOWN | INTERNET | OWN_DEVICE, hello, message(PAIR, PAIR_JSON))
    out["pair-switched-off"] = seed(UNKNOWN | PAIRING_OFF | OWN_DEVICE, hello, message(PAIR, PAIR_JSON))
    out["pair-twice"] = seed(UNKNOWN | OWN_DEVICE, hello, message(PAIR, PAIR_JSON), message(PAIR, PAIR_JSON))
    out["pair-when-paired"] = seed(PAIRED, hello, message(PAIR, PAIR_JSON))

    # Remote help and an expired grant: what they may not do.
    out["grant-input-and-signal"] = seed(GRANT, hello, *after, message(VPN, b'{"action":"request","requestID":"r1"}'))
    out["expired-grant"] = seed(EXPIRED, hello, *after)

    # An unknown device that skips pairing gets nothing of the authorized kinds.
    out["unknown-skips-pairing"] = seed(UNKNOWN, hello, message(START, STREAM_JSON), *after,
                                        message(AI, b'{"id":1,"kind":"displays"}'), transfer[0])

    # The record layer: a bad tag, a raw length prefix (over the unauthorized limit), an empty
    # plaintext, a record of an unknown kind.
    out["record-bad-tag"] = seed(PAIRED, hello, message(PING, b"x", BAD_TAG))
    out["record-raw-length"] = seed(UNKNOWN, message(0, b"\x00\x00\x50\x00rest", RAW))
    out["record-empty"] = seed(PAIRED, hello, message(0, b"", EMPTY))
    out["record-unknown-kind"] = seed(PAIRED, hello, message(200, b"??"), message(PING, b"\x01"))
    return out


def main():
    # Regression inputs of findings (regression-*) stay; the generated seeds are rewritten.
    OUT.mkdir(parents=True, exist_ok=True)
    made = seeds()
    for path in OUT.iterdir():
        if not path.name.startswith("regression-") and path.name not in made:
            path.unlink()
    for name, data in made.items():
        (OUT / name).write_bytes(data)
    print(f"{len(made)} seeds in {OUT}")


if __name__ == "__main__":
    main()
