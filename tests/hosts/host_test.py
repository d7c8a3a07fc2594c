"""The LV2 and VST3 plug-ins in real hosts, headless.

Cases (one per CTest test):
  lv2-metadata  lv2_validate on the bundle's Turtle files (no errors, no warnings), lv2ls/lv2info
                on what hosts see (class, maker's website and e-mail), named presets ("Default"
                among them), and every parameter's range, default, value type and choice labels
                in dsp.ttl against the processor's own
  jalv          jalv runs the LV2 on a private JACK server; a sung-like melody goes in through
                jack-play, jack_midi_dump records the plug-in's MIDI output, and the notes are
                those that lummidi-render --events finds in the same audio
  ardour        Ardour 7's headless session tool (ardour7-lua) on the same JACK server: four
                audio tracks, two with the VST3 and two with the LV2, each fed a melody of its
                own; every track's MIDI output carries its own melody's notes. Then the session
                is closed, a recorded take is put into two of the plug-ins through the session's
                saved state, the session is reopened on the dummy back end and saved again, and
                the takes come back out of the state the plug-ins gave Ardour
  jalv-editor   jalv.gtk3 under Xvfb shows the editor inside its window; Record, the melody,
                Stop and Drag MIDI are pressed in it, the screenshot is kept, and the editor
                follows the window when it is made larger
  jalv-controls jalv.gtk3's generic controls get every parameter's true value from the plug-in:
                the defaults, a loaded state's values, and values jalv set (one beyond the range
                comes back as the value the plug-in took)
  ardour-controls
                Ardour's property controls show switches as toggles and choices in whole steps;
                every parameter set through them is the processor's, as the plug-in's state
                saved with the session shows, and after Ardour loads the preset "Default" every
                parameter is at its default
(lum-lv2-instance, a CTest case of its own, runs the LV2 through lilv for what no host does on
demand: patch:Get, reports block by block in each parameter's value type, the preset "Default",
deactivation in the middle of a note.)

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import argparse
import base64
import csv
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import apprig  # noqa: E402
import melody  # noqa: E402
from apprig import HarnessError, wait_for  # noqa: E402
from midi_file import read_midi_file  # noqa: E402

LV2_URI = "https://orbelle.co/plugins/lummidi"
RATE = 48000
JACK_PERIOD = 1024
ANALYSIS_CHUNK = 2048
ONSET_SLACK = JACK_PERIOD + ANALYSIS_CHUNK

# Two melodies, so that two instances in one host can be told apart: melody.NOTES and one of
# other pitches and onsets. (MIDI note, onset in seconds, duration in seconds.)
MELODY_A = list(melody.NOTES)
MELODY_B = [(69, 0.40, 0.45), (67, 1.05, 0.50), (72, 1.75, 0.55), (71, 2.45, 0.40), (74, 3.05, 0.60)]


def write_melody(path, notes, length=melody.LENGTH, seed=20240521):
    """melody.write_wav for any list of notes: the same voice, breath noise and level."""
    return melody.write_wav(path, RATE, notes=notes, length=length, seed=seed)


# ---------------------------------------------------------------------------------------------
# Notes: what lummidi-render finds, what a host's MIDI output carried


def note_ons(events):
    """(position, pitch) of every note-on (status 0x9n with a velocity) in order."""
    return [(pos, data1) for pos, status, data1, data2 in events if status & 0xF0 == 0x90 and data2 > 0]


def render_events(args, wav, workdir):
    listing = os.path.join(workdir, os.path.basename(wav) + ".events.csv")
    out = os.path.join(workdir, os.path.basename(wav) + ".mid")
    r = subprocess.run([args.render, wav, "-o", out, f"--events={listing}", "--quiet"],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise HarnessError(f"lummidi-render failed ({r.returncode}): {r.stderr}")
    with open(listing) as f:
        rows = list(csv.DictReader(f))
    return [(int(row["sample"]), int(row["status"], 16), int(row["data1"]), int(row["data2"])) for row in rows]


_DUMP_LINE = re.compile(r"^\s*(\d+):((?:\s[0-9a-fA-F]{2})+)(\s|$)")


def read_midi_dump(path):
    """jack_midi_dump -a lines, 'FRAME: 90 3e 64 note on ...', as (frame, status, data1, data2)."""
    events = []
    with open(path, errors="replace") as f:
        for line in f:
            m = _DUMP_LINE.match(line)
            if not m:
                continue
            data = [int(b, 16) for b in m.group(2).split()] + [0, 0]
            events.append((int(m.group(1)), data[0], data[1], data[2]))
    return events


def compare_notes(what, expected, got):
    """Same pitches in the same order; onsets, counted from each list's first note, within one
    JACK period plus one analysis chunk."""
    want_pitches = [p for _, p in expected]
    got_pitches = [p for _, p in got]
    if not want_pitches:
        raise HarnessError(f"{what}: lummidi-render found no notes in the melody")
    if got_pitches != want_pitches:
        raise HarnessError(f"{what}: the host's MIDI output has the notes {got_pitches}, "
                           f"lummidi-render found {want_pitches}")
    e0, g0 = expected[0][0], got[0][0]
    worst = 0
    for (e, _), (g, _) in zip(expected, got):
        off = abs((g - g0) - (e - e0))
        worst = max(worst, off)
        if off > ONSET_SLACK:
            raise HarnessError(f"{what}: an onset is {off} samples away from lummidi-render's "
                               f"(allowed {ONSET_SLACK}): host {[g - g0 for g, _ in got]}, "
                               f"render {[e - e0 for e, _ in expected]}")
    print(f"{what}: {len(got_pitches)} notes {got_pitches}, onsets within {worst} samples")


# ---------------------------------------------------------------------------------------------
# Plug-in files


def vst3_bundle(path):
    """The .vst3 folder that holds the built shared object."""
    p = os.path.abspath(path)
    while not p.endswith(".vst3"):
        parent = os.path.dirname(p)
        if parent == p:
            raise HarnessError(f"{path} is not inside a .vst3 bundle")
        p = parent
    return p


def plugin_env(rig, args):
    env = rig.base_env()
    env["LV2_PATH"] = os.path.dirname(os.path.abspath(args.lv2)) + ":/usr/lib/lv2"
    env["VST3_PATH"] = os.path.dirname(vst3_bundle(args.vst3))
    env["XDG_CACHE_HOME"] = os.path.join(rig.home, ".cache")
    env["XDG_CONFIG_HOME"] = os.path.join(rig.home, ".config")
    return env


def run_checked(argv, env, timeout, what):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise HarnessError(f"{what} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout + r.stderr


def take_notes(args, state_path):
    out = run_checked([args.state_tool, "take", state_path], None, 30, "lum-host-state take")
    return [(int(row["pitch"]), float(row["start_beats"]), float(row["length_beats"]))
            for row in csv.DictReader(io.StringIO(out))]


def parameter_table(args, state_path=None):
    """The processor's parameters in the host's order, each a dict of id, name, minimum,
    maximum, default, value (after loading state_path, if given), choices (a list, empty but
    for choice parameters) and kind ("switch", "choice" or "number"), as lum-host-state reads
    them from the processor itself."""
    out = run_checked([args.state_tool, "parameters"] + ([state_path] if state_path else []), None, 30,
                      "lum-host-state parameters")
    table = []
    for row in csv.DictReader(io.StringIO(out)):
        entry = {k: float(row[k]) for k in ("minimum", "maximum", "default", "value")}
        entry.update(id=row["id"], name=row["name"], choices=row["choices"].split("|") if row["choices"] else [],
                     kind=row["kind"])
        table.append(entry)
    if not table:
        raise HarnessError("lum-host-state lists no parameters")
    return table


def record_take(args, wav, state_path):
    run_checked([args.state_tool, "record", wav, state_path], None, 60, "lum-host-state record")
    return take_notes(args, state_path)


# ---------------------------------------------------------------------------------------------
# JACK helpers


class MidiDump:
    """jack_midi_dump under a client name of its own, connected to one MIDI output port."""

    def __init__(self, rig, name, source_port):
        self.rig, self.name = rig, name
        self.path = rig.log_path(name)
        # Line-buffered, so that what it dumped can be read while it runs.
        self.process = rig.spawn(name, ["stdbuf", "-oL", "jack_midi_dump", "-a", name], rig.base_env())
        wait_for(f"{name}:input", lambda: f"{name}:input" in rig.jack_ports(), 10)
        run_checked(["jack_connect", source_port, f"{name}:input"], rig.base_env(), 10, "jack_connect")

    def wait_notes_ended(self, note_ons, timeout):
        """Waits until the monitor has dumped `note_ons` note-ons and a note-off for each, and
        nothing more since its last look; at most `timeout` seconds, after which the comparison
        that follows names what is missing."""
        last = [None]

        def ended():
            events = read_midi_dump(self.path)
            quiet, last[0] = events == last[0], events
            ons = [p for _, status, p, velocity in events if status & 0xF0 == 0x90 and velocity > 0]
            offs = [p for _, status, p, velocity in events
                    if status & 0xF0 == 0x80 or (status & 0xF0 == 0x90 and velocity == 0)]
            return quiet and len(ons) >= note_ons and all(offs.count(p) >= ons.count(p) for p in set(ons))

        wait_for(f"{self.name} to dump the last note-off", ended, timeout, 0.1, optional=True)

    def stop(self):
        """Ends the monitor by its pid with SIGINT, on which it closes its JACK client; a client
        that just dies makes the server's own shutdown wait for it."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.rig.end(self.process)

    def events(self):
        self.stop()
        return read_midi_dump(self.path)


