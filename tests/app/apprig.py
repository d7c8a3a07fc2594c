"""A private desktop for driving the real LumMIDI app as a person would.

Each Rig owns a temporary HOME and TMPDIR, an Xvfb display and (optionally) a JACK server with
the dummy back end under a server name of its own, so nothing meets the user's desktop, sound
server or settings. Every process it starts is ended by its own process id; the children also
get a parent-death signal so that none outlives a harness that is killed by a timeout.

Mouse and keyboard input goes through xdotool (XTEST), window lookup, screenshots and the
window manager's close request through python3-xlib.
"""

import ctypes
import fcntl
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

from Xlib import X, Xatom, display
from Xlib.protocol import event


class HarnessError(AssertionError):
    pass


# ---------------------------------------------------------------------------------------------
# Where the editor's parts are


class Part:
    """A part of the editor, found in the layout the app reports (see App.layout): the one
    component with this name, type or text (optionally below a parent part), or an area derived
    from other parts for what the editor paints without a component of its own."""

    def __init__(self, name=None, type=None, text=None, within=None, derive=None):
        self.name, self.type, self.text, self.within, self.derive = name, type, text, within, derive

    def __repr__(self):
        keys = {"name": self.name, "type": self.type, "text": self.text}
        return "Part(" + ", ".join(f"{k}={v!r}" for k, v in keys.items() if v is not None) + ")"

    def bounds(self, layout):
        return self.derive(layout) if self.derive is not None else layout.component(self)["bounds"]


class Layout:
    """The editor's components as the app reported them: bounds relative to the editor."""

    def __init__(self, report):
        editor = report.get("editor")
        if not editor:
            raise HarnessError("the layout report holds no editor")
        self.width, self.height = editor["width"], editor["height"]
        self.components = report.get("components", [])
        for c in self.components:
            c["bounds"] = tuple(c["bounds"])
            c["clip"] = tuple(c.get("clip", c["bounds"]))

    def matches(self, part):
        def fits(c):
            return ((part.name is None or c.get("name") == part.name)
                    and (part.type is None or c.get("type") == part.type)
                    and (part.text is None or c.get("text") == part.text))

        found = [c for c in self.components if fits(c)]
        if part.within is not None:
            parent = self.components.index(self.component(part.within))
            found = [c for c in found if self._below(c, parent)]
        return found

    def _below(self, c, ancestor):
        while c.get("parent", -1) >= 0:
            if c["parent"] == ancestor:
                return True
            c = self.components[c["parent"]]
        return False

    def component(self, part):
        found = self.matches(part)
        if len(found) != 1:
            raise HarnessError(f"the editor has {len(found)} components that are {part}")
        return found[0]

    def bounds(self, part):
        return part.bounds(self)


def left_part(bounds, width):
    x, y, w, h = bounds
    return (x, y, min(w, width), h)


# The editor's parts that the tests press or look at, by the names its components carry. The
# piano roll has no name: it is the one component of its type. Three areas are painted by the
# editor itself, not components: the line beside the transport buttons, the helper line beside
# Drag MIDI and Save MIDI, and the status column of the input panel; they are placed from the
# components around them.
RECORD = Part(name="Record")
PLAY = Part(name="Play")
NEW_TAKE = Part(name="New take")
SAVE_MIDI = Part(name="Save MIDI")
DRAG_MIDI = Part(name="Drag MIDI")
SETTINGS = Part(name="Settings")
ROLL = Part(type="lumui::PianoRoll")


def _right_of(layout, part, gap=18):
    x, _, w, _ = layout.bounds(part)
    return x + w + gap


def _roll_right(layout):
    x, _, w, _ = layout.bounds(ROLL)
    return x + w


# The first line of the transport area, right of New take, level with the top of Record.
TRANSPORT_LINE = Part(derive=lambda L: (_right_of(L, NEW_TAKE), L.bounds(RECORD)[1],
                                        _roll_right(L) - 18 - _right_of(L, NEW_TAKE), 30))
# The helper line right of Save MIDI, as far as the right edge of the roll.
HELPER_LINE = Part(derive=lambda L: (_right_of(L, SAVE_MIDI), L.bounds(SAVE_MIDI)[1],
                                     _roll_right(L) - _right_of(L, SAVE_MIDI), 53))
