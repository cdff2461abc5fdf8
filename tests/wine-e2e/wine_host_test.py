#!/usr/bin/python3
"""End-to-end tests of PelluxRemoteHost.exe under Wine, driven from Linux.

One Wine desktop for the whole run: a private Xvfb (a display number it picks itself,
-displayfd), a fresh WINEPREFIX under a temporary folder, and the host installed into it
by its own installer run silently (/S) when one was built, else run from the build tree.
The reference client pellux-client talks to the host over loopback TCP as a phone would;
message boxes are found by their caption with xdotool and answered with keys; the probe
window (wine_probe.exe) reports what input reached the desktop, shows cursors of its own,
and reads and writes the clipboard. A second host on a desktop and prefix of its own
(SilentQuestion) is asked a pairing question that nobody answers, from the start of the run,
so that its 120-s watch runs out while the other tests run.

Everything started here is stopped here: the hosts and the probe, wineserver of each
prefix, Xvfb. Run through scripts/wine-e2e; the last line says "N passed, N failed".
"""
import hashlib
import os
import queue
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WIN_BIN = Path(os.environ.get("PELLUX_WIN_BIN", ROOT / "build/windows/bin"))
HOST_EXE = WIN_BIN / "PelluxRemoteHost.exe"
PROBE_EXE = WIN_BIN / "wine_probe.exe"
SETUP_EXE = Path(os.environ.get("PELLUX_WIN_SETUP", ROOT / "build/windows/installer/PelluxRemoteHost-setup.exe"))
BACKEND_TESTS = Path(os.environ.get("PELLUX_WIN_BACKEND_TESTS", ROOT / "build/windows/host/win/host_win_tests.exe"))
CLIENT = Path(os.environ.get("PELLUX_CLIENT", ROOT / "build/release/tools/client/pellux-client"))

TITLE = "Pellux Remote"
CONSENT_TITLE = "Pellux Remote: New device wants to connect"
COUNTDOWN_TITLE = "Pellux Remote – Remote Control Active"
SCREEN = (1280, 800)
PROBE = (40, 40, 320, 200)  # the probe window's place on the screen: red left half, blue right