# How long the last note-off of a melody may take to come out after the melody ends.
NOTE_OFF_TIMEOUT_S = 5.0


def find_port(rig, pattern, timeout=15):
    rx = re.compile(pattern)

    def lookup():
        return next((p for p in rig.jack_ports() if rx.fullmatch(p)), None)

    return wait_for(f"a JACK port matching {pattern}", lookup, timeout)


def play(rig, wav, port_pattern, name="jack-play"):
    env = rig.base_env()
    env["JACK_PLAY_CONNECT_TO"] = port_pattern
    return rig.spawn(name, ["jack-play", wav], env)


def wait_played(rig, processes, timeout=30):
    for p in processes:
        try:
            p.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("jack-play did not finish")
        if p.returncode != 0:
            raise HarnessError(f"jack-play failed ({p.returncode})")


# ---------------------------------------------------------------------------------------------
# Cases


def lv2_validate_findings(report):
    """lv2_validate's findings, each as one line: the message and the subject, property and
    object it names (the indented lines under it)."""
    findings = []
    for line in report.splitlines():
        if re.match(r"^(error|warning): ", line):
            findings.append(line.strip())
        elif findings and line.startswith(" ") and line.strip():
            findings[-1] += " | " + line.strip()
    return findings


_NT_LINE = re.compile(r'^(\S+) <([^>]+)> (<[^>]+>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]+>|@\S+)?) \.$')
LV2 = "http://lv2plug.in/ns/lv2core#"
RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
RDFS_RANGE = "http://www.w3.org/2000/01/rdf-schema#range"
# A parameter's value type by its kind: what tells hosts a switch from a number, and that a choice
# goes in whole steps.
ATOM_TYPES = {"switch": "http://lv2plug.in/ns/ext/atom#Bool", "choice": "http://lv2plug.in/ns/ext/atom#Int",
              "number": "http://lv2plug.in/ns/ext/atom#Float"}


def read_turtle(path, env):
    """The triples of a Turtle file as {subject: {predicate: [object, ...]}}, through sordi's
    N-Triples; a literal object is its text, an IRI or blank node its name."""
    graph = {}
    for line in run_checked(["sordi", "-o", "ntriples", path], env, 30, "sordi").splitlines():
        m = _NT_LINE.match(line.strip())
        if not m:
            continue
        s, p, o = m.group(1).strip("<>"), m.group(2), m.group(3)
        o = o[1:o.rindex('"')] if o.startswith('"') else o.strip("<>")
        graph.setdefault(s, {}).setdefault(p, []).append(o)
    return graph


