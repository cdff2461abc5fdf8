#!/usr/bin/python3
"""Throughput and frame delivery through the session peer's tunnel, against loopback TCP.

Inside a network namespace of its own (root): a TCP sink on 127.0.0.1, pellux-session-peer
forwarding to it (-port), Debian's wireguard-go on a TUN as the phone's side. The same bytes
go to the sink once directly over loopback TCP and once through 100.127.0.1:47800, alternating
rounds; then a paced 50 Mbit/s stream of 60 frames a second goes through the tunnel and each
frame's lateness against its schedule is taken at the sink.

Beside them, the same bytes go from the same phone side to a second Debian wireguard-go whose
TUN ends in the kernel's TCP (in a second namespace, joined by a veth pair): the speed the
WireGuard implementation of this Debian release reaches when nothing of ours is in the way.

    bench/vpn_tunnel_bench.py build/release/host/main/pellux-session-peer [MIB] [ROUNDS]
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

peer_program = os.path.realpath(sys.argv[1])
mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
# Named after the outer process's pid, which the child inside the namespace is told.
run_id = int(os.environ.get("PELLUX_VPN_BENCH_CHILD") or os.getpid())
ns = f"pvpnb{run_id}"
ref_ns = f"pvpnr{run_id}"
wgif = f"pvwb{run_id % 100000}"
ref_wgif = f"pvwr{run_id % 100000}"
ref_port = 5201  # the reference sink's, inside the reference namespace
procs = []
temp_folders = []  # hold the WireGuard keys of the run; removed at its end


def sh(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def inns(*args):
    return ["ip", "netns", "exec", ns, *args]


def sink_server():
    """Counts bytes per connection; for the stream, records each frame's lateness."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    results = {}

    def serve(c):
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        mode = c.recv(1)
        if mode == b"D":  # download: send the asked number of bytes, then close
            send_bytes(c)
        elif mode == b"B":  # bulk: count until the end, then answer the count
            total = 0
            while True:
                b = c.recv(1 << 20)
                if not b:
                    break
                total += len(b)
            results["bulk"] = total
        elif mode == b"F":  # frames: 8-byte send time, 4-byte length, body
            late = []
            buf = b""
            while True:
                b = c.recv(1 << 20)
                if not b:
                    break
                buf += b
                while len(buf) >= 12:
                    sent, size = struct.unpack("!dI", buf[:12])
                    if len(buf) < 12 + size:
                        break
                    late.append(time.monotonic() - sent)
                    buf = buf[12 + size:]
            results["frames"] = late
        c.close()

    def loop():
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(c,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return s, results


CHUNK = os.urandom(1 << 16)


def send_bytes(c):
    """The sink's side of a download: 8 bytes of count, then that many bytes."""
    buf = b""
    while len(buf) < 8:
        b = c.recv(8 - len(buf))
        if not b:
            return
        buf += b
    left = struct.unpack("!Q", buf)[0]
    while left > 0:
        n = min(left, len(CHUNK))
        c.sendall(CHUNK[:n])
        left -= n


def download(address, nbytes):
    """From the computer's side to the phone's: the direction of a stream."""
    c = socket.create_connection(address, timeout=30)
    start = time.monotonic()
    c.sendall(b"D" + struct.pack("!Q", nbytes))
    got = 0
    while True:
        b = c.recv(1 << 20)
        if not b:
            break
        got += len(b)
    elapsed = time.monotonic() - start
    c.close()
    if got != nbytes:
        raise RuntimeError(f"download: {got} of {nbytes} bytes")
    return nbytes / elapsed / 1e6


def bulk(address, nbytes):
    c = socket.create_connection(address, timeout=30)
    c.sendall(b"B")
    chunk = os.urandom(1 << 16)
    start = time.monotonic()
    left = nbytes
    while left > 0:
        n = min(left, len(chunk))
        c.sendall(chunk[:n])
        left -= n
    c.shutdown(socket.SHUT_WR)
    c.recv(1)  # the sink closes after counting
    elapsed = time.monotonic() - start
    c.close()
    return nbytes / elapsed / 1e6


def frames(address, seconds=5, fps=60, mbit=50):
    c = socket.create_connection(address, timeout=30)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    c.sendall(b"F")
    size = int(mbit * 1e6 / 8 / fps)
    body = os.urandom(size)
    start = time.monotonic()
    for i in range(seconds * fps):
        due = start + i / fps
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        c.sendall(struct.pack("!dI", due, size) + body)
    c.shutdown(socket.SHUT_WR)
    c.recv(1)
    c.close()


def reference_peer(phone_key, phone_pub, tmp):
    """A second wireguard-go, its TUN in the reference namespace with a sink behind it; the
    phone side gets it as a second peer (100.127.1.1), reached over a veth pair."""
    sh("ip", "netns", "add", ref_ns)
    sh("ip", "link", "add", f"{wgif}a", "type", "veth", "peer", "name", f"{wgif}b", "netns", ref_ns)
    sh("ip", "addr", "add", "10.99.0.1/30", "dev", f"{wgif}a")
    sh("ip", "link", "set", f"{wgif}a", "up")
    rns = lambda *args: sh("ip", "netns", "exec", ref_ns, *args)
    rns("ip", "link", "set", "lo", "up")
    rns("ip", "addr", "add", "10.99.0.2/30", "dev", f"{wgif}b")
    rns("ip", "link", "set", f"{wgif}b", "up")
    key = sh("wg", "genkey").strip()
    pub = subprocess.run(["wg", "pubkey"], input=key, capture_output=True, text=True).stdout.strip()
    with open(f"{tmp}/ref-key", "w") as f:
        f.write(key)
    procs.append(subprocess.Popen(
        ["ip", "netns", "exec", ref_ns, "wireguard-go", ref_wgif],
        env=dict(os.environ, WG_PROCESS_FOREGROUND="1"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(50):
        if subprocess.run(["ip", "netns", "exec", ref_ns, "ip", "link", "show", ref_wgif],
                          capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    rns("wg", "set", ref_wgif, "private-key", f"{tmp}/ref-key", "listen-port", "51820", "peer", phone_pub,
        "allowed-ips", "100.127.0.2/32")
    rns("ip", "addr", "add", "100.127.1.1/32", "dev", ref_wgif)
    rns("ip", "link", "set", ref_wgif, "mtu", "1280", "up")
    rns("ip", "route", "add", "100.127.0.2/32", "dev", ref_wgif)
    sh("wg", "set", wgif, "peer", pub, "endpoint", "10.99.0.2:51820", "allowed-ips", "100.127.1.1/32")
    sh("ip", "route", "add", "100.127.1.1/32", "dev", wgif)
    # The sink: reads each connection to its end, then closes it (what bulk() waits for).
    sink = ("import os, socket, struct, threading\n"
            "CHUNK = os.urandom(1 << 16)\n"
            "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            f"s.bind(('100.127.1.1', {ref_port})); s.listen(16)\n"
            "def serve(c):\n"
            "    if c.recv(1) == b'D':\n"
            "        left = struct.unpack('!Q', c.recv(8, socket.MSG_WAITALL))[0]\n"
            "        while left > 0:\n"
            "            n = min(left, len(CHUNK)); c.sendall(CHUNK[:n]); left -= n\n"
            "    else:\n"
            "        while c.recv(1 << 20): pass\n"
            "    c.close()\n"
            "while True:\n"
            "    c, _ = s.accept(); threading.Thread(target=serve, args=(c,), daemon=True).start()\n")
    procs.append(subprocess.Popen(["ip", "netns", "exec", ref_ns, sys.executable, "-c", sink]))
    time.sleep(0.3)


def child():
    """Runs inside the namespace."""
    sink, results = sink_server()
    port = sink.getsockname()[1]
    tmp = tempfile.mkdtemp(prefix=f"pellux-vpnb-{os.getpid()}-")
    temp_folders.append(tmp)
    key = sh("wg", "genkey").strip()
    pub = subprocess.run(["wg", "pubkey"], input=key, capture_output=True, text=True).stdout.strip()
    env = dict(os.environ, PELLUX_STUN_SERVER="")
    peer = subprocess.Popen([peer_program, "-port", str(port)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, env=env, text=True)
    procs.append(peer)
    peer.stdin.write(json.dumps({"requestID": "123e4567-e89b-12d3-a456-426614174000",
                                 "peerPublicKey": pub}) + "\n")
    peer.stdin.flush()
    response = json.loads(peer.stdout.readline())
    wg = subprocess.Popen(["wireguard-go", wgif], env=dict(os.environ, WG_PROCESS_FOREGROUND="1"),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(wg)
    for _ in range(50):
        if subprocess.run(["ip", "link", "show", wgif], capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    with open(f"{tmp}/key", "w") as f:
        f.write(key)
    sh("wg", "set", wgif, "private-key", f"{tmp}/key", "peer", response["publicKey"], "endpoint",
       f"127.0.0.1:{response['port']}", "allowed-ips", "100.127.0.1/32")
    sh("ip", "addr", "add", "100.127.0.2/32", "dev", wgif)
    sh("ip", "link", "set", wgif, "mtu", "1280", "up")
    sh("ip", "route", "add", "100.127.0.1/32", "dev", wgif)

    reference_peer(key, pub, tmp)

    direct, tunnel, reference = [], [], []
    direct_down, tunnel_down, reference_down = [], [], []
    for _ in range(rounds):
        direct.append(bulk(("127.0.0.1", port), mib << 20))
        tunnel.append(bulk(("100.127.0.1", 47800), mib << 20))
        reference.append(bulk(("100.127.1.1", ref_port), mib << 20))
        direct_down.append(download(("127.0.0.1", port), mib << 20))
        tunnel_down.append(download(("100.127.0.1", 47800), mib << 20))
        reference_down.append(download(("100.127.1.1", ref_port), mib << 20))
    frames(("100.127.0.1", 47800))
    time.sleep(0.2)
    late = sorted(results.get("frames", []))
    best = lambda xs: max(xs)
    row = lambda xs: f"{', '.join(f'{x:.0f}' for x in xs)} MB/s (best {best(xs):.0f})"
    for title, d, t, r in (("phone to computer", direct, tunnel, reference),
                           ("computer to phone", direct_down, tunnel_down, reference_down)):
        print(f"{title}:")
        print(f"  loopback TCP:  {row(d)}")
        print(f"  tunnel:        {row(t)}")
        print(f"  ratio tunnel / loopback (best of each): {best(t) / best(d):.2f}")
        print(f"  wireguard-go to wireguard-go and kernel TCP: {row(r)}; tunnel / that: {best(t) / best(r):.2f}")
    if late:
        interval = 1 / 60
        print(f"50 Mbit/s at 60 fps through the tunnel: {len(late)} frames, lateness median "
              f"{late[len(late) // 2] * 1000:.2f} ms, p99 {late[int(len(late) * 0.99)] * 1000:.2f} ms, "
              f"max {late[-1] * 1000:.2f} ms; later than one interval ({interval * 1000:.1f} ms): "
              f"{sum(1 for x in late if x > interval)}")


if __name__ == "__main__":
    if os.environ.get("PELLUX_VPN_BENCH_CHILD"):
        try:
            child()
        finally:  # also when a round fails: nothing of the run outlives it
            for p in procs:
                p.kill()
            for folder in temp_folders:
                shutil.rmtree(folder, ignore_errors=True)
        sys.exit(0)
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        subprocess.run(inns("ip", "link", "set", "lo", "up"), check=True)
        subprocess.run(inns("env", f"PELLUX_VPN_BENCH_CHILD={run_id}", sys.executable, *sys.argv), check=True)
    finally:
        subprocess.run(["ip", "netns", "del", ns])
        subprocess.run(["ip", "netns", "del", ref_ns], stderr=subprocess.DEVNULL)