# The status column ("Take ready") of the input panel, the band above the transport buttons: it
# ends 189 px before the panel's right edge (the captured and pitch columns follow it).
STATUS = Part(derive=lambda L: (_roll_right(L) - 299, L.bounds(RECORD)[1] - 67, 106, 46))

# An editor inside a plug-in host writes no report: what the host tests need of it at its
# default size.
HOSTED_LAYOUT = Layout({"editor": {"width": 900, "height": 650},
                        "components": [{"name": "Settings", "bounds": (788, 28, 92, 36)},
                                       {"name": "Record", "bounds": (20, 158, 154, 60)},
                                       {"name": "Drag MIDI", "bounds": (20, 562, 116, 42)},
                                       {"type": "lumui::PianoRoll", "bounds": (20, 230, 860, 322)}]})
EDITOR_WIDTH, EDITOR_HEIGHT = HOSTED_LAYOUT.width, HOSTED_LAYOUT.height


def wait_for(what, predicate, timeout, interval=0.05, optional=False):
    """The one wait of the drivers: looks at predicate() every `interval` seconds until it gives
    something true, and returns that. At the deadline it fails naming `what`, or, if
    `optional`, returns None: for a wait whose outcome the check after it judges (and names)."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            if optional:
                return None
            raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def steadiness(look):
    """A predicate for wait_for: the picture look() gives now if it is the one it gave at the
    previous call (what a window shows once it has painted what it is going to), else None."""
    last = [None]

    def same_as_before():
        now = look()
        before, last[0] = last[0], now
        return now if before is not None and (now.width, now.rgb) == (before.width, before.rgb) else None

    return same_as_before


def wait_steady(what, look, timeout, interval):
    """Waits until look() gives the same picture twice, `interval` seconds apart, and returns it."""
    return wait_for(what, steadiness(look), timeout, interval)


# The pool of JACK server names that the tests share (see Rig.start_jack), where the locks that
# say which test holds which name live (the machine's, whatever TMPDIR says), and how long a
# test waits for a name while the others hold them all.
JACK_SERVER_NAMES = 6
JACK_NAME_LOCKS = "/tmp/lummidi-jack-server-names"
JACK_NAME_TIMEOUT_S = 120

# What jackd prints once it has the server's name to itself.
JACKD_STARTED = "JACK server starting"


def _die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


# ---------------------------------------------------------------------------------------------
# Images


class Image:
    """An RGB image with just enough operations for checks and PNG artefacts."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, bytes(rgb)

    def crop(self, x, y, w, h):
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Image(w, h, b"".join(rows))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def difference(self, other):
        """Mean absolute difference per channel, 0..255."""
        if (self.width, self.height) != (other.width, other.height):
            return 255.0
        total = sum(abs(a - b) for a, b in zip(self.rgb, other.rgb))
        return total / max(1, len(self.rgb))

    def changed_pixels(self, other):
        """How many pixels differ from the other image's; a small drawing in a large area
        (a few notes in the piano roll) shows here while its mean difference stays low."""
        if (self.width, self.height) != (other.width, other.height):
            return self.width * self.height
        a, b = memoryview(self.rgb), memoryview(other.rgb)
        return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[r * self.width * 3:(r + 1) * self.width * 3] for r in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# X display


