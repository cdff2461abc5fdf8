#!/usr/bin/python3
"""Headless Chromium as the client side of a direct connection, for the e2e tests.

    direct_browser.py CONTROL_PORT SESSION CHANNELS_JSON [STUN_ADDRESS]

Connects to the test on 127.0.0.1:CONTROL_PORT and speaks JSON lines with it:
  to the test    signals of the page ({"session","kind":"offer"|"candidate",...}) and events
                 {"event":"opened","label":L,"bridge":PORT}, {"event":"closed","label":L},
                 {"event":"error","text":T}
  from the test  the host's signals (answer, candidates), applied by the page
Every WebRTC byte is Chromium's. The bytes of the channel marked "bridge" are carried
between the page and a TCP listener on 127.0.0.1:PORT: the page relays them over its
WebSocket, this process to the one TCP connection it accepts. CHANNELS_JSON lists the
channels to open: [{"label": L, "init": {...}, "bridge": true}, ...]. Only Chromium's
loopback candidates are passed on, so every packet stays on 127.0.0.1.
"""
import asyncio
import http
import json
import os
import signal
import subprocess
import sys
import tempfile

import websockets

PAGE = """<!doctype html><meta charset="utf-8"><script>
const ws = new WebSocket(`ws://${location.host}/ws`);
ws.binaryType = 'arraybuffer';
let pc, bridge;
const send = (m) => ws.send(JSON.stringify(m));
ws.onmessage = async (ev) => {
  if (typeof ev.data !== 'string') { bridge.send(ev.data); return; }
  const m = JSON.parse(ev.data);
  try {
    if (m.start) await start(m.start);
    else if (m.kind === 'answer') await pc.setRemoteDescription({type: 'answer', sdp: m.sdp});
    else if (m.kind === 'candidate')
      await pc.addIceCandidate({candidate: m.sdp, sdpMid: m.mid || null, sdpMLineIndex: m.line});
  } catch (e) { send({event: 'error', text: String(e)}); }
};
async function start(opts) {
  pc = new RTCPeerConnection({iceServers: opts.stun ? [{urls: 'stun:' + opts.stun}] : []});
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate)
      send({kind: 'candidate', sdp: e.candidate.candidate, mid: e.candidate.sdpMid,
            line: e.candidate.sdpMLineIndex});
  };
  pc.onconnectionstatechange = () => send({event: 'state', state: pc.connectionState});
  for (const c of opts.channels) {
    const dc = pc.createDataChannel(c.label, c.init || {});
    dc.binaryType = 'arraybuffer';
    dc.onopen = () => {
      if (c.bridge && !bridge) { bridge = dc; send({event: 'open', label: c.label}); }
      else send({event: 'opened-other', label: c.label});
    };
    dc.onclose = () => send({event: 'closed', label: c.label});
    dc.onmessage = (ev) => { if (dc === bridge) ws.send(ev.data); };
  }
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  send({kind: 'offer', sdp: offer.sdp});
}
ws.onopen = () => send({event: 'page'});
</script>"""


async def main():
    control_port, session, channels = int(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])
    stun = sys.argv[4] if len(sys.argv) > 4 else ""
    ctl_reader, ctl_writer = await asyncio.open_connection("127.0.0.1", control_port)
    loop = asyncio.get_running_loop()
    page_ws = loop.create_future()
    tcp_conn = loop.create_future()

    def tell(obj):
        ctl_writer.write((json.dumps(obj) + "\n").encode())

    async def on_tcp(reader, writer):
        if tcp_conn.done():
            writer.close()
            return
        tcp_conn.set_result(writer)
        ws = await page_ws
        while True:
            data = await reader.read(16384)
            if not data:
                break
            await ws.send(data)
        writer.close()

    bridge_server = await asyncio.start_server(on_tcp, "127.0.0.1", 0)
    bridge_port = bridge_server.sockets[0].getsockname()[1]

    async def handler(ws, path):
        if page_ws.done():
            return
        page_ws.set_result(ws)
        await ws.send(json.dumps({"start": {"channels": channels, "stun": stun}}))
        async for message in ws:
            if isinstance(message, bytes):
                writer = await tcp_conn
                writer.write(message)
                await writer.drain()
                continue
            m = json.loads(message)
            if m.get("kind") == "candidate" and " 127.0.0.1 " not in m.get("sdp", ""):
                continue  # the tests stay on loopback: Chromium's other addresses stay out
            if m.get("kind") in ("offer", "candidate"):
                m["session"] = session
                tell(m)
            elif m.get("event") == "open":
                tell({"event": "opened", "label": m["label"], "bridge": bridge_port})
            elif m.get("event") in ("closed", "error", "opened-other"):
                tell(m)
            await ctl_writer.drain()

    async def serve_page(path, headers):
        if path == "/ws":
            return None
        body = PAGE.encode()
        return (http.HTTPStatus.OK, [("Content-Type", "text/html; charset=utf-8"),
                      ("Content-Length", str(len(body))), ("Connection", "close")], body)

    server = await websockets.serve(handler, "127.0.0.1", 0, process_request=serve_page,
                                    max_size=None)
    page_port = server.sockets[0].getsockname()[1]
    profile = tempfile.mkdtemp(prefix=f"pellux-chromium-{os.getpid()}-")
    browser = subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
         f"--user-data-dir={profile}", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--mute-audio",
         "--disable-features=WebRtcHideLocalIpsWithMdns", "--use-fake-ui-for-media-stream",
         "--allow-loopback-in-peer-connection", f"http://127.0.0.1:{page_port}/"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)

    def end_browser():
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def on_term():
        end_browser()
        os._exit(1)

    loop.add_signal_handler(signal.SIGTERM, on_term)
    try:
        ws = await page_ws
        # Host signals from the test go to the page until the test closes the control line.
        while True:
            line = await ctl_reader.readline()
            if not line:
                break
            await ws.send(line.decode().strip())
    finally:
        end_browser()
        browser.wait()
        subprocess.run(["rm", "-rf", profile], check=False)


if __name__ == "__main__":
    asyncio.run(main())