class Output:
    """Collects a process's output lines on a thread, so a test can wait for one."""

    def __init__(self, stream):
        self.lines = []
        self._new = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self._new:
                self.lines.append(line)
                self._new.notify_all()

    def wait(self, pattern, timeout=20.0, start=0):
        """The first line from `start` on that matches `pattern`, waiting up to `timeout` s."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._new:
            while True:
                for line in self.lines[start:]:
                    m = rx.search(line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s; got:\n" +
                                         "\n".join(self.lines[-30:]))
                self._new.wait(left)

    def mark(self):
        with self._new:
            return len(self.lines)


class WineDesktop:
    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix=f"pellux-wine-e2e-{os.getpid()}-"))
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number.decode().strip()
        self.prefix = self.dir / "prefix"
        self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.appdata = self.prefix / "drive_c/users" / os.environ.get("USER", "root") / "AppData"

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            os.killpg(self.xvfb.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.xvfb.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def xdotool(self, *args, check=False):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=10)
        if check and r.returncode != 0:
            raise AssertionError(f"xdotool {args}: {r.stderr}")
        return r.stdout.split()

    def windows(self, title, pid=None):
        """Visible windows whose name is exactly `title` (of process `pid` when given)."""
        args = ["search", "--onlyvisible", "--name", "^" + re.escape(title) + "$"]
        if pid is not None:
            # xdotool matches any one of its conditions unless told --all.
            args = ["search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^" + re.escape(title) + "$"]
        return [w for w in self.xdotool(*args) if self.geometry(w)[2] > 20]

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                             capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wait_window(self, title, pid=None, timeout=20.0, exclude=()):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [w for w in self.windows(title, pid) if w not in exclude]
            if found:
                return found[0]
            time.sleep(0.2)
        raise AssertionError(f"no window {title!r} within {timeout} s")

    def wait_gone(self, window, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if window not in self.xdotool("search", "--onlyvisible", "--name", "."):
                return
            time.sleep(0.2)
        raise AssertionError(f"window {window} still shown after {timeout} s")

    def press(self, window, key):
        """Gives `window` the keyboard focus and presses `key` (an X key name) through XTEST."""
        self.xdotool("windowfocus", window)
        time.sleep(0.2)
        self.xdotool("key", key)

    def click(self, x, y):
        self.xdotool("mousemove", str(x), str(y))
        time.sleep(0.1)
        self.xdotool("click", "1")


class Host:
    def __init__(self, desktop, exe, env=None):
        self.desktop = desktop
        self.process = subprocess.Popen(["wine", str(exe)], env=dict(desktop.env, **(env or {})),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, start_new_session=True)
        self.log = Output(self.process.stderr)

    @property
    def pid(self):
        return self.process.pid

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait(timeout=10)


class SilentQuestion:
    """A pairing question that nobody answers, for the host's own watch to answer No after
    120 s. The host admits one pairing question at a time, so the question is put to a second
    host, in a desktop and prefix of its own (the single-instance mutex is per prefix), started
    on a thread before the main host: its two minutes pass while the other tests run, and
    test_99 collects the result. Its start-up boxes stay unanswered; they do not hold up the
    question."""

    def __init__(self):
        self.desktop = self.host = self.error = self.result = None
        self._thread = threading.Thread(target=self._run, name="silent-question", daemon=True)
        self._thread.start()

    def _run(self):
        try:
            self.desktop = WineDesktop()
            self.host = Host(self.desktop, HOST_EXE, {"VELOCANE_PORT": "0"})
            port = int(self.host.log.wait(r"listening on port (\d+)", timeout=60).group(1))
            pairing = subprocess.Popen([str(CLIENT), "--config", str(self.desktop.dir / "silent"), "pair",
                                        f"127.0.0.1:{port}", "--name", "Nobody answers"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            box = self.desktop.wait_window(CONSENT_TITLE, self.host.pid, timeout=30)
            shown = time.monotonic()
            mark = self.host.log.mark()
            self.desktop.wait_gone(box, timeout=150)
            shown_for = time.monotonic() - shown
            self.host.log.wait(r"pairing answered: no", start=mark, timeout=10)
            out, _ = pairing.communicate(timeout=30)
            self.result = (shown_for, pairing.returncode, out)
        except BaseException as e:  # reported by test_99
            self.error = e

    def wait(self, timeout):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError(f"the silent question had no result within {timeout} s")
        if self.error is not None:
            raise self.error
        return self.result

    def close(self):
        if self.host is not None:
            self.host.stop()
        if self.desktop is not None:
            self.desktop.close()


def wait_file_line(path, pattern, timeout=20.0, process=None):
    """The first line of the file at `path` that matches `pattern`, waiting up to `timeout` s
    for the file to get it (it is read again each tenth of a second)."""
    rx = re.compile(pattern)
    deadline = time.monotonic() + timeout
    text = ""
    while True:
        text = path.read_text(encoding="utf-8", errors="replace") if path.exists() else ""
        for line in text.splitlines():
            m = rx.search(line)
            if m:
                return m
        if time.monotonic() > deadline or (process is not None and process.poll() is not None):
            raise AssertionError(f"no line matching {pattern!r} in {path.name} within {timeout} s; got:\n" +
                                 "\n".join(text.splitlines()[-30:]))
        time.sleep(0.1)


def client(*args, config, timeout=30, input_text=None):
    return subprocess.run([str(CLIENT), "--config", str(config), *args], capture_output=True, text=True,
                          timeout=timeout, input=input_text)


def read_png(data):
    """Width, height and RGBA rows of an 8-bit RGBA, non-interlaced PNG (what the host writes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, color, interlace) == (8, 6, 0)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def write_png(width, height, rgba, ihdr=None):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    header = ihdr if ihdr is not None else struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def paint_root(env, colour=None, bitmap=None):
    """Paints the X root (which GDI, and so the host's capture, sees under Wine)."""
    # A bitmap in two close greys: noise a low target may quantise away but a high one pays for.
    args = ["xsetroot", "-solid", colour] if colour else ["xsetroot", "-bitmap", str(bitmap), "-fg", "#909090", "-bg", "#707070"]
    subprocess.run(args, env=env, check=True, timeout=10)