def check_parameter_metadata(args, bundle, env):
    """Every parameter of the processor in dsp.ttl with its range, default and value type (no
    port properties, which are a port's), and the scale points of each choice on the values the
    processor reads, labelled with its own names."""
    graph = read_turtle(os.path.join(bundle, "dsp.ttl"), env)
    for p in parameter_table(args):
        node = graph.get(f"{LV2_URI}:{p['id']}")
        if node is None:
            raise HarnessError(f"dsp.ttl has no parameter {p['id']}")
        declared = {k: float(node[LV2 + k][0]) for k in ("minimum", "maximum", "default")}
        if declared != {k: p[k] for k in declared}:
            raise HarnessError(f"dsp.ttl declares {p['id']} as {declared}, the processor as {p}")
        if node.get(RDFS_RANGE) != [ATOM_TYPES[p["kind"]]] or LV2 + "portProperty" in node:
            raise HarnessError(f"dsp.ttl declares the {p['kind']} {p['id']} with the range {node.get(RDFS_RANGE)} "
                               f"and the port properties {node.get(LV2 + 'portProperty')}")
        points = {graph[b][RDFS_LABEL][0]: float(graph[b][RDF_VALUE][0]) for b in node.get(LV2 + "scalePoint", [])}
        if any(not p["minimum"] <= v <= p["maximum"] for v in points.values()):
            raise HarnessError(f"dsp.ttl has scale points of {p['id']} outside its range: {points}")
        want = {name: p["minimum"] + i for i, name in enumerate(p["choices"])}
        if p["choices"] and points != want:
            raise HarnessError(f"dsp.ttl's scale points of {p['id']} are {points}, the processor reads {want}")
    print("dsp.ttl declares every parameter with the processor's range, default and value type (switches "
          "atom:Bool, choices atom:Int); choices' labels sit on the values the processor reads")


def case_lv2_metadata(args, rig):
    bundle = os.path.abspath(args.lv2)
    ttl = sorted(os.path.join(bundle, f) for f in os.listdir(bundle) if f.endswith(".ttl"))
    env = plugin_env(rig, args)
    r = subprocess.run(["lv2_validate"] + ttl, env=env, capture_output=True, text=True, timeout=60)
    report = r.stdout + r.stderr
    with open(os.path.join(args.artefacts, "lv2_validate.txt"), "w") as f:
        f.write(report)
    findings = lv2_validate_findings(report)
    if findings or r.returncode != 0 or not re.search(r"^Found 0 errors", report, re.M):
        raise HarnessError(f"lv2_validate ({r.returncode}) finds {len(findings)} errors and warnings in the bundle:\n"
                           + "\n".join(findings or [report]))
    print("lv2_validate: no errors, no warnings")

    listed = run_checked(["lv2ls"], env, 30, "lv2ls").split()
    if LV2_URI not in listed:
        raise HarnessError(f"lv2ls does not list {LV2_URI}: {listed}")
    info = run_checked(["lv2info", LV2_URI], env, 30, "lv2info")
    for want in (r"Name:\s+LumMIDI$", r"Class:\s+Converter Plugin$", r"Author:\s+Orbelle Co$",
                 r"Author Email:\s+mailto:plugins@orbelle\.co$", r"Author Homepage:\s+https://orbelle\.co$",
                 r"Symbol:\s+audio_in_1$", r"Symbol:\s+audio_out_1$"):
        if not re.search(want, info, re.M):
            raise HarnessError(f"lv2info does not show {want!r}:\n{info}")
    print(f"lv2ls lists {LV2_URI}; lv2info shows its name, class, maker with website and e-mail, and ports")

    presets = read_turtle(os.path.join(bundle, "manifest.ttl"), env)
    labels = [node.get(RDFS_LABEL, [""])[0] for node in presets.values()
              if "http://lv2plug.in/ns/ext/presets#Preset" in node.get("http://www.w3.org/1999/02/22-rdf-syntax-ns#type", [])]
    if "Default" not in labels or not all(labels):
        raise HarnessError(f"the bundle's presets have the labels {labels}")
    check_parameter_metadata(args, bundle, env)


def start_jalv(rig, args, client, extra=(), program="jalv", name="jalv", env=None):
    env = plugin_env(rig, args) if env is None else env
    log = open(rig.log_path(name), "ab")
    # jalv reads commands from its standard input and quits when it closes: a pipe that this
    # process holds open, closed to end it.
    p = subprocess.Popen([program, "-x", "-n", client, *extra, LV2_URI], env=env, stdin=subprocess.PIPE,
                         stdout=log, stderr=subprocess.STDOUT, preexec_fn=apprig._die_with_parent)
    log.close()
    rig.processes.append((name, p))
    return p


def stop_jalv(rig, p, name="jalv"):
    p.stdin.close()
    try:
        p.wait(15)
    except subprocess.TimeoutExpired:
        rig.end(p)
        raise HarnessError(f"{name} did not quit when its input closed:\n{rig.read_log(name)}")
    if p.returncode != 0:
        raise HarnessError(f"{name} exited with {p.returncode}:\n{rig.read_log(name)}")


_STARTED = time.monotonic()


def step(what):
    """One line per stage with the time since the start, for whoever reads a slow run."""
    print(f"[{time.monotonic() - _STARTED:6.1f} s] {what}", flush=True)


def case_jalv(args, rig):
    wav = write_melody(os.path.join(rig.root, "melody-a.wav"), MELODY_A)
    expected = note_ons(render_events(args, wav, rig.root))
    step("melody written and rendered")
    rig.start_jack()
    step("JACK started")
    jalv = start_jalv(rig, args, "lummidi")
    # jalv names its JACK ports after the plug-in's port symbols: the MIDI output is "out".
    midi_port = find_port(rig, r"lummidi:out", 20)
    find_port(rig, r"lummidi:audio_in_1")
    dump = MidiDump(rig, "midi-monitor", midi_port)
    step("jalv runs the plug-in, its MIDI output is recorded")
    wait_played(rig, [play(rig, wav, "lummidi:audio_in_%d")])
    dump.wait_notes_ended(len(expected), NOTE_OFF_TIMEOUT_S)
    step("melody played")
    stop_jalv(rig, jalv)
    step("jalv quit")
    compare_notes("jalv (LV2)", expected, note_ons(dump.events()))


