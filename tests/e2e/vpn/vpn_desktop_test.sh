#!/usr/bin/env bash
# End-to-end test of the WireGuard tunnel to the real desktop host: pellux-host (the Linux X11
# host) on a private Xvfb, with pellux-session-peer beside it, inside a network namespace of
# its own; Debian's wireguard-go and wg as the phone's side on a TUN; pellux-client asking for
# the tunnel with its public endpoint as the candidate, then running hello, the pairing
# checks, a stream (decoded) and a file transfer through 100.127.0.1:47800. Then the refusals
# end to end: a second request in the session, candidates with another request ID, a second
# candidate, private, loopback and link-local candidates, and a time-limited client. All
# traffic stays on the namespace's own loopback and its TUN. Needs root (namespaces, TUN);
# skipped (exit 77) without.
#
#   vpn_desktop_test.sh PELLUX_HOST PELLUX_CLIENT
# pellux-session-peer must be beside PELLUX_HOST (the build puts it there).
set -uo pipefail
host_program=$(realpath "$1")
client=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
for tool in ip wg wireguard-go Xvfb ffprobe openssl xxd; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$(dirname "$host_program")/pellux-session-peer" ] || { echo "FAIL: no pellux-session-peer beside $host_program"; exit 1; }

ns="pvpd$$"
wgif="pvdw$$"
tmp=$(mktemp -d "/tmp/pellux-vpn-desktop-$$-XXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.3
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM
fail() {
  echo "FAIL: $*"
  for f in "$tmp"/*.log "$tmp/appdata/Pellux Remote/host.log"; do [ -f "$f" ] && { echo "== $f"; tail -25 "$f"; }; done
  exit 1
}
inns() { ip netns exec "$ns" "$@"; }

ip netns add "$ns" || { echo "SKIP: no network namespaces"; exit 77; }
inns ip link set lo up
# The computer's address on "the local network", and the phone's public address (one of the
# documentation range, 198.51.100.0/24): both addresses of the namespace's own.
lan=10.77.0.1
phone_public=198.51.100.7
phone_port=51900
inns ip addr add "$lan/32" dev lo
inns ip addr add "$phone_public/32" dev lo

mkdir -p "$tmp/appdata/Pellux Remote" "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"

# A device key made here, in the client's own file format (device.key: the Ed25519 seed in
# hexadecimal), so that its client ID is known before the host's first start.
# make_client DIR: writes the key, prints the client ID.
make_client() {
  mkdir -p "$1"; chmod 700 "$1"
  local seed; seed=$(head -c 32 /dev/urandom | xxd -p -c 64)
  (umask 077; echo "$seed" >"$1/device.key")
  echo "302e020100300506032b657004220420$seed" | xxd -r -p |
    openssl pkey -inform DER -pubout -outform DER | tail -c 32 | xxd -p -c 64
}
phone_id=$(make_client "$tmp/phone")
helper_id=$(make_client "$tmp/helper")
make_client "$tmp/stranger" >/dev/null
# Paired before the first start (no host.key yet, so the host signs the hand-written list):
# the phone for good, the helper for an hour of remote help.
cat >"$tmp/appdata/Pellux Remote/settings.json" <<EOF
{
  "relay_address": "off",
  "trusted": [{"public_key": "$phone_id", "name": "VPN phone", "expires_at": null},
              {"public_key": "$helper_id", "name": "Remote helper", "expires_at": $(( $(date +%s) + 3600 ))}]
}
EOF

# The private display, numbered by Xvfb itself.
exec {xfd}>"$tmp/display"
ip netns exec "$ns" Xvfb -displayfd "$xfd" -screen 0 1280x720x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
exec {xfd}>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
display=":$(tr -d '\n' <"$tmp/display")"
[ "$display" != ":" ] || fail "Xvfb gave no display"

# The host's environment names only the test's own folders and servers: no session or
# system bus (a socket that does not exist), no sound server, the relay off, port 0.
no_bus="unix:path=$tmp/no-bus"
ip netns exec "$ns" env -i PATH="$PATH" HOME="$tmp/home" APPDATA="$tmp/appdata" XDG_RUNTIME_DIR="$tmp/run" \
  DBUS_SESSION_BUS_ADDRESS="$no_bus" DBUS_SYSTEM_BUS_ADDRESS="$no_bus" DISPLAY="$display" \
  PULSE_SERVER="unix:$tmp/no-pulse" COMPUTERNAME=vpn-desktop PELLUX_LANG=en VELOCANE_PORT=0 \
  PELLUX_STUN_SERVER=127.0.0.1:3478 "$host_program" >"$tmp/host.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
host_log="$tmp/appdata/Pellux Remote/host.log"
for _ in $(seq 200); do
  port=$(sed -n 's/.*\] listening on port \([0-9]*\)$/\1/p' "$host_log" 2>/dev/null | head -1)
  [ -n "$port" ] && break
  kill -0 $host_pid 2>/dev/null || break
  sleep 0.1
done
[ -n "${port:-}" ] || fail "pellux-host did not start listening"
grep -q "$phone_id" "$tmp/appdata/Pellux Remote/settings.json" || fail "the host dropped the pairing"

pc() { local config=$1; shift; inns "$client" "$@" --config "$tmp/$config" --timeout 20; }
helpers_running() { pgrep -P "$host_pid" -f pellux-session-peer | wc -l; }
tunnel_works() { inns "$client" hello 100.127.0.1:47800 --config "$tmp/phone" --timeout "${1:-20}" >/dev/null 2>&1; }

# The phone's side: Debian's wireguard-go on a TUN, listening where its public endpoint
# says. Its peer gets no endpoint: only the candidate tells the computer where the phone is,
# so the tunnel works only if the candidate reached the session peer.
(umask 077; wg genkey >"$tmp/wg.key")
phone_pub=$(wg pubkey <"$tmp/wg.key")
ip netns exec "$ns" env WG_PROCESS_FOREGROUND=1 wireguard-go "$wgif" >"$tmp/wireguard-go.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do inns ip link show "$wgif" >/dev/null 2>&1 && break; sleep 0.1; done
inns wg set "$wgif" private-key "$tmp/wg.key" listen-port "$phone_port" || fail "wg set"
inns ip addr add 100.127.0.2/32 dev "$wgif"
inns ip link set "$wgif" mtu 1280 up
inns ip route add 100.127.0.1/32 dev "$wgif"

# open_tunnel NAME CANDIDATE...: `pellux-client tunnel` from the local network, its input a
# FIFO held open by a sleep of its own (the tunnel lasts until that sleep is ended); waits for
# the verified offer and sets $tunnel_pid, $holder and $host_wg. Lines for the tunnel
# command go to the FIFO with `say NAME LINE`.
open_tunnel() {
  local name=$1; shift
  local options=()
  for c in "$@"; do options+=(--candidate "$c"); done
  mkfifo "$tmp/$name.in"
  sleep 600 >"$tmp/$name.in" &
  holder=$!
  pids+=($holder)
  ip netns exec "$ns" "$client" tunnel "$lan:$port" --wg-key "$phone_pub" "${options[@]}" --config "$tmp/phone" \
    --timeout 20 <"$tmp/$name.in" >"$tmp/$name.log" 2>&1 &
  tunnel_pid=$!
  pids+=($tunnel_pid)
  for _ in $(seq 200); do
    [ "$(grep -c '^candidate:' "$tmp/$name.log")" -ge $# ] && grep -q '^expires-at:' "$tmp/$name.log" && break
    kill -0 $tunnel_pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^expires-at:' "$tmp/$name.log" || fail "no verified tunnel offer ($name)"
  host_wg=$(sed -n 's/^tunnel-public-key: //p' "$tmp/$name.log")
}
say() { echo "$2" >"$tmp/$1.in"; }
# close_tunnel NAME: ends the input; the command sends "stop" and must succeed.
close_tunnel() {
  local name=$1
  kill $holder
  wait $tunnel_pid || fail "the tunnel command failed: $(cat "$tmp/$name.log")"
  for _ in $(seq 50); do [ "$(helpers_running)" -eq 0 ] && break; sleep 0.1; done
  [ "$(helpers_running)" -eq 0 ] || fail "the session peer outlived stop ($name)"
}
# helper_ends: the session peer ends by itself within 5 s.
helper_ends() {
  for _ in $(seq 50); do [ "$(helpers_running)" -eq 0 ] && return 0; sleep 0.1; done
  return 1
}

# ---- The tunnel, reached through the phone's candidate.
started=$(date +%s%N)
open_tunnel main "$phone_public:$phone_port"
inns wg set "$wgif" peer "$host_wg" allowed-ips 100.127.0.1/32 || fail "wg set peer"
tunnel_works 30 || fail "hello through the tunnel that only the candidate points to"
inns wg show "$wgif" endpoints | grep -q "$phone_public:" ||
  fail "the phone heard the computer from elsewhere: $(inns wg show "$wgif" endpoints)"
echo "tunnel up after $(( ($(date +%s%N) - started) / 1000000 )) ms"
[ "$(helpers_running)" -eq 1 ] || fail "expected one session peer, found $(helpers_running)"

# Pairing checks through the tunnel: it arrives as a loopback connection labelled "direct";
# the paired phone is authorized, a device the computer does not know is not.
pc phone hello 100.127.0.1:47800 >"$tmp/hello.log" 2>&1 || fail "hello through the tunnel"
grep -q "secure session with 127.0.0.1 (direct)" "$host_log" || fail "the tunnelled session is not the loopback one"
grep -Eq '^ *authorized: +yes$' "$tmp/hello.log" || fail "the phone is not authorized: $(cat "$tmp/hello.log")"
pc stranger hello 100.127.0.1:47800 >"$tmp/stranger-hello.log" 2>&1
grep -Eq '^ *authorized: +no \(this device is not paired with the host\)$' "$tmp/stranger-hello.log" ||
  fail "a device that is not paired: $(cat "$tmp/stranger-hello.log")"
echo "x" >"$tmp/note.txt"
pc stranger send-file 100.127.0.1:47800 "$tmp/note.txt" >"$tmp/stranger-send.log" 2>&1 &&
  fail "a device that is not paired sent a file through the tunnel"
[ -e "$tmp/home/Downloads/note.txt" ] && fail "the file of a device that is not paired arrived"

# A file and a decoded stream of the private display through the tunnel.
head -c 3000000 /dev/urandom >"$tmp/payload.bin"
pc phone send-file 100.127.0.1:47800 "$tmp/payload.bin" >"$tmp/send.log" 2>&1 || fail "file through the tunnel"
cmp -s "$tmp/payload.bin" "$tmp/home/Downloads/payload.bin" || fail "the received file differs"
pc phone stream 100.127.0.1:47800 --out "$tmp/stream.h264" --frames 10 --fps 30 >"$tmp/stream.log" 2>&1 ||
  fail "stream through the tunnel"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,width,height \
  -of csv=p=0 "$tmp/stream.h264" 2>"$tmp/ffprobe.log")
echo "stream through the tunnel: $frames (width,height,frames decoded)"
[ "$(echo "$frames" | cut -d, -f1-2)" = "1280,720" ] || fail "the stream is not the 1280x720 display: $frames"
[ "$(echo "$frames" | cut -d, -f3)" -ge 10 ] || fail "too few frames decoded: $frames"
[ -s "$tmp/ffprobe.log" ] && fail "decoding errors: $(cat "$tmp/ffprobe.log")"

# A second request in the same session is refused; the running tunnel stays.
say main "request"
for _ in $(seq 150); do grep -q '^request:' "$tmp/main.log" && break; sleep 0.1; done
grep -q '^request: failed (vpn_unavailable)$' "$tmp/main.log" || fail "second request: $(cat "$tmp/main.log")"
# A candidate under another request ID never reaches the session peer (which would end the
# run on it): the tunnel stays.
say main "candidate $phone_public:$phone_port 123e4567-e89b-12d3-a456-426614174000"
sleep 0.5
tunnel_works || fail "a candidate with another request ID ended the tunnel"
[ "$(helpers_running)" -eq 1 ] || fail "the session peer ended on a candidate of another request"
# A second candidate, even a good one, ends the run.
say main "candidate $phone_public:$phone_port"
helper_ends || fail "the session peer outlived a second candidate"
tunnel_works 3 && fail "the tunnel still answers after a second candidate"
# The ended peer keeps the session's slot: a further request is still refused.
say main "request"
for _ in $(seq 150); do [ "$(grep -c '^request:' "$tmp/main.log")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c '^request: failed (vpn_unavailable)$' "$tmp/main.log")" -eq 2 ] || fail "request after the end: $(cat "$tmp/main.log")"
close_tunnel main

# Candidates the session peer refuses (a private, loopback or link-local endpoint) end its run
# at once, while the session that asked stays.
for bad in "$lan:$phone_port" "127.0.0.1:$phone_port" "169.254.1.1:$phone_port" "[fe80::1]:$phone_port" \
           "[::ffff:10.77.0.1]:$phone_port"; do
  open_tunnel refused "$bad"
  helper_ends || fail "the session peer accepted the candidate $bad"
  kill -0 $tunnel_pid 2>/dev/null || fail "the session ended with the refused candidate $bad"
  close_tunnel refused
  rm -f "$tmp/refused.in"
  echo "candidate $bad: the session peer ended, the session stayed"
done

# A time-limited remote-help client gets nothing: no offer, no failure, no session peer left.
inns "$client" tunnel "$lan:$port" --wg-key "$phone_pub" --config "$tmp/helper" --timeout 4 \
  </dev/null >"$tmp/time-limited.log" 2>&1 && fail "a time-limited client got a tunnel"
grep -q "no reply from host within 4 s" "$tmp/time-limited.log" || fail "time-limited: $(cat "$tmp/time-limited.log")"
[ "$(helpers_running)" -eq 0 ] || fail "a session peer runs for the time-limited client"
kill -0 $host_pid 2>/dev/null || fail "the host ended"
echo "PASS"