def write_noise_xbm(path, seed, side=128):
    """An XBM of random pixels: tiled over the root, a new one is a picture nothing predicts."""
    rnd = __import__("random").Random(seed)
    values = [f"0x{rnd.getrandbits(8):02x}" for _ in range(side * side // 8)]
    # Xlib's reader takes lines of at most 255 characters.
    data = ",\n".join(", ".join(values[i:i + 12]) for i in range(0, len(values), 12))
    path.write_text(f"#define n_width {side}\n#define n_height {side}\nstatic char n_bits[] = {{\n{data} }};\n")


def decode_rgb(video):
    """Every picture of an Annex B file, decoded by ffmpeg: (width, height, [rgb24 bytes])."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", str(video)],
                           capture_output=True, text=True, timeout=60, check=True)
    width, height = (int(v) for v in probe.stdout.strip().split(",")[:2])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(video), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=120)
    if raw.returncode != 0 or raw.stderr:
        raise AssertionError("ffmpeg: " + raw.stderr.decode(errors="replace"))
    size = width * height * 3
    return width, height, [raw.stdout[i:i + size] for i in range(0, len(raw.stdout) - size + 1, size)]


def packet_sizes(video):
    """The size of each access unit of an Annex B file, in order, as ffprobe reads them."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                        "-of", "csv=p=0", str(video)], capture_output=True, text=True, timeout=60, check=True)
    return [int(line) for line in r.stdout.split() if line.strip()]


# A mean absolute error per channel below 4 levels of 255 is the same picture, as in the Linux
# stream tests (tests/e2e/desktop_stream_test.cpp says what it allows and what it catches).
SAME_PICTURE = 4.0


class WineHostTest(unittest.TestCase):
    """One host for the whole class, in test order: start-up first, pairing, then the desktop."""

    @classmethod
    def setUpClass(cls):
        cls.silent = SilentQuestion()
        try:
            cls.desktop = WineDesktop()
        except Exception:
            cls.silent.close()
            raise
        cls.exe = HOST_EXE
        cls.installed = False
        if SETUP_EXE.exists():
            r = subprocess.run(["wine", str(SETUP_EXE), "/S"], env=cls.desktop.env, timeout=120,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            programs = cls.desktop.prefix / "drive_c/users" / os.environ.get("USER", "root") / \
                "AppData/Local/Programs/Pellux Remote/PelluxRemoteHost.exe"
            if r.returncode != 0 or not programs.exists():
                cls.desktop.close()
                cls.silent.close()
                raise RuntimeError(f"silent install failed (exit {r.returncode}, {programs} missing)")
            cls.exe, cls.installed = programs, True
        cls.config = cls.desktop.dir / "phone"
        cls.host = Host(cls.desktop, cls.exe, {"VELOCANE_PORT": "0"})
        try:
            cls.port = int(cls.host.log.wait(r"listening on port (\d+)", timeout=60).group(1))
            cls.address = f"127.0.0.1:{cls.port}"
            cls.next_loopback = 10
            cls._answer_start_boxes()
        except Exception:
            cls.tearDownClass()
            raise
        cls.probe = None

    @classmethod
    def _answer_start_boxes(cls):
        # The welcome box of every start; after it, the firewall question of the first start
        # (OK). Wine's powershell.exe is a stub that exits 0 whatever it is given, so the
        # dialogue ends with one closing message box (done, or not changed without it).
        d = cls.desktop
        welcome = d.wait_window(TITLE, cls.host.pid, timeout=30)
        d.press(welcome, "Return")
        d.wait_gone(welcome)
        question = d.wait_window(TITLE, cls.host.pid, timeout=15)
        d.press(question, "Return")
        cls.host.log.wait(r"firewall: (admin prompt declined|rule script exit \d+)", timeout=15)
        unchanged = d.wait_window(TITLE, cls.host.pid, timeout=15)
        d.press(unchanged, "Return")
        d.wait_gone(unchanged)

    @classmethod
    def tearDownClass(cls):
        for p in (getattr(cls, "probe", None),):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        cls.host.stop()
        cls.desktop.close()
        cls.silent.close()

    def setUp(self):
        # The host admits at most 20 connections per address and minute, and a loopback
        # client always comes from 127.0.0.1 or ::1: the tests take turns on the two
        # listeners so that the whole run stays under the limit on each.
        type(self).next_loopback += 1
        self.address = f"[::1]:{self.port}" if self.next_loopback % 2 else f"127.0.0.1:{self.port}"

    # ---- helpers

    def reg(self, *args):
        return subprocess.run(["wine", "reg", *args], env=self.desktop.env, capture_output=True, timeout=60)

    def start_probe(self):
        if self.probe is None or self.probe.poll() is not None:
            type(self).probe = subprocess.Popen(["wine", str(PROBE_EXE)], env=self.desktop.env,
                                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                stderr=subprocess.DEVNULL, start_new_session=True)
            type(self).probe_out = Output(self.probe.stdout)
            self.probe_out.wait(r"^ready ", timeout=30)
        return self.probe

    def probe_command(self, command, answer, timeout=10):
        mark = self.probe_out.mark()
        self.probe.stdin.write((command + "\n").encode())
        self.probe.stdin.flush()
        return self.probe_out.wait(answer, timeout=timeout, start=mark)

    def pair(self, config, name, grant=None, answers=("y", "y")):
        args = ["pair", self.address, "--name", name]
        if grant:
            args += ["--grant", str(grant)]
        pairing = subprocess.Popen([str(CLIENT), "--config", str(config), *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        seen = []
        for key in answers:
            box = self.desktop.wait_window(CONSENT_TITLE, self.host.pid, timeout=20, exclude=seen)
            seen.append(box)
            self.desktop.press(box, key)
            self.desktop.wait_gone(box)
        out, _ = pairing.communicate(timeout=30)
        return pairing.returncode, out

    def send_input(self, lines):
        r = client("input", self.address, "-", config=self.config, input_text="\n".join(lines) + "\n", timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def assert_host_alive(self):
        r = client("hello", self.address, config=self.config)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    # ---- start-up

    def test_01_hello_says_windows(self):
        r = client("hello", self.address, "--name", "Wine test phone", config=self.config)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"OS:\s+Windows\b")
        host_id = re.search(r"host ID:\s+(\d{4} \d{4} \d{4})", r.stdout).group(1)
        self.assertIn(f"Host ID computed from the host key: {host_id} (matches)", r.stdout)

    def test_02_host_key_is_protected_with_dpapi(self):
        key = (self.desktop.appdata / "Roaming/Pellux Remote/host.key").read_bytes()
        # A CryptProtectData blob (version 1; Windows follows with its provider GUID, Wine
        # with its own mark), never the 32 seed bytes and the mark byte in the clear.
        self.assertEqual(key[:4], b"\1\0\0\0")
        self.assertTrue(key[4:20] == bytes.fromhex("d08c9ddf0115d1118c7a00c04fc297eb") or
                        key[4:20] == b"Wine Crypt32 ok\0", key[:20])
        self.assertGreater(len(key), 33)
        self.assertNotEqual(key[-1:], b"\1")

    def test_03_second_start_shows_the_box_and_exits_0(self):
        second = Host(self.desktop, self.exe, {"VELOCANE_PORT": "0"})
        try:
            box = self.desktop.wait_window(TITLE, second.pid, timeout=30)
            self.assertLess(self.desktop.geometry(box)[3], 200, "the short already-running box")
            self.desktop.press(box, "Return")
            self.assertEqual(second.process.wait(timeout=20), 0)
            self.assertFalse(any("listening on port" in line for line in second.log.lines))
        finally:
            second.stop()
        self.assert_host_alive()

    def test_05_backend_tests_run_on_this_desktop(self):
        # The Windows backend's own tests (clipboard, cursor, screenshots, questions, Run
        # value, UI Automation) skip without a desktop; here every one of them must run.
        r = subprocess.run(["wine", str(BACKEND_TESTS), "--gtest_brief=1"], env=self.desktop.env,
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout[-4000:])
        self.assertRegex(r.stdout, r"\[  PASSED  \] \d+ tests?\.")
        self.assertNotIn("SKIPPED", r.stdout)

    # ---- pairing

    def test_10_pairing_declined_with_the_default_no(self):
        code, out = self.pair(self.desktop.dir / "stranger", "Stranger's phone", answers=("Return",))
        self.assertNotEqual(code, 0, out)
        self.host.log.wait(r"pairing answered: no")

    def test_11_pairing_allowed_as_own_device(self):
        code, out = self.pair(self.config, "Wine test phone", answers=("y", "y"))
        self.assertEqual(code, 0, out)
        r = client("hello", self.address, config=self.config)
        self.assertIn("authorized:    yes", r.stdout)

    # ---- the desktop (needs the paired device of test_11)

    def test_20_input_reaches_a_wine_window(self):
        self.start_probe()
        mark = self.probe_out.mark()
        x, y = 0.125, 0.125  # (160, 100) on the 1280 × 800 screen: (120, 60) in the probe
        self.send_input([f"move {x} {y}", "click", "scroll 0 100", "scroll 0 -50", "scroll 50 0",
                         "click right", "key 4", "type é€", "sleep 300"])
        out = self.probe_out
        out.wait(r"^move 120 60 injected$", start=mark)
        out.wait(r"^button left down injected$", start=mark)
        out.wait(r"^button left up injected$", start=mark)
        out.wait(r"^wheel 240 injected$", start=mark)
        out.wait(r"^wheel -120 injected$", start=mark)
        out.wait(r"^hwheel -120 injected$", start=mark)
        out.wait(r"^button right up injected$", start=mark)
        out.wait(r"^key 65 down injected$", start=mark)
        # WM_CHAR is made by TranslateMessage, so its source is the system, not the injection.
        out.wait(r"^char 97 ", start=mark)
        out.wait(r"^char 233 ", start=mark)
        out.wait(r"^char 8364 ", start=mark)

    def test_21_hostile_input_ends_in_the_documented_behaviour(self):
        self.start_probe()
        mark = self.probe_out.mark()
        self.send_input([
            '{"moveTo":{"x":1e308,"y":-1e308}}',        # clamped to the display
            '{"moveBy":{"dx":1e308,"dy":-1e308}}',      # cut to the 32-bit range
            '{"button":{"_0":-7,"down":false}}',        # any other number is the middle button
            '{"key":{"hid":65535,"down":true}}',        # outside the key table: dropped
            '{"scroll":{"dx":0,"dy":1e300,"phase":0}}',  # cut to the 32-bit range, no poison
            '{"scroll":{"dx":-1e300,"dy":0,"phase":0}}',
            "key 0x48", "keydown 0x48",                  # Pause: unmapped, nothing sent
            "type " + "x" * (1 << 20),                    # 1 MiB of text
            "release",
            "move 0.5 0.5",
        ])
        self.assert_host_alive()
        # The plain move after the storm still lands where it should (640, 400): outside the
        # probe; and the unmapped key sent nothing.
        lines = self.probe_out.lines[mark:]
        self.assertFalse(any(line.startswith("key 19 ") for line in lines), "Pause must not be sent")

    def test_22_screenshot_shows_the_window_pixel_exact(self):
        self.start_probe()
        shot = self.desktop.dir / "shot.png"
        r = client("ai", "screenshot", self.address, "--out", str(shot), config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        width, height, rows = read_png(shot.read_bytes())
        self.assertEqual((width, height), SCREEN)
        px, py, pw, ph = PROBE

        def at(x, y):
            return tuple(rows[y][x * 4:x * 4 + 4])
        self.assertEqual(at(px + 10, py + 10), (255, 0, 0, 255))
        self.assertEqual(at(px + pw // 2 - 1, py + ph - 1), (255, 0, 0, 255))
        self.assertEqual(at(px + pw // 2, py + ph - 1), (0, 0, 255, 255))
        self.assertEqual(at(px + pw - 1, py), (0, 0, 255, 255))

        half = self.desktop.dir / "half.png"
        r = client("ai", "screenshot", self.address, "--out", str(half), "--max-size", "640",
                   config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        width, height, rows = read_png(half.read_bytes())
        self.assertEqual((width, height), (640, 400))
        self.assertEqual(at((px + 20) // 2, (py + 20) // 2), (255, 0, 0, 255))

    def test_23_ui_tree_answers_the_documented_error(self):
        self.start_probe()
        r = client("ai", "uitree", self.address, config=self.config, timeout=60)
        text = r.stdout + r.stderr
        # Wine registers no CUIAutomation class.
        self.assertTrue("無法啟動 UI Automation：" in text or "目前沒有最前方的視窗" in text, text)
        self.assert_host_alive()

    def test_24_clipboard_text_and_png_reach_windows(self):
        self.start_probe()
        r = client("clip", "set", self.address, "héllo from the phone ✓", config=self.config)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.probe_command("clip?", r"^clip héllo from the phone ✓$")

        png = write_png(3, 2, bytes(range(24)))
        image = self.desktop.dir / "small.png"
        image.write_bytes(png)
        r = client("clip", "set", self.address, "--png", str(image), config=self.config)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.probe_command("png?", rf"^png {len(png)}$")
        self.probe_out.wait(r"^dib 3 2 32$")

    def test_25_bad_clipboard_images_are_not_written(self):
        self.start_probe()
        self.probe_command("setclip before", r"^setclip ok$")
        cases = {
            "huge": write_png(1, 1, b"\0\0\0\0", ihdr=struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)),
            "malformed": b"\x89PNG\r\n\x1a\n" + os.urandom(200),
            "not a png": b"BM" + os.urandom(100),
        }
        for name, data in cases.items():
            image = self.desktop.dir / f"bad-{hashlib.sha1(name.encode()).hexdigest()[:8]}.png"
            image.write_bytes(data)
            client("clip", "set", self.address, "--png", str(image), config=self.config)
            self.probe_command("clip?", r"^clip before$")
        self.assert_host_alive()

    # ---- remote help

    def test_26_stream_decodes_to_the_painted_screen_with_openh264(self):
        # Wine has no Media Foundation encoder: the stream runs on OpenH264 over the GDI
        # capture of the painted root. A key frame on request, the picture within the bound.
        colour = (0x20, 0x60, 0xC0)
        paint_root(self.desktop.env, colour="#%02x%02x%02x" % colour)
        time.sleep(0.5)
        mark = self.host.log.mark()
        video = self.desktop.dir / "still.h264"
        r = client("stream", self.address, "--out", str(video), "--codec", "h264", "--fps", "30",
                   "--bitrate", "8000", "--fixed-bitrate", "--seconds", "4", "--key-frame-after", "2",
                   config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.host.log.wait(r"encoder: no Media Foundation encoder started \(.*\); using OpenH264", timeout=5,
                           start=mark)
        self.host.log.wait(r"encoder: OpenH264 \(\d+ threads\)", timeout=5, start=mark)
        self.assertRegex(r.stdout, r"key frames: 2,", "the first picture and the one asked for")
        width, height, pictures = decode_rgb(video)
        self.assertEqual((width, height), SCREEN)
        self.assertGreaterEqual(len(pictures), 4)
        last = pictures[-1]
        # Away from the probe window (top left) and anything Wine puts at the edges.
        for c in range(3):
            total = count = 0
            for y in range(300, 700, 4):
                row = y * width * 3
                for x in range(400, 1200, 4):
                    total += abs(last[row + x * 3 + c] - colour[c])
                    count += 1
            print(f"  channel {c}: mean error {total / count:.2f}", file=sys.stderr)
            self.assertLess(total / count, SAME_PICTURE, f"channel {c}")

    def test_27_stream_bitrate_change_lowers_the_byte_rate_and_stats_name_the_encoder(self):
        # A busy screen (new noise ten times a second) at 8000 kbit/s, then 1000 from 6 s on.
        stop = threading.Event()

        def repaint():
            seed = 0
            while not stop.is_set():
                xbm = self.desktop.dir / f"noise{seed % 2}.xbm"
                write_noise_xbm(xbm, seed)
                paint_root(self.desktop.env, bitmap=xbm)
                seed += 1
                stop.wait(0.1)
        painter = threading.Thread(target=repaint, daemon=True)
        painter.start()
        mark = self.host.log.mark()
        video = self.desktop.dir / "busy.h264"
        try:
            r = client("stream", self.address, "--out", str(video), "--codec", "h264", "--fps", "30",
                       "--bitrate", "8000", "--fixed-bitrate", "--seconds", "12", "--bitrate-after", "6:1000",
                       config=self.config, timeout=60)
        finally:
            stop.set()
            painter.join(timeout=10)
            paint_root(self.desktop.env, colour="black")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        line = self.host.log.wait(r"video: .* fps encoded, .* kbps target, encoder (\S+)", timeout=5, start=mark)
        self.assertEqual(line.group(1), "OpenH264")
        sizes = packet_sizes(video)
        self.assertGreater(len(sizes), 40)
        n = len(sizes)
        # The pictures come at a steady rate: by index, seconds 2-5 and 8-11 of the 12.
        high = sum(sizes[n * 2 // 12:n * 5 // 12]) / max(1, n * 5 // 12 - n * 2 // 12)
        low = sum(sizes[n * 8 // 12:n * 11 // 12]) / max(1, n * 11 // 12 - n * 8 // 12)
        print(f"  bytes per picture: {high:.0f} at 8000 kbit/s, {low:.0f} at 1000 ({n} pictures)", file=sys.stderr)
        self.assertLess(low, high * 0.6, f"bytes per picture: {high:.0f} at 8000 kbit/s, {low:.0f} at 1000")

    def test_28_cursor_shape_and_position_reach_the_client(self):
        # The pointer is moved by the X server, as a user's mouse would. Wine keeps cursor
        # images inside the process that made them (GetIconInfo on another program's cursor
        # fails with error 1402), so over the probe, with its own cursors, only the position can
        # go out; the shape is that of a window of the host itself: its tray menu.
        self.start_probe()
        self.probe_command("focus", r"^focus ok$")
        self.desktop.xdotool("mousemove", "960", "600")
        cursor = self.desktop.dir / "cursor.txt"
        stream = subprocess.Popen([str(CLIENT), "--config", str(self.config), "stream", self.address,
                                   "--out", str(self.desktop.dir / "cursor.h264"), "--codec", "h264",
                                   "--fps", "30", "--seconds", "60", "--cursor", str(cursor)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            # Fractions of the 1280 × 800 display, with four decimals.
            wait_file_line(cursor, r"^position 0\.7500 0\.7500 visible$", process=stream)
            for x, y, fractions in ((128, 160, "0.1000 0.2000"), (320, 200, "0.2500 0.2500")):
                self.desktop.xdotool("mousemove", str(x), str(y))
                wait_file_line(cursor, rf"^position {re.escape(fractions)} visible$", process=stream)
            self.assertFalse([line for line in cursor.read_text().splitlines() if line.startswith("shape ")],
                             "Wine gave the shape of another process's cursor: check it here")
            # The host's tray menu: its own window, in the foreground while it is open.
            mark, (mx, my, mw, _) = self.open_tray_menu()
            shape = None
            for x, y in ((mx + mw // 3, my + 20), (mx + mw // 3 + 12, my + 24)):
                self.desktop.xdotool("mousemove", str(x), str(y))
                wait_file_line(cursor, rf"^position {x / SCREEN[0]:.4f} {y / SCREEN[1]:.4f} visible$",
                               process=stream)
                shape = shape or wait_file_line(
                    cursor, r"^shape (\d+)x(\d+) hot (\d+),(\d+) png [1-9]\d* bytes$", process=stream)
            print(f"  the menu's cursor: {shape.group(0)}", file=sys.stderr)
            width, height, hot_x, hot_y = (int(v) for v in shape.groups())
            self.assertTrue(16 <= width <= 64 and 16 <= height <= 64, shape.group(0))
            self.assertTrue(hot_x < width and hot_y < height, shape.group(0))
            # Two places on the menu: two positions, and the same shape is sent once.
            shapes = [line for line in cursor.read_text().splitlines() if line.startswith("shape ")]
            self.assertEqual(shapes, [shape.group(0)])
            self.desktop.click(mx + mw // 3, my + self.MENU_ENTRY_Y["Copy Host ID"])  # closes the menu
            self.assertEqual(self.host.log.wait(r"tray menu command (\d+)", start=mark, timeout=10).group(1), "10")
        finally:
            if stream.poll() is None:
                stream.send_signal(signal.SIGINT)  # the client stops the stream and completes its files
            out, _ = stream.communicate(timeout=30)
        self.assertEqual(stream.returncode, 0, out)

    def test_29_clipboard_text_and_images_set_on_windows_reach_the_client(self):
        self.start_probe()
        text = "from the PC: ünïcödé ✓ 𝄞"
        self.probe_command("setclip " + text, r"^setclip ok$")
        r = client("clip", "get", self.address, config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, text)

        # A "PNG" block goes out as it is.
        png = write_png(3, 2, bytes(range(24)))
        self.probe_command("setpng " + png.hex(), r"^setpng ok$")
        got = self.desktop.dir / "from-windows.png"
        r = client("clip", "get", self.address, "--png", str(got), config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(got.read_bytes(), png)

        # A bottom-up CF_DIB with GDI's zero alpha becomes an opaque PNG, top row first.
        self.probe_command("setdib", r"^setdib ok$")
        got.unlink()
        r = client("clip", "get", self.address, "--png", str(got), config=self.config, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        width, height, rows = read_png(got.read_bytes())
        self.assertEqual((width, height), (2, 2))
        self.assertEqual(rows[0], bytes([255, 0, 0, 255, 0, 255, 0, 255]))
        self.assertEqual(rows[1], bytes([0, 0, 255, 255, 255, 255, 255, 255]))

    def test_30_countdown_refuses_an_injected_click_and_takes_the_users_own(self):
        helper = self.desktop.dir / "helper"
        code, out = self.pair(helper, "Helper phone", grant=5, answers=("y",))
        self.assertEqual(code, 0, out)
        # The grant starts when the device first connects as trusted.
        client("hello", self.address, config=helper)
        window = self.desktop.wait_window(COUNTDOWN_TITLE, self.host.pid, timeout=20)
        wx, wy, ww, wh = self.desktop.geometry(window)
        self.assertGreater(wx, SCREEN[0] // 2, "top right")
        self.assertLess(wy, 100)
        border = max(0, (ww - 380) // 2)
        end_x = wx + border + 136 + 48
        end_y = wy + wh - border - 150 + 117
        mark = self.host.log.mark()
        r = client("input", self.address, "-", config=helper,
                   input_text=f"move {end_x / SCREEN[0]} {end_y / SCREEN[1]}\nclick\nsleep 500\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr + "\n".join(self.host.log.lines[-20:]))
        self.host.log.wait(r"countdown: ignored a remote \(injected\) click", start=mark)
        self.assertIn(window, self.desktop.windows(COUNTDOWN_TITLE, self.host.pid))
        # "It’s My Device" clicked on the desktop itself asks, and Yes makes the grant
        # permanent: no time-limited grant is left, so the countdown goes away.
        self.desktop.click(wx + border + 240 + 62, end_y)
        question = self.desktop.wait_window(TITLE, self.host.pid, timeout=10)
        self.desktop.press(question, "y")
        self.desktop.wait_gone(window, timeout=10)
        hello = client("hello", self.address, config=helper)
        self.assertIn("authorized:    yes", hello.stdout, hello.stdout + hello.stderr)


    # ---- the tray menu (Wine shows the notification icons in its "Wine System Tray" window)

    # Where the entries lie below the menu's top edge under this Wine's default font: 17 px
    # per entry, the two separators in between.
    MENU_ENTRY_Y = {"Copy Host ID": 53, "Start automatically at login": 87}

    def open_tray_menu(self):
        """Right-clicks the host's icon; the host log's mark before it and the menu's geometry."""
        tray = self.desktop.wait_window("Wine System Tray", timeout=10)
        tx, ty, _, th = self.desktop.geometry(tray)
        mark = self.host.log.mark()
        self.desktop.xdotool("mousemove", str(tx + 10), str(ty + th // 2))
        time.sleep(0.2)
        self.desktop.xdotool("click", "3")
        self.host.log.wait(r"tray click 517", start=mark, timeout=10)
        deadline = time.monotonic() + 10
        menu = None
        while menu is None and time.monotonic() < deadline:
            for w in self.desktop.xdotool("search", "--onlyvisible", "--pid", str(self.host.pid), "--name", "^$"):
                if self.desktop.geometry(w)[3] > 150:
                    menu = w
            time.sleep(0.2)
        self.assertIsNotNone(menu, "the tray menu did not open")
        return mark, self.desktop.geometry(menu)

    def choose_from_tray_menu(self, entry):
        mark, (mx, my, mw, _) = self.open_tray_menu()
        self.desktop.click(mx + mw // 3, my + self.MENU_ENTRY_Y[entry])
        return self.host.log.wait(r"tray menu command (\d+)", start=mark, timeout=10).group(1)

    def test_40_tray_menu_toggles_the_run_value_and_copies_the_host_id(self):
        self.start_probe()
        run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
        self.reg("delete", run_key, "/v", "Pellux Remote", "/f")
        self.assertEqual(self.choose_from_tray_menu("Start automatically at login"), "12")
        r = self.reg("query", run_key, "/v", "Pellux Remote")
        self.assertEqual(r.returncode, 0)
        self.assertIn(f'"{self.to_windows_path(self.exe)}"', r.stdout.decode("utf-8", "replace"))
        self.assertEqual(self.choose_from_tray_menu("Start automatically at login"), "12")
        self.assertNotEqual(self.reg("query", run_key, "/v", "Pellux Remote").returncode, 0)

        self.assertEqual(self.choose_from_tray_menu("Copy Host ID"), "10")
        hello = client("hello", self.address, config=self.config)
        found = re.search(r"host ID:\s+(\d{4} \d{4} \d{4})", hello.stdout)
        self.assertIsNotNone(found, hello.stdout + hello.stderr + "\n".join(self.host.log.lines[-15:]))
        host_id = found.group(1)
        self.probe_command("clip?", rf"^clip {host_id}$")

    def to_windows_path(self, path):
        drive_c = self.desktop.prefix / "drive_c"
        try:
            return "C:\\" + str(Path(path).relative_to(drive_c)).replace("/", "\\")
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    # ---- the installer (last: the uninstaller ends the host)

    def test_90_uninstaller_quits_the_host_removes_the_program_and_keeps_the_data(self):
        if not self.installed:
            self.skipTest("no installer was built")
        run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
        for value in ("Pellux Remote", "Velocane"):
            self.assertEqual(self.reg("add", run_key, "/v", value, "/t", "REG_SZ", "/d", f'"{self.exe}"', "/f")
                             .returncode, 0)
        folder = self.exe.parent
        r = subprocess.run(["wine", str(folder / "Uninstall.exe"), "/S"], env=self.desktop.env, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0)
        # The uninstaller's WM_CLOSE to the tray window is the tray's own quit: exit code 0.
        self.assertEqual(self.host.process.wait(timeout=30), 0)
        deadline = time.monotonic() + 30  # the silent uninstaller finishes from a copy of itself
        while (folder / "PelluxRemoteHost.exe").exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse((folder / "PelluxRemoteHost.exe").exists())
        for value in ("Pellux Remote", "Velocane"):
            self.assertNotEqual(self.reg("query", run_key, "/v", value).returncode, 0, value)
        self.assertTrue((self.desktop.appdata / "Roaming/Pellux Remote/settings.json").exists(),
                        "the data folder stays unless asked for")

    # ---- the pairing question nobody answered (started with the run, on a host of its own)

    def test_99_unanswered_question_is_no_after_120_s(self):
        shown_for, code, out = self.silent.wait(timeout=170)
        print(f"  the question was shown for {shown_for:.1f} s", file=sys.stderr)
        self.assertGreater(shown_for, 110)
        self.assertLess(shown_for, 140)
        self.assertNotEqual(code, 0, out)


class CountingResult(unittest.TextTestResult):
    pass


def main():
    missing = [p for p in (HOST_EXE, PROBE_EXE, BACKEND_TESTS, CLIENT) if not p.exists()]
    if missing:
        print("wine-e2e: missing " + ", ".join(map(str, missing)), file=sys.stderr)
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(WineHostTest)
    result = unittest.TextTestRunner(verbosity=2, resultclass=CountingResult).run(suite)
    failed = len(result.failures) + len(result.errors)
    test_errors = sum(1 for t, _ in result.errors if isinstance(t, unittest.TestCase))
    passed = max(0, result.testsRun - len(result.failures) - test_errors - len(result.skipped))
    print(f"wine-e2e: {passed} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