class Desktop:
    """A connection to the rig's X server: window lookup, screenshots, close requests."""

    def __init__(self, name):
        self.name = name
        self.d = display.Display(name)
        self.root = self.d.screen().root
        # JUCE looks these atoms up with only-if-exists; with no window manager nobody else
        # creates them, so they must exist before the app starts (Xvfb -noreset keeps them).
        self.wm_protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.d.intern_atom("WM_DELETE_WINDOW")
        self.wm_pid = self.d.intern_atom("_NET_WM_PID")
        self.d.sync()

    def close(self):
        self.d.close()

    def viewable_windows(self):
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    found.append(w)
            except Exception:  # the window went away meanwhile
                pass
        return found

    def window_pid(self, w):
        prop = w.get_full_property(self.wm_pid, Xatom.CARDINAL)
        return prop.value[0] if prop is not None and len(prop.value) else None

    def title(self, w):
        # JUCE writes WM_NAME as UTF8_STRING, which get_wm_name() does not accept.
        try:
            prop = w.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
        except Exception:
            return None
        if prop is None:
            return None
        value = prop.value
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def find_window(self, title, pid, timeout):
        def lookup():
            for w in self.viewable_windows():
                if self.title(w) == title and self.window_pid(w) == pid:
                    return w
            return None

        return wait_for(f"a window titled {title!r} of process {pid}", lookup, timeout)

    def geometry(self, w):
        g = w.get_geometry()
        origin = w.translate_coords(self.root, 0, 0)
        return (-origin.x, -origin.y, g.width, g.height)

    def capture(self, x, y, w, h):
        reply = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = reply.data
        rgb = bytearray(w * h * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return Image(w, h, rgb)

    def capture_window(self, w):
        return self.capture(*self.geometry(w))

    def request_close(self, w):
        """What a window manager sends when the user presses the title bar's close button."""
        message = event.ClientMessage(window=w, client_type=self.wm_protocols,
                                      data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(message, event_mask=X.NoEventMask)
        self.d.sync()


# ---------------------------------------------------------------------------------------------
# The rig


class Rig:
    def __init__(self, artefacts, label):
        self.root = tempfile.mkdtemp(prefix=f"lummidi-app-{label}-")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.nobin = os.path.join(self.root, "bin")
        for p in (self.home, self.tmp, self.nobin):
            os.makedirs(p)
        self.artefacts = artefacts
        os.makedirs(artefacts, exist_ok=True)
        self.label = label
        self.processes = []  # (name, Popen), ended in reverse order
        self.display_name = None
        self.desktop = None
        self.jack_server = None
        self.jack_synchronous = False
        self.jack_name_lock = None  # the open lock file that keeps jack_server ours

    # -- processes ------------------------------------------------------------------------

    def log_path(self, name):
        return os.path.join(self.root, f"{name}.log")

    def spawn(self, name, argv, env, **kw):
        log = open(self.log_path(name), "ab")
        p = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             preexec_fn=_die_with_parent, **kw)
        log.close()
        self.processes.append((name, p))
        return p

    def end(self, p, timeout=10.0):
        """Ends one started process by its pid: SIGTERM, then SIGKILL if it does not go."""
        if p.poll() is None:
            os.kill(p.pid, signal.SIGTERM)
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()
        return p.returncode

    def base_env(self):
        env = {
            "HOME": self.home,
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        }
        if self.display_name:
            env["DISPLAY"] = self.display_name
        if self.jack_server:
            env["JACK_DEFAULT_SERVER"] = self.jack_server
        return env

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24",
                            "-nolisten", "tcp", "-noreset"], self.base_env(), pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise HarnessError("Xvfb did not report its display number")
        self.display_name = ":" + number.decode().strip()
        self.desktop = Desktop(self.display_name)

    def start_jack(self, synchronous=False):
        """A JACK server of our own under the first free name of a small pool. JACK keeps one
        registry of servers per user with room for eight, and frees an entry left behind by a
        server that died only when a server of the same name starts; a fixed pool of names
        therefore never fills it, while a test run at the same time takes the next name. A name
        stays this rig's while it lives, its server running or not (a lock on a file of the
        name, see JACK_NAME_LOCKS), so that a test that stops and starts its server again never
        meets another's under the same name. While other tests hold every name, this waits for
        one of them to end.

        A synchronous server waits for every client to finish a period before the next one
        begins: on a loaded machine time then runs slower instead of periods being lost, for a
        test that compares recorded audio with what was played to the sample."""
        self.jack_synchronous = synchronous
        self._release_jack_name()  # a server started anew may take any free name

        def started_under_a_free_name():
            for k in range(JACK_SERVER_NAMES):
                self.jack_server = f"lummidi-test-{k}"
                if not self._claim_jack_name():
                    continue
                if self._spawn_jack():
                    return True
                # A server of a run that takes no lock holds the name.
                self._release_jack_name()
            return False

        try:
            wait_for("a JACK server under a free name", started_under_a_free_name, JACK_NAME_TIMEOUT_S, 0.5)
        except HarnessError as e:
            raise HarnessError(f"{e}:\n{self.read_log('jackd')}")

    def _claim_jack_name(self):
        os.makedirs(JACK_NAME_LOCKS, exist_ok=True)
        fd = os.open(os.path.join(JACK_NAME_LOCKS, self.jack_server), os.O_RDWR | os.O_CREAT, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            return False
        self.jack_name_lock = fd
        return True

    def _release_jack_name(self):
        if self.jack_name_lock is not None:
            os.close(self.jack_name_lock)
            self.jack_name_lock = None

    def _spawn_jack(self):
        # The dummy back end needs no sound card; its capture ports are silent. A generous
        # client timeout keeps a sanitizer-slowed client from being thrown out.
        mode = ["--sync"] if self.jack_synchronous else []
        earlier_log = len(self.read_log("jackd"))
        p = self.spawn("jackd", ["jackd", "--no-realtime", *mode, "-n", self.jack_server, "-t", "5000",
                                 "-d", "dummy", "-r", "48000", "-p", "1024"], self.base_env())

        def up_or_gone():
            if p.poll() is not None:
                return "gone"
            # Another run's server under the same name shows the same ports while ours is still
            # on its way out ("server already active"): the ports are ours once our server has
            # said that it starts, which one that found the name taken never does.
            if JACKD_STARTED not in self.read_log("jackd")[earlier_log:]:
                return None
            return "up" if "system:capture_1" in self.jack_ports() else None

        if wait_for("the JACK server", up_or_gone, 15, 0.1) == "up":
            return True
        self.processes.remove(("jackd", p))
        return False

    def stop_jack(self):
        """Ends the JACK server, as when it crashes or its user stops it; the name stays ours."""
        for name, p in list(self.processes):
            if name == "jackd" and p.poll() is None:
                self.end(p, timeout=20.0)
                self.processes.remove((name, p))

    def restart_jack(self):
        """Starts the JACK server again under the same name."""
        if not self._spawn_jack():
            raise HarnessError(f"the JACK server did not start again:\n{self.read_log('jackd')}")

    def jack_ports(self):
        """The server's ports; none while it does not answer (a server busy adding a client can
        hold a new client back for seconds), so that a wait for a port goes on to its own end."""
        try:
            r = subprocess.run(["jack_lsp"], env=self.base_env(), capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return []
        return r.stdout.split("\n") if r.returncode == 0 else []

    def jack_connections(self):
        r = subprocess.run(["jack_lsp", "-c"], env=self.base_env(), capture_output=True, text=True, timeout=10)
        return r.stdout

    def play_into_jack(self, wav, port_pattern, timeout):
        """Plays a sound file into ports named by port_pattern (with %d for the channel) and
        waits for the end of it."""
        env = self.base_env()
        env["JACK_PLAY_CONNECT_TO"] = port_pattern
        p = self.spawn("jack-play", ["jack-play", wav], env)
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.end(p)
            raise HarnessError("jack-play did not finish")
        if p.returncode != 0:
            raise HarnessError(f"jack-play failed ({p.returncode}): {self.read_log('jack-play')}")

    def lsan_suppressions(self):
        """A LeakSanitizer suppressions file for the leak of a JACK client that opens JACK's
        metadata database while a server removes it (see App)."""
        path = os.path.join(self.root, "lsan.supp")
        with open(path, "w") as f:
            f.write("leak:libdb-\n")
        return path

    def read_log(self, name):
        try:
            with open(self.log_path(name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # -- files ----------------------------------------------------------------------------

    @property
    def settings_path(self):
        return os.path.join(self.home, ".config", "LumMIDI.settings")

    @property
    def drag_folder(self):
        return os.path.join(self.tmp, "Orbelle Co", "LumMIDI exports")

    def drag_files(self):
        try:
            names = os.listdir(self.drag_folder)
        except OSError:
            return {}
        return {n: os.stat(os.path.join(self.drag_folder, n)).st_mtime_ns for n in names}

    def screenshot(self, image, name):
        path = os.path.join(self.artefacts, f"{name}.png")
        image.save_png(path)
        return path

    # -- cleanup --------------------------------------------------------------------------

    def close(self, keep_files=False):
        if self.desktop is not None:
            try:
                self.desktop.close()
            except Exception:
                pass
        for name, p in reversed(self.processes):
            # jackd removes its shared-memory files and its registry entry on SIGTERM; give it
            # the time to do so.
            self.end(p, timeout=20.0 if name == "jackd" else 10.0)
        self._release_jack_name()
        if not keep_files:
            shutil.rmtree(self.root, ignore_errors=True)


def window_slot(pid, slots=8):
    """Which window slot the app with this process id holds, or None. Each running app holds the
    lowest free one of a few inter-process locks (lock files in /var/tmp, whatever HOME and
    TMPDIR say) and opens its window that many steps aside, so a LumMIDI running elsewhere on the
    machine moves the window of the app under test: the lock's holder says by how much."""
    folder = "/var/tmp" if os.path.isdir("/var/tmp") else "/tmp"
    flock = "hhqqi4x"  # struct flock on Linux x86-64: type, whence, start, len, pid
    for n in range(slots):
        try:
            fd = os.open(os.path.join(folder, f"LumMIDI-window-{n}"), os.O_RDONLY)
        except OSError:
            continue
        try:
            reply = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(flock, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        finally:
            os.close(fd)
        kind, _, _, _, holder = struct.unpack(flock, reply)
        if kind != fcntl.F_UNLCK and holder == pid:
            return n
    return None


class EditorOnScreen:
    """Screen access to LumMIDI's editor inside a top-level window; the subclass sets `rig`,
    `window` and `origin` (the editor's top-left corner on the screen). Bounds are editor-relative
    (x, y, w, h) tuples or Parts, looked up in the editor's layout."""

    def layout(self):
        return HOSTED_LAYOUT

    def area(self, bounds):
        return self.layout().bounds(bounds) if isinstance(bounds, Part) else bounds

    def capture(self):
        return self.rig.desktop.capture_window(self.window)

    def capture_editor(self):
        layout = self.layout()
        return self.rig.desktop.capture(self.origin[0], self.origin[1], layout.width, layout.height)

    def capture_area(self, bounds):
        x, y, w, h = self.area(bounds)
        return self.rig.desktop.capture(self.origin[0] + x, self.origin[1] + y, w, h)

    def screen_point(self, bounds):
        x, y, w, h = self.area(bounds)
        return self.origin[0] + x + w // 2, self.origin[1] + y + h // 2


class App(EditorOnScreen):
    """One run of the LumMIDI binary inside a Rig."""

    def __init__(self, rig, binary, name="app"):
        self.rig, self.name = rig, name
        env = rig.base_env()
        # No zenity or kdialog on the path: JUCE then uses its own file dialog, the same one
        # on every machine.
        env["PATH"] = rig.nobin
        # The app is an AddressSanitizer/UBSan build: any error, leaks at exit included, ends
        # it with a report in its log and a non-zero exit code, which the close checks catch.
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:exitcode=23"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        # All but one leak: JACK keeps its metadata in one Berkeley DB per user (/dev/shm/jack_db-UID)
        # that every JACK server removes as it exits, and a JACK client that opens it at that
        # moment (the app looking for a server) fails and leaks inside Berkeley DB. Any test on
        # the machine that ends a server can cause it; LumMIDI's own leaks still count.
        env["LSAN_OPTIONS"] = f"suppressions={rig.lsan_suppressions()}"
        # Where the editor's components are, written by the app after every change of them.
        self.layout_path = os.path.join(rig.root, f"{name}-layout.json")
        env["LUM_LAYOUT_REPORT"] = self.layout_path
        self.process = rig.spawn(name, [binary], env)
        self.window = None
        self.origin = None  # editor's top-left corner on the screen

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def log(self):
        return self.rig.read_log(self.name)

    def reported_layout(self):
        """The last layout the app wrote, or None before it wrote one with an editor."""
        try:
            with open(self.layout_path) as f:
                report = json.load(f)
        except (OSError, ValueError):
            return None
        return Layout(report) if report.get("editor") else None

    def dialog_texts(self, title):
        """Every text the app reports in its dialog with this title, or None while it reports no
        such dialog."""
        try:
            with open(self.layout_path) as f:
                report = json.load(f)
        except (OSError, ValueError):
            return None
        for dialog in report.get("dialogs", []):
            if dialog.get("title") == title:
                return dialog.get("texts", [])
        return None

    def layout(self):
        found = self.reported_layout()
        if found is None:
            raise HarnessError(f"the app wrote no layout report to {self.layout_path}")
        return found

    def wait_layout(self, what, predicate, timeout=5.0):
        """Waits until the reported layout satisfies predicate(layout) and returns it."""
        def check():
            layout = self.reported_layout()
            return layout if layout is not None and predicate(layout) else None

        return wait_nudging(self.rig, what, check, timeout)

    def wait_for_window(self, timeout=30):
        desk = self.rig.desktop

        def window():
            if not self.alive():
                raise HarnessError(f"the app exited with {self.process.returncode}:\n{self.log()}")
            for w in desk.viewable_windows():
                if desk.title(w) == "LumMIDI" and desk.window_pid(w) == self.pid:
                    return w
            return None

        self.window = wait_for("the LumMIDI window", window, timeout)
        wait_for("the app's layout report", self.reported_layout, timeout)
        self.measure()
        return self.window

    def measure(self):
        """Finds the editor inside the wrapper's window. The window is the editor plus the
        wrapper's frame: equal borders left, right and bottom, the title bar (and the
        input-muted notice when shown) on top."""
        layout = self.layout()
        x, y, w, h = self.rig.desktop.geometry(self.window)
        border = (w - layout.width) // 2
        if w - layout.width < 0 or (w - layout.width) % 2 or h < layout.height + 2 * border:
            raise HarnessError(f"unexpected window size {w} x {h} for a {layout.width} x {layout.height} editor")
        self.frame = (border, h - layout.height - border)
        self.origin = (x + border, y + h - layout.height - border)
        return self.origin

    def geometry(self):
        return self.rig.desktop.geometry(self.window)

    def request_close(self):
        self.rig.desktop.request_close(self.window)

    def wait_exit(self, timeout=30):
        try:
            wait_nudging(self.rig, "the app to exit", lambda: not self.alive(), timeout)
            return self.process.wait(5)
        except (HarnessError, subprocess.TimeoutExpired):
            self.rig.screenshot(self.rig.desktop.capture(0, 0, 1600, 1200), f"failed-{self.name}-did-not-exit")
            raise HarnessError(f"the app did not exit within {timeout} s{self.stacks()}")

    def stacks(self):
        """The threads' stacks of a stuck app, when gdb happens to be installed."""
        if shutil.which("gdb") is None:
            return ""
        r = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt 20"],
                           capture_output=True, text=True, timeout=120)
        return "\n" + "\n".join(line for line in r.stdout.splitlines() if line.startswith(("#", "Thread")))


# ---------------------------------------------------------------------------------------------
# Input


def xdotool(rig, *args):
    r = subprocess.run(["xdotool", *map(str, args)], env=rig.base_env(), capture_output=True, text=True, timeout=20)
    if r.returncode != 0:
        raise HarnessError(f"xdotool {' '.join(map(str, args))} failed: {r.stderr}")


# The waits of the drivers that are time, not a condition:
# - the hand's own timing: a pointer that comes to rest before it presses, and a press as long
#   as a person's;
POINTER_REST_S = 0.05
PRESS_S = 0.08
# - jack-play's last periods still pass through the server and the listening client's analysis
#   after it exits: the sung melody's end, before Stop or the end of a recording;
MELODY_TAIL_S = 0.5
# - a check that something does not happen (a message, an exit, a recording by itself): the time
#   it has had to happen.
NOTHING_HAPPENS_S = 1.5


def move_to(rig, x, y):
    xdotool(rig, "mousemove", x, y)
    time.sleep(POINTER_REST_S)


def press(rig, x, y):
    """A left-button click: move, press, a human-length pause, release."""
    move_to(rig, x, y)
    xdotool(rig, "mousedown", 1)
    time.sleep(PRESS_S)
    xdotool(rig, "mouseup", 1)


def nudge(rig):
    """Moves the pointer by a pixel and back. JUCE reads X events when the X connection becomes
    readable; an event that Xlib already queued while JUCE talked to the server (our close
    request, say) waits until the next one arrives, which on a desktop is the next mouse move."""
    xdotool(rig, "mousemove_relative", "--", 1, 0)
    xdotool(rig, "mousemove_relative", "--", -1, 0)


def wait_nudging(rig, what, predicate, timeout):
    """wait_for that nudges the pointer between looks, as a person's hand does anyway."""
    def check():
        result = predicate()
        if result:
            return result
        nudge(rig)
        return predicate()

    return wait_for(what, check, timeout, interval=0.3)


def type_text(rig, text):
    xdotool(rig, "type", "--delay", 15, text)


def key(rig, *names):
    xdotool(rig, "key", *names)
