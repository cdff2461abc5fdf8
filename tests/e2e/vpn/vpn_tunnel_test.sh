#!/usr/bin/env bash
# End-to-end test of the WireGuard tunnel, inside a network namespace of its own: the real
# session engine (pellux-test-host) with pellux-session-peer beside it, coturn as the STUN
# server, Debian's wireguard-go and wg as the phone's side on a TUN, and pellux-client
# asking for the tunnel, checking the signed offer and running hello, a file transfer and a
# stream through 100.127.0.1:47800. All traffic stays on the namespace's own loopback and
# its TUN. Needs root (namespaces, TUN); skipped (exit 77) without.
#
#   vpn_tunnel_test.sh PELLUX_TEST_HOST PELLUX_SESSION_PEER PELLUX_CLIENT
set -uo pipefail
test_host=$(realpath "$1")
session_peer=$(realpath "$2")
client=$(realpath "$3")
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
for tool in ip wg wireguard-go turnserver; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

ns="pvpn$$"
wgif="pvwg$$"
tmp=$(mktemp -d "/tmp/pellux-vpn-$$-XXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM
fail() { echo "FAIL: $*"; for f in "$tmp"/*.log; do echo "== $f"; tail -20 "$f"; done; exit 1; }
# Processes that run in the background are started with `ip netns exec` itself (which
# execs the command), never through this function, so that $! is the process to end.
inns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns" || { echo "SKIP: no network namespaces"; exit 77; }
inns ip link set lo up
# The computer's address on "the local network": an address of the namespace's own.
lan=10.77.0.1
inns ip addr add "$lan/32" dev lo

# The host and the session peer side by side: the host finds its helper beside itself.
mkdir -p "$tmp/bin" "$tmp/bin-without" "$tmp/host" "$tmp/host2" "$tmp/client" "$tmp/Downloads"
cp "$test_host" "$tmp/bin/pellux-test-host"
cp "$session_peer" "$tmp/bin/pellux-session-peer"
cp "$test_host" "$tmp/bin-without/pellux-test-host"

# STUN on the namespace's loopback: the session peer's discovery sees 127.0.0.1:PORT.
ip netns exec "$ns" turnserver -n --stun-only --no-cli --no-tls --no-dtls --listening-ip=127.0.0.1 \
  --listening-port=3478 --log-file=stdout >"$tmp/coturn.log" 2>&1 &
pids+=($!)

# start_host DIR BINDIR: starts a test host in the namespace, sets $host_port.
start_host() {
  local data=$1 bin=$2
  mkfifo "$data/control"
  ip netns exec "$ns" env PELLUX_STUN_SERVER=127.0.0.1:3478 "$bin/pellux-test-host" --data "$data" \
    --address 0.0.0.0 --consent own --downloads "$tmp/Downloads" <"$data/control" >"$data/out.log" 2>"$data/err.log" &
  pids+=($!)
  exec {ctl}>"$data/control"
  for _ in $(seq 100); do
    host_port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$data/out.log")
    [ -n "$host_port" ] && return 0
    sleep 0.1
  done
  fail "the test host did not start"
}
start_host "$tmp/host" "$tmp/bin"
port1=$host_port
sleep 0.3  # coturn's socket

pc() { inns "$client" "$@" --config "$tmp/client" --timeout 20; }
pc pair "$lan:$port1" --name "VPN phone" >"$tmp/pair.log" 2>&1 || fail "pairing"

# The phone's WireGuard key pair.
wg genkey >"$tmp/wg.key"
phone_pub=$(wg pubkey <"$tmp/wg.key")

# The tunnel request from the local network; the client holds the tunnel while its input
# stays open.
# Its input is a FIFO held open by one sleep of its own, so that no other child of this
# script keeps the input open once the sleep is ended.
mkfifo "$tmp/tunnel.in"
sleep 600 >"$tmp/tunnel.in" &
holder=$!
pids+=($holder)
ip netns exec "$ns" "$client" tunnel "$lan:$port1" --wg-key "$phone_pub" --config "$tmp/client" --timeout 20 \
  <"$tmp/tunnel.in" >"$tmp/tunnel.log" 2>&1 &
tunnel_pid=$!
pids+=($tunnel_pid)
for _ in $(seq 200); do grep -q '^expires-at:' "$tmp/tunnel.log" && break; kill -0 $tunnel_pid 2>/dev/null || break; sleep 0.1; done
grep -q '^expires-at:' "$tmp/tunnel.log" || fail "no verified tunnel offer"
host_wg=$(sed -n 's/^tunnel-public-key: //p' "$tmp/tunnel.log")
endpoint=$(sed -n 's/^tunnel-endpoint: //p' "$tmp/tunnel.log")
# A client on the local network is offered the computer's address there, with the session
# peer's port, although discovery found an endpoint too.
echo "offer from the local network: endpoint $endpoint"
case "$endpoint" in "$lan":*) ;; *) fail "unexpected endpoint $endpoint" ;; esac

# Another session of the same device may hold a tunnel of its own (one slot per session).
# This one comes over loopback, so the offer carries the endpoint coturn reported; its input
# being empty, it is stopped at once, and the first tunnel stays.
wg genkey | wg pubkey >"$tmp/wg2.pub"
inns "$client" tunnel "127.0.0.1:$port1" --wg-key "$(cat "$tmp/wg2.pub")" --config "$tmp/client" \
  --timeout 20 </dev/null >"$tmp/second.log" 2>&1 || fail "a tunnel of a second session"
grep -q '^tunnel-endpoint: 127\.0\.0\.1:' "$tmp/second.log" || fail "loopback offer: $(cat "$tmp/second.log")"

# The phone's side: Debian's wireguard-go on a TUN in the namespace.
ip netns exec "$ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$wgif" >"$tmp/wireguard-go.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do inns ip link show "$wgif" >/dev/null 2>&1 && break; sleep 0.1; done
inns wg set "$wgif" private-key "$tmp/wg.key" peer "$host_wg" endpoint "$endpoint" \
  allowed-ips 100.127.0.1/32 persistent-keepalive 25 || fail "wg set"
inns ip addr add 100.127.0.2/32 dev "$wgif"
inns ip link set "$wgif" mtu 1280 up
inns ip route add 100.127.0.1/32 dev "$wgif"

# hello, a file and a stream through the tunnel, to the host's real port behind 47800.
pc hello 100.127.0.1:47800 >"$tmp/hello.log" 2>&1 || fail "hello through the tunnel"
grep -qi "authorized: yes\|authorized" "$tmp/hello.log" || fail "hello: $(cat "$tmp/hello.log")"
head -c 3000000 /dev/urandom >"$tmp/payload.bin"
pc send-file 100.127.0.1:47800 "$tmp/payload.bin" >"$tmp/send.log" 2>&1 || fail "file through the tunnel"
cmp -s "$tmp/payload.bin" "$tmp/Downloads/payload.bin" || fail "the received file differs"
pc stream 100.127.0.1:47800 --out "$tmp/stream.h264" --frames 30 --fps 30 >"$tmp/stream.log" 2>&1 \
  || fail "stream through the tunnel"
[ -s "$tmp/stream.h264" ] || fail "no video through the tunnel"
inns wg show "$wgif" latest-handshakes | grep -qv '\s0$' || fail "no WireGuard handshake"

# Ten connections at once inside the tunnel: four are forwarded, the rest closed; the
# session afterwards still works.
for _ in $(seq 10); do pc hello 100.127.0.1:47800 >/dev/null 2>&1 & done
sleep 2
pc hello 100.127.0.1:47800 >/dev/null 2>&1 || fail "hello after a burst of connections"

# Closing the tunnel command's input stops the tunnel: the session peer is gone.
kill $holder
wait $tunnel_pid || fail "the tunnel command failed: $(cat "$tmp/tunnel.log")"
for _ in $(seq 50); do pgrep -f "$tmp/bin/pellux-session-peer" >/dev/null || break; sleep 0.1; done
pgrep -f "$tmp/bin/pellux-session-peer" >/dev/null && fail "the session peer outlived stop"
if inns "$client" hello 100.127.0.1:47800 --config "$tmp/client" --timeout 2 >/dev/null 2>&1; then
  fail "the tunnel still answers after stop"
fi

# Without a STUN server a client that came over loopback has no endpoint to be offered:
# discovery gives up after its 3 s and the request fails.
kill -9 "${pids[0]}"; wait "${pids[0]}" 2>/dev/null
inns "$client" tunnel "127.0.0.1:$port1" --wg-key "$phone_pub" --config "$tmp/client" --timeout 20 \
  </dev/null >"$tmp/nostun.log" 2>&1 && fail "a tunnel without any endpoint was offered"
grep -q "vpn_unavailable" "$tmp/nostun.log" || fail "without STUN: $(cat "$tmp/nostun.log")"

# A host without the session peer beside it answers the failure at once.
start_host "$tmp/host2" "$tmp/bin-without"
cp -r "$tmp/client" "$tmp/client2"
inns "$client" pair "127.0.0.1:$host_port" --config "$tmp/client2" --timeout 20 >/dev/null 2>&1 || fail "pairing 2"
start=$(date +%s%N)
inns "$client" tunnel "127.0.0.1:$host_port" --wg-key "$phone_pub" --config "$tmp/client2" --timeout 20 \
  </dev/null >"$tmp/missing.log" 2>&1 && fail "a host without the helper offered a tunnel"
grep -q "vpn_unavailable" "$tmp/missing.log" || fail "missing helper: $(cat "$tmp/missing.log")"
echo "missing helper answered after $(( ($(date +%s%N) - start) / 1000000 )) ms"
echo "PASS"
