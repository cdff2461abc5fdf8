#!/usr/bin/env python3
"""Computes the known-answer values of handshake_state_test.cpp and digits_test.cpp with Python's
`cryptography` package, straight from the message layouts, so that the C++ code is checked
against a second, independent implementation. Run: python3 make_vectors.py"""
import hashlib
import hmac

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

C2H = b"pellux c2h v1"
H2C = b"pellux h2c v1"
SAS = b"pellux sas v1"

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def sha(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p)
    return h.digest()


def hkdf32(salt, ikm, info):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def sas_n(th2):
    return int.from_bytes(sha(SAS, th2)[:4], "big") % 1_000_000


host_seed = bytes(range(0x00, 0x20))
device_seed = bytes(range(0x20, 0x40))
client_eph_rand = bytes(range(0x40, 0x60))
host_eph_rand = bytes(range(0x60, 0x80))

host = Ed25519PrivateKey.from_private_bytes(host_seed)
device = Ed25519PrivateKey.from_private_bytes(device_seed)
host_pub = host.public_key().public_bytes(*RAW)
device_pub = device.public_key().public_bytes(*RAW)
client_eph = X25519PrivateKey.from_private_bytes(client_eph_rand)  # clamps internally
host_eph = X25519PrivateKey.from_private_bytes(host_eph_rand)
client_eph_pub = client_eph.public_key().public_bytes(*RAW)
host_eph_pub = host_eph.public_key().public_bytes(*RAW)

init = b"VCS2" + sha(client_eph_pub) + device_pub
th1 = sha(init, host_eph_pub, host_pub)
host_sig = host.sign(th1)
reply = host_eph_pub + host_pub + host_sig
th2 = sha(th1, host_sig, client_eph_pub)
finish = client_eph_pub + device.sign(th2)
shared = host_eph.exchange(client_eph.public_key())
c2h = hkdf32(th2, shared, C2H)
h2c = hkdf32(th2, shared, H2C)
nonce0 = bytes(12)

print("init      ", init.hex())
print("reply     ", reply.hex())
print("finish    ", finish.hex())
print("th2       ", th2.hex())
print("c2h record", AESGCM(c2h).encrypt(nonce0, b"hello host", None).hex())
print("h2c record", AESGCM(h2c).encrypt(nonce0, b"hello client", None).hex())
print("sas       ", sas_n(th2))
n = int.from_bytes(sha(host_pub)[:8], "big") % 10**12
print("host id   ", n)

# Transcript hashes whose SAS is 7 and 999,999: TH2 = SHA-256(big-endian counter).
for want in (7, 999_999):
    i = 0
    while sas_n(sha(i.to_bytes(8, "big"))) != want:
        i += 1
    print(f"sas {want:6}", sha(i.to_bytes(8, "big")).hex())