class HostedEditor(apprig.EditorOnScreen):
    """The editor inside a host's window, with what app_test's mouse helpers need of an App."""

    def __init__(self, rig, window):
        self.rig, self.window = rig, window
        x, y, w, h = rig.desktop.geometry(window)
        if w < apprig.EDITOR_WIDTH or h < apprig.EDITOR_HEIGHT:
            raise HarnessError(f"the host's window ({w} x {h}) cannot hold the {apprig.EDITOR_WIDTH} x "
                               f"{apprig.EDITOR_HEIGHT} editor")
        # jalv puts its menu bar above the plug-in's window and centres nothing: the editor
        # fills the bottom of the window.
        self.origin = (x + (w - apprig.EDITOR_WIDTH) // 2, y + h - apprig.EDITOR_HEIGHT)


def case_jalv_editor(args, rig):
    import app_test  # the standalone app's window helpers: buttons, clicks, the drag file

    wav = write_melody(os.path.join(rig.root, "melody-a.wav"), MELODY_A)
    expected = [p for _, p in note_ons(render_events(args, wav, rig.root))]
    rig.start_xvfb()
    rig.start_jack()
    jalv = start_jalv(rig, args, "lummidi-ui", program="jalv.gtk3", name="jalv.gtk3")
    step("jalv.gtk3 started")

    def window():
        if jalv.poll() is not None:
            raise HarnessError(f"jalv.gtk3 exited with {jalv.returncode}")
        for w in rig.desktop.viewable_windows():
            g = w.get_geometry()
            if rig.desktop.window_pid(w) == jalv.pid and g.width >= apprig.EDITOR_WIDTH:
                return w
        return None

    editor = HostedEditor(rig, wait_for("jalv.gtk3's window with the editor", window, 30))
    if not app_test.wait_painted(editor, "the editor's first paint", optional=True):
        rig.screenshot(editor.capture(), "jalv-editor-failed-blank")
        raise HarnessError("the host's window shows no editor")
    record_idle = editor.capture_area(app_test.face(apprig.RECORD))
    rig.screenshot(editor.capture(), "jalv-editor-empty")
    step("the editor shows in jalv.gtk3's window")

    app_test.click(editor, apprig.RECORD)
    app_test.wait_changed(editor, app_test.face(apprig.RECORD), record_idle, "the Record button to turn into Stop")
    wait_played(rig, [play(rig, wav, "lummidi-ui:audio_in_%d")])
    time.sleep(apprig.MELODY_TAIL_S)
    app_test.click(editor, apprig.RECORD)
    app_test.wait_same(editor, app_test.face(apprig.RECORD), record_idle, "the button to read Record again")
    shot = rig.screenshot(editor.capture(), "jalv-editor-take")
    step("a take recorded with the editor's Record button")
    print(f"screenshot of the editor in jalv.gtk3: {shot}")

    drag = app_test.press_drag(editor, rig.drag_files())
    if drag is None:
        raise HarnessError("Drag MIDI in the host's window wrote no drag file")
    got = [n.note for n in read_midi_file(drag)["notes"]]
    if got != expected:
        raise HarnessError(f"the drag file holds {got}, lummidi-render found {expected}")
    print(f"jalv.gtk3: the editor recorded {len(got)} notes {got}; Drag MIDI wrote {os.path.basename(drag)}")

    # The host's window made larger, inside the editor's limits (720 x 500 to 1600 x 1100): the
    # editor's own window, the innermost one, follows it.
    apprig.xdotool(rig, "windowsize", editor.window.id, 1200, 850)

    def innermost_size():
        w = editor.window
        while w.query_tree().children:
            w = w.query_tree().children[-1]
        g = w.get_geometry()
        return (g.width, g.height) == (1200, 850)

    try:
        apprig.wait_nudging(rig, "the editor to follow the window to 1200 x 850", innermost_size, 5)
    finally:
        rig.screenshot(editor.capture(), "jalv-editor-resized")
    step("the editor follows the host's window to 1200 x 850")

    # Closed as a person closes it: the window manager's close request on jalv's window.
    rig.desktop.request_close(editor.window)
    try:
        apprig.wait_nudging(rig, "jalv.gtk3 to quit", lambda: jalv.poll() is not None, 15)
    except HarnessError:
        rig.end(jalv)
        raise HarnessError("jalv.gtk3 did not quit when its window was closed")
    if jalv.returncode != 0:
        raise HarnessError(f"jalv.gtk3 exited with {jalv.returncode} after its window was closed")
    step("jalv.gtk3 closed")


# Ardour's headless session tool is driven by Lua scripts written here. The first builds the
# session on JACK and waits, with the engine running, until the test has played the melodies.
ARDOUR_CLIENT = "lumardour"
ARDOUR_TRACKS = [("vst3-a", "VST3", MELODY_A), ("vst3-b", "VST3", MELODY_B),
                 ("lv2-a", "LV2", MELODY_A), ("lv2-b", "LV2", MELODY_B)]

ARDOUR_BUILD = """
assert(AudioEngine:set_backend("JACK", "{client}", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
-- Ardour's JACK backend talks to the server from several threads; connections made by its
-- auto-connect thread while this script adds the next track make the server drop Ardour now
-- and then. The tests connect what they need themselves, and give each change a moment.
ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
assert(create_session("{session}", "lum", 48000), "no session")
local ids = {{}}
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "LumMIDI" then ids[p.type] = p.unique_id end
end
for _, spec in ipairs({{ {tracks} }}) do
  local kind = ARDOUR.PluginType[spec[2]]
  assert(ids[kind], "Ardour does not know LumMIDI as " .. spec[2])
  local track = Session:new_audio_track(1, 2, nil, 1, spec[1], ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  -- Without strict I/O the track grows a MIDI output for the plug-in's MIDI.
  track:set_strict_io(false)
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, ids[kind], kind, "")
  assert(not plugin:isnil(), "cannot instantiate LumMIDI " .. spec[2])
  assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add LumMIDI " .. spec[2])
  -- The track hears its input without recording.
  track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  -- Time, not a condition: Ardour's backend threads take up the new track's ports, and say
  -- nowhere when they are done.
  ARDOUR.LuaAPI.usleep(200000)
end
Session:save_state("", false, false, false, false, false)
local f = io.open("{ready}", "w"); f:write("ready"); f:close()
while not io.open("{done}", "r") do ARDOUR.LuaAPI.usleep(50000) end
Session:save_state("", false, false, false, false, false)
close_session()
"""

# The second reopens the saved session on the dummy back end, lets the plug-ins run for a
# moment and saves it again: what comes out is what the plug-ins themselves gave Ardour.
ARDOUR_REOPEN = """
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
assert(load_session("{session}", "lum"), "cannot reopen the session")
-- Time: the plug-ins run for half a second.
ARDOUR.LuaAPI.usleep(500000)
Session:save_state("", false, false, false, false, false)
close_session()
"""


def run_lua(rig, env, name, script, timeout):
    path = os.path.join(rig.root, f"{name}.lua")
    with open(path, "w") as f:
        f.write(script)
    return rig.spawn(name, ["ardour7-lua", path], env)


def wait_lua(rig, name, p, timeout):
    try:
        p.wait(timeout)
    except subprocess.TimeoutExpired:
        rig.end(p)
        raise HarnessError(f"{name} did not finish within {timeout} s")
    if p.returncode != 0:
        raise HarnessError(f"{name} exited with {p.returncode}")


def start_ardour_session(rig, args, env, session, attempts=5):
    """Starts a JACK server and Ardour's session on it, with every track's ports in place.

    Ardour 7.3 loses its connection to a non-realtime jackd now and then while it sets up a
    session: the server logs "Unknown request 0" and drops the client, with Ardour's own ACE
    Delay as much as with LumMIDI (one start in three to five on a loaded two-core machine;
    fewer with auto-connection off, see ARDOUR_BUILD). Such a start is recognised by the
    missing ports and made again with a fresh server, a few times at most.

    The server is synchronous: on a loaded machine (two cores, four plug-ins) an asynchronous one
    skipped Ardour's late periods, and with them most of a melody's notes."""
    tracks = ", ".join(f'{{"{name}", "{kind}"}}' for name, kind, _ in ARDOUR_TRACKS)
    wanted = {f"{ARDOUR_CLIENT}:{name}/{port}" for name, _, _ in ARDOUR_TRACKS
              for port in ("audio_in 1", "midi_out 1")}
    for attempt in range(1, attempts + 1):
        rig.start_jack(synchronous=True)
        env = dict(env, JACK_DEFAULT_SERVER=rig.jack_server)
        ready, done = os.path.join(rig.root, f"ready-{attempt}"), os.path.join(rig.root, f"done-{attempt}")
        build = run_lua(rig, env, "ardour-build", ARDOUR_BUILD.format(
            client=ARDOUR_CLIENT, session=session, tracks=tracks, ready=ready, done=done), 60)
        wait_for("Ardour's session", lambda: os.path.exists(ready) or build.poll() is not None, 60)
        if build.poll() is None and wanted <= set(rig.jack_ports()):
            return build, done
        print(f"Ardour's start {attempt} lost its JACK server; starting again", flush=True)
        for name, p in [(n, p) for n, p in rig.processes if n in ("ardour-build", "jackd")]:
            rig.end(p)
            rig.processes.remove((name, p))
        shutil.rmtree(session, ignore_errors=True)
    raise HarnessError(f"Ardour could not run its session on JACK in {attempts} starts")


def scan_vst3(rig, args, env):
    scanner_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
    run_checked(["/usr/lib/ardour7/ardour-vst3-scanner", "-f", vst3_bundle(args.vst3)], scanner_env, 60,
                "ardour-vst3-scanner")


def case_ardour(args, rig):
    workdir = rig.root
    wavs = {"A": write_melody(os.path.join(workdir, "melody-a.wav"), MELODY_A),
            "B": write_melody(os.path.join(workdir, "melody-b.wav"), MELODY_B, seed=7)}
    expected = {k: note_ons(render_events(args, w, workdir)) for k, w in wavs.items()}
    if [p for _, p in expected["A"]] == [p for _, p in expected["B"]]:
        raise HarnessError("the two melodies must have different notes")

    env = plugin_env(rig, args)
    scan_vst3(rig, args, env)
    step("melodies written and rendered, VST3 scanned")
    session = os.path.join(workdir, "session")
    build, done = start_ardour_session(rig, args, env, session)
    step("Ardour's session runs on JACK")

    dumps, players = {}, []
    for name, _, notes in ARDOUR_TRACKS:
        dumps[name] = MidiDump(rig, f"dump-{name}", f"{ARDOUR_CLIENT}:{name}/midi_out 1")
    for name, _, notes in ARDOUR_TRACKS:
        wav = wavs["A"] if notes is MELODY_A else wavs["B"]
        players.append(play(rig, wav, f"{ARDOUR_CLIENT}:{name}/audio_in %d", f"jack-play-{name}"))
    wait_played(rig, players)
    for name, _, notes in ARDOUR_TRACKS:
        dumps[name].wait_notes_ended(len(expected["A" if notes is MELODY_A else "B"]), NOTE_OFF_TIMEOUT_S)
    step("melodies played")
    with open(done, "w") as f:
        f.write("done")
    wait_lua(rig, "ardour-build", build, 60)
    step("Ardour saved and closed the session")

    for name, kind, notes in ARDOUR_TRACKS:
        melody_name = "A" if notes is MELODY_A else "B"
        compare_notes(f"Ardour {kind} on track {name} (melody {melody_name})", expected[melody_name],
                      note_ons(dumps[name].events()))

    check_session_takes(args, rig, env, session, wavs)


# ---------------------------------------------------------------------------------------------
# The plug-ins' state inside an Ardour session
#
# VST3: the <vst3><chunk> of the track's processor, base64 of a VST3 preset: "VST3", a version,
# the class id, the offset of the chunk list, the data, and the list ("List", a count, then an
# id, offset and size per chunk); the component's chunk ("Comp") is what JUCE's wrapper got
# from the plug-in, our state block followed by JUCE's own bypass record.
# LV2: state.ttl in plugins/<processor id>/<state-dir>, whose StateString property is the
# state block in JUCE's base64.

JUCE_PRIVATE_TAIL = b"JUCEPrivateData"


def session_file(session, snapshot="lum"):
    return os.path.join(session, f"{snapshot}.ardour")


def plugin_node(tree, track):
    for route in tree.getroot().iter("Route"):
        if route.get("name") == track:
            for processor in route.iter("Processor"):
                if processor.get("type") in ("vst3", "lv2") and processor.get("name") == "LumMIDI":
                    return processor
    raise HarnessError(f"the session has no LumMIDI on track {track}")


def read_vst3_preset(data):
    if data[:4] != b"VST3":
        raise HarnessError("the VST3 chunk is not a VST3 preset")
    class_id = data[8:40]
    (list_at,) = struct.unpack_from("<q", data, 40)
    if data[list_at:list_at + 4] != b"List":
        raise HarnessError("the VST3 preset has no chunk list")
    (count,) = struct.unpack_from("<i", data, list_at + 4)
    chunks = {}
    for i in range(count):
        at = list_at + 8 + i * 20
        kind = data[at:at + 4]
        offset, size = struct.unpack_from("<qq", data, at + 4)
        chunks[kind] = data[offset:offset + size]
    return class_id, chunks


def write_vst3_preset(class_id, chunks):
    body = b""
    entries = []
    offset = 48
    for kind, payload in chunks.items():
        entries.append((kind, offset, len(payload)))
        body += payload
        offset += len(payload)
    listing = b"List" + struct.pack("<i", len(entries))
    for kind, at, size in entries:
        listing += kind + struct.pack("<qq", at, size)
    return b"VST3" + struct.pack("<i", 1) + class_id + struct.pack("<q", offset) + body + listing


def without_juce_tail(component):
    """The plug-in's own state block: JUCE's VST3 wrapper appends eight zero bytes, its bypass
    record, the record's size and a marker."""
    if not component.endswith(JUCE_PRIVATE_TAIL):
        return component
    (size,) = struct.unpack_from("<q", component, len(component) - len(JUCE_PRIVATE_TAIL) - 8)
    return component[:len(component) - len(JUCE_PRIVATE_TAIL) - 8 - size - 8]


def lv2_state_ttl(session, processor):
    lv2 = processor.find("lv2")
    return os.path.join(session, "plugins", processor.get("id"), lv2.get("state-dir"), "state.ttl")


_STATE_STRING = re.compile(r'(<https://orbelle\.co/plugins/lummidi:StateString> ")([^"]*)(")')


def put_state(args, session, track, state_path):
    """Replaces the plug-in's saved state on `track` with the state block in `state_path`."""
    import xml.etree.ElementTree as ET

    tree = ET.parse(session_file(session))
    processor = plugin_node(tree, track)
    with open(state_path, "rb") as f:
        state = f.read()
    if processor.get("type") == "vst3":
        chunk = processor.find("vst3/chunk")
        class_id, chunks = read_vst3_preset(base64.b64decode(chunk.text))
        chunks[b"Comp"] = state
        chunk.text = base64.b64encode(write_vst3_preset(class_id, chunks)).decode()
        tree.write(session_file(session), encoding="UTF-8", xml_declaration=True)
    else:
        text = run_checked([args.state_tool, "to-juce-base64", state_path], None, 30, "lum-host-state")
        ttl = lv2_state_ttl(session, processor)
        with open(ttl) as f:
            turtle = f.read()
        turtle, n = _STATE_STRING.subn(lambda m: m.group(1) + text.strip() + m.group(3), turtle)
        if n != 1:
            raise HarnessError(f"{ttl} has no StateString of LumMIDI")
        with open(ttl, "w") as f:
            f.write(turtle)


def get_state(args, session, track, state_path, snapshot="lum"):
    """Writes the plug-in's saved state on `track` (in the session's `snapshot`) to `state_path`
    as a plain state block."""
    import xml.etree.ElementTree as ET

    processor = plugin_node(ET.parse(session_file(session, snapshot)), track)
    if processor.get("type") == "vst3":
        _, chunks = read_vst3_preset(base64.b64decode(processor.find("vst3/chunk").text))
        with open(state_path, "wb") as f:
            f.write(without_juce_tail(chunks[b"Comp"]))
    else:
        with open(lv2_state_ttl(session, processor)) as f:
            m = _STATE_STRING.search(f.read())
        if not m:
            raise HarnessError(f"the saved LV2 state of {track} has no StateString")
        text_path = state_path + ".txt"
        with open(text_path, "w") as f:
            f.write(m.group(2))
        run_checked([args.state_tool, "from-juce-base64", text_path, state_path], None, 30, "lum-host-state")


def check_session_takes(args, rig, env, session, wavs):
    """Puts a recorded take into one plug-in of each format through the saved session, reopens
    the session and saves it again, and reads the takes out of what the plug-ins gave Ardour."""
    takes = {"vst3-a": os.path.join(rig.root, "take-a.state"), "lv2-b": os.path.join(rig.root, "take-b.state")}
    recorded = {"vst3-a": record_take(args, wavs["A"], takes["vst3-a"]),
                "lv2-b": record_take(args, wavs["B"], takes["lv2-b"])}
    for name, path in takes.items():
        # A tempo outside the parameter's range, as a damaged or foreign session might hold:
        # the plug-in takes the nearest one (240) and saves that, so what Ardour keeps after
        # the reopening is what the plug-in loaded, not the text put in here.
        run_checked([args.state_tool, "set", path, "tempo", "500", path], None, 30, "lum-host-state set")
        put_state(args, session, name, path)

    step("recorded takes put into the saved session")
    reopen = run_lua(rig, env, "ardour-reopen", ARDOUR_REOPEN.format(session=session), 60)
    wait_lua(rig, "ardour-reopen", reopen, 60)
    step("Ardour reopened the session and saved it again")

    for name, kind, _ in ARDOUR_TRACKS:
        state = os.path.join(rig.root, f"{name}.saved.state")
        get_state(args, session, name, state)
        got = take_notes(args, state)
        want = recorded.get(name, [])
        if got != want:
            raise HarnessError(f"after reopening, the take of {name} is {got}, expected {want}")
        tempo = float(run_checked([args.state_tool, "parameter", state, "tempo"], None, 30, "lum-host-state"))
        if name in takes and tempo != 240.0:
            raise HarnessError(f"after reopening, {name} saved the tempo {tempo}: the state put in (500) "
                               f"did not go through the plug-in's load")
        print(f"Ardour {kind} on track {name}: take of {len(got)} notes kept through save, close and reopen")


# ---------------------------------------------------------------------------------------------
# The parameters as hosts see them


def unusual_value(p):
    """A value of the parameter other than its default: a choice's second-to-last entry, the
    other end of a switch or a number's range."""
    if p["choices"]:
        value = p["minimum"] + len(p["choices"]) - 2
        return value if value != p["default"] else p["minimum"] + len(p["choices"]) - 1
    return p["maximum"] if p["default"] != p["maximum"] else p["minimum"]


def unusual_state(args, path):
    """A state block with every parameter away from its default; returns the values the
    processor holds after loading it, by parameter id."""
    run_checked([args.state_tool, "blank", path], None, 30, "lum-host-state blank")
    for p in parameter_table(args):
        run_checked([args.state_tool, "set", path, p["id"], repr(unusual_value(p)), path], None, 30,
                    "lum-host-state set")
    values = {p["id"]: p["value"] for p in parameter_table(args, path)}
    defaults = {p["id"]: p["default"] for p in parameter_table(args)}
    if any(values[k] == defaults[k] for k in values):
        raise HarnessError(f"the state keeps some defaults: {values}")
    return values


def compare_values(what, want, got):
    wrong = {k: (got.get(k), v) for k, v in want.items() if got.get(k) is None or abs(got[k] - v) > 1e-4 * max(1, abs(v))}
    if wrong:
        raise HarnessError(f"{what}: (host, processor) differ for {wrong}")
    print(f"{what}: all {len(want)} parameters as the processor has them")


# jalv's dump writes a number as "120.0"^^xsd:float or "9"^^xsd:int and a switch as true or false.
_JALV_REPORT = re.compile(r'## Plugin => UI \(\d+ bytes\) ##\s*\[\]\s*a patch:Set ;\s*'
                          r'patch:property <' + re.escape(LV2_URI) + r':([^>]+)> ;\s*'
                          r'patch:value (?:"([^"]+)"|(true|false))')


def jalv_reports(log):
    """The values in jalv's dump of its plug-in to UI traffic, by parameter id (the last of each)."""
    return {k: float(number) if number else float(switch == "true") for k, number, switch in _JALV_REPORT.findall(log)}


LATER_ANSWERS_S = 0.5


def jalv_view(rig, args, client, extra, ids):
    """Runs jalv.gtk3 with its generic controls (under the rig's Xvfb) and returns the values the
    plug-in gave them, by parameter id, as jalv's dump of its plug-in to UI traffic shows them.
    jalv's console `controls` cannot serve: jalv 1.6.6 prints a port's value for every control,
    and properties have none, so it shows 0 for them whatever the plug-in says."""
    name = f"jalv-{client}"
    # Line-buffered: jalv's dump goes to a file, which C's stdio would fill only at exit.
    p = rig.spawn(name, ["stdbuf", "-oL", "jalv.gtk3", "-g", "-d", "-x", "--jack-name", client, *extra, LV2_URI],
                  plugin_env(rig, args))

    def reported():
        if p.poll() is not None:
            raise HarnessError(f"jalv.gtk3 exited with {p.returncode}")
        got = jalv_reports(rig.read_log(name))
        return got if set(ids) <= set(got) else None

    try:
        wait_for("jalv to show every parameter", reported, 30)
        # Time: a value the plug-in changes after its first answers (one it took in place of
        # the one set) follows them, and whether more will come nothing says.
        time.sleep(LATER_ANSWERS_S)
        return jalv_reports(rig.read_log(name))
    finally:
        rig.end(p)


def write_jalv_state(args, folder, state_path):
    """A state folder as jalv saves one: the plug-in's state block as its StateString."""
    os.makedirs(folder, exist_ok=True)
    text = run_checked([args.state_tool, "to-juce-base64", state_path], None, 30, "lum-host-state").strip()
    with open(os.path.join(folder, "manifest.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                f"<state.ttl> a pset:Preset ; lv2:appliesTo <{LV2_URI}> ; rdfs:seeAlso <state.ttl> .\n")
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                f"<> a pset:Preset ; lv2:appliesTo <{LV2_URI}> ;\n"
                f'  state:state [ <{LV2_URI}:StateString> "{text}" ] .\n')


def case_jalv_controls(args, rig):
    table = parameter_table(args)
    ids = [p["id"] for p in table]
    rig.start_xvfb()
    rig.start_jack()
    compare_values("jalv, a fresh instance", {p["id"]: p["default"] for p in table},
                   jalv_view(rig, args, "lum-fresh", [], ids))
    step("jalv shows the defaults")

    state = os.path.join(rig.root, "unusual.state")
    want = unusual_state(args, state)
    write_jalv_state(args, os.path.join(rig.root, "jalv-state"), state)
    compare_values("jalv, a state loaded", want,
                   jalv_view(rig, args, "lum-state", ["-l", os.path.join(rig.root, "jalv-state")], ids))
    step("jalv shows a loaded state's values")

    # Set from the host: a key by its label's value, and a tempo beyond the range, which the
    # plug-in takes as its maximum and says so.
    key = next(p for p in table if p["id"] == "key")
    tempo = next(p for p in table if p["id"] == "tempo")
    a_key = key["minimum"] + key["choices"].index("A")
    got = jalv_view(rig, args, "lum-set", ["-c", f"lummidi_key={a_key:g}", "-c", "lummidi_tempo=500"], ids)
    if (got["key"], got["tempo"]) != (a_key, tempo["maximum"]):
        raise HarnessError(f"jalv set key {a_key:g} and tempo 500, the plug-in reads {got['key']:g} and "
                           f"{got['tempo']:g}")
    print(f"jalv sets key {a_key:g} (A) and tempo 500; the plug-in reads back {got['key']:g} and {got['tempo']:g}")


# Ardour's property controls (Lua), one per parameter, found by their labels. Ardour 7.3 keeps
# its own value for each (0 until it sets one, not saved with the session) and passes on no
# value the plug-in reports, so what is checked is the way in: each value Ardour sets is the
# processor's, as its saved state shows. Each control is what its kind wants: a switch a toggle,
# a choice in whole steps, a number neither. (Ardour 7.3 reads a property's label, range, default,
# units and value type only: a choice's scale points are not among them, so it shows numbers.)
# Then Ardour loads the bundle's preset "Default" and saves a snapshot of its own, in which every
# value is the parameter's default.
ARDOUR_SET_PROPERTIES = """
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
assert(create_session("{session}", "lum", 48000), "no session")
local id
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "LumMIDI" and p.type == ARDOUR.PluginType.LV2 then id = p.unique_id end
end
assert(id, "Ardour does not know LumMIDI as LV2")
local track = Session:new_audio_track(1, 2, nil, 1, "lv2", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType.LV2, "")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add LumMIDI")
local wanted = {{ {values} }}
local kinds = {{ {kinds} }}
-- The property controls' type follows PluginAutomation in Ardour's AutomationType, which Lua
-- does not name; their ids are the properties' URIDs.
local automatable, set = plugin:to_automatable(), 0
for urid = 1, 4096 do
  local c = automatable:automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation + 1, 0, urid), false)
  if not c:isnil() and wanted[c:desc().label] then
    local d, kind = c:desc(), kinds[c:desc().label]
    assert(d.toggled == (kind == "switch"), d.label .. ": toggle " .. tostring(d.toggled) .. " for a " .. kind)
    assert(d.integer_step == (kind == "choice"), d.label .. ": whole steps " .. tostring(d.integer_step) .. " for a " .. kind)
    c:set_value(wanted[c:desc().label], PBD.GroupControlDisposition.NoGroup)
    assert(c:get_value() == wanted[c:desc().label], "Ardour does not keep " .. c:desc().label)
    set = set + 1
  end
end
assert(set == {count}, "Ardour set " .. set .. " of {count} properties")
-- Time: the values reach the plug-in in its next periods, which Ardour does not report.
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("", false, false, false, false, false)
local lv2 = plugin:to_insert():plugin(0)
local preset = lv2:preset_by_label("Default")
assert(preset and preset.valid, "Ardour does not list the preset Default")
assert(lv2:load_preset(preset), "Ardour cannot load the preset Default")
-- Time, as above: the preset's values reach the plug-in in its next periods.
ARDOUR.LuaAPI.usleep(300000)
Session:save_state("default", false, false, false, false, false)
close_session()
"""


def case_ardour_controls(args, rig):
    table = parameter_table(args)
    state = os.path.join(rig.root, "unusual.state")
    want = unusual_state(args, state)
    values = ", ".join(f'["{p["name"]}"] = {want[p["id"]]!r}' for p in table)
    kinds = ", ".join(f'["{p["name"]}"] = "{p["kind"]}"' for p in table)
    session = os.path.join(rig.root, "session")
    lua = run_lua(rig, plugin_env(rig, args), "ardour-set",
                  ARDOUR_SET_PROPERTIES.format(session=session, values=values, kinds=kinds, count=len(table)), 60)
    wait_lua(rig, "ardour-set", lua, 60)
    step("Ardour shows switches as toggles and choices in whole steps, set every property and saved the session")
    saved = os.path.join(rig.root, "saved.state")
    get_state(args, session, "lv2", saved)
    compare_values("Ardour's values in the plug-in's saved state", want,
                   {p["id"]: p["value"] for p in parameter_table(args, saved)})
    get_state(args, session, "lv2", saved, snapshot="default")
    compare_values("after Ardour loaded the preset Default, the plug-in's saved state",
                   {p["id"]: p["default"] for p in table}, {p["id"]: p["value"] for p in parameter_table(args, saved)})


CASES = {
    "lv2-metadata": case_lv2_metadata,
    "jalv": case_jalv,
    "ardour": case_ardour,
    "jalv-editor": case_jalv_editor,
    "jalv-controls": case_jalv_controls,
    "ardour-controls": case_ardour_controls,
}


def report_failure(rig, e):
    """Says what failed (a harness check's own words, or the traceback of anything else) and
    shows the last lines of every process the rig started: whatever went wrong, the hosts' and
    the server's own words say most about it. Called in the `except` of a driver's main()."""
    if isinstance(e, HarnessError):
        print(f"FAILED: {e}", file=sys.stderr)
    else:
        traceback.print_exc()
    for name, _ in rig.processes:
        log = rig.read_log(name)
        if log:
            print(f"--- {name} log (last lines) ---\n" + "\n".join(log.splitlines()[-25:]), file=sys.stderr)


def main(cases=None, description=__doc__):
    """Runs one case of `cases` (this file's own by default) as the command line names it; the
    other host test files call it with theirs."""
    cases = CASES if cases is None else cases
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lv2", required=True, help="the built LumMIDI.lv2 folder")
    parser.add_argument("--vst3", required=True, help="the built VST3 shared object (inside LumMIDI.vst3)")
    parser.add_argument("--render", required=True, help="lummidi-render of the same build")
    parser.add_argument("--state-tool", required=True, help="lum-host-state of the same build")
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and its logs")
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    started = time.monotonic()
    rig = apprig.Rig(args.artefacts, f"host-{args.case}")
    ok = False
    try:
        cases[args.case](args, rig)
        ok = True
    except Exception as e:
        report_failure(rig, e)
    finally:
        rig.close(keep_files=args.keep)
    print(f"{args.case}: {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
