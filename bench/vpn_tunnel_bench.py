#!/usr/bin/python3
"""Throughput and frame delivery through the session peer's tunnel, against loopback TCP.

Inside a network namespace of its own (root): a TCP sink on 127.0.0.1, pellux-session-peer
forwarding to it (-port), Debian's wireguard-go on a TUN as the phone's side. The same bytes
go to the sink once directly over loopback TCP and once through 100.127.0.1:47800, alternating
rounds; then a paced 50 Mbit/s stream of 60 frames a second goes through the tunnel and each
frame's lateness against its schedule is taken at the sink.

    bench/vpn_tunnel_bench.py build/release/host/main/pellux-session-peer [MIB] [ROUNDS]
"""
import json
import os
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
ns = f"pvpnb{os.getpid()}"
wgif = f"pvwb{os.getpid() % 100000}"
procs = []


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
        if mode == b"B":  # bulk: count until the end, then answer the count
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


def child():
    """Runs inside the namespace."""
    sink, results = sink_server()
    port = sink.getsockname()[1]
    tmp = tempfile.mkdtemp(prefix=f"pellux-vpnb-{os.getpid()}-")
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

    direct, tunnel = [], []
    for _ in range(rounds):
        direct.append(bulk(("127.0.0.1", port), mib << 20))
        tunnel.append(bulk(("100.127.0.1", 47800), mib << 20))
    frames(("100.127.0.1", 47800))
    time.sleep(0.2)
    late = sorted(results.get("frames", []))
    best = lambda xs: max(xs)
    print(f"loopback TCP:  {', '.join(f'{x:.0f}' for x in direct)} MB/s (best {best(direct):.0f})")
    print(f"tunnel:        {', '.join(f'{x:.0f}' for x in tunnel)} MB/s (best {best(tunnel):.0f})")
    print(f"ratio tunnel / loopback (best of each): {best(tunnel) / best(direct):.2f}")
    if late:
        interval = 1 / 60
        print(f"50 Mbit/s at 60 fps through the tunnel: {len(late)} frames, lateness median "
              f"{late[len(late) // 2] * 1000:.2f} ms, p99 {late[int(len(late) * 0.99)] * 1000:.2f} ms, "
              f"max {late[-1] * 1000:.2f} ms; later than one interval ({interval * 1000:.1f} ms): "
              f"{sum(1 for x in late if x > interval)}")
    for p in procs:
        p.kill()


if __name__ == "__main__":
    if os.environ.get("PELLUX_VPN_BENCH_CHILD"):
        child()
        sys.exit(0)
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        subprocess.run(inns("ip", "link", "set", "lo", "up"), check=True)
        subprocess.run(inns("env", "PELLUX_VPN_BENCH_CHILD=1", sys.executable, *sys.argv), check=True)
    finally:
        subprocess.run(["ip", "netns", "del", ns])
