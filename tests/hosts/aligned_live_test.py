""""Align live MIDI" in real hosts, headless: the plug-in reports its latency, and a host that
compensates it records LumMIDI's notes where they were sung.

Cases (one per CTest test):
  ardour-aligned  Ardour 7's session tool (ardour7-lua): four audio tracks carry LumMIDI (VST3
                  and LV2, each with the switch on and off, set through the session's saved
                  state), each with a MIDI track recording its MIDI output. A sung-like melody is
                  recorded onto the audio tracks through JACK; then the session plays the
                  recorded regions back while the MIDI tracks record. Against the recorded
                  regions' positions, the MIDI notes with the switch on lie where the melody's
                  notes were sung (median within 10 ms) and where the aligned take
                  (lummidi-render --align) of the recorded audio puts them (median within 1 ms,
                  each within one reading of the detector); with it off they are the live
                  stream as always (lummidi-render --events). Ardour sees the latency the switch
                  asks for (lummidi-render --show-settings), and none with it off.
  jalv-aligned    jalv runs the LV2 twice at once, loaded from a state with the switch on and
                  one with it off, on the same melody: the latency each reports to JACK, and
                  the MIDI each sends, against lummidi-render --align-live --events and --events.

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import csv
import os
import re
import statistics
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import host_test  # noqa: E402
from host_test import (HarnessError, RATE, get_state, put_state, run_checked, step, wait_for)  # noqa: E402
from midi_file import read_midi_file  # noqa: E402

# The melody of the existing host cases: its onsets are known to the sample.
MELODY = host_test.MELODY_A

# The detector reads the voice once every 256 input samples (64 samples of its 12 kHz signal),
# counted from the plug-in's start, and where it places a note moves with the place of the
# audio on that grid by up to one reading. JACK's period (1024) and lummidi-render's block (512)
# are multiples of it, and jack-play starts a file at the start of a period: in jalv the host
# and the tool normally decide on the same samples and agree exactly; a file that began inside
# a period moves a note by less than one reading.
ANALYSIS_INTERVAL = 256


# ---------------------------------------------------------------------------------------------
# What lummidi-render says of a file


def render(args, wav, *options):
    """lummidi-render's --events and --notes listings and standard error for `wav`."""
    base = os.path.splitext(wav)[0] + "".join(o.replace("-", "") for o in options)
    events, notes = base + ".events.csv", base + ".notes.csv"
    r = subprocess.run([args.render, wav, "-o", base + ".mid", f"--events={events}", f"--notes={notes}",
                        "--quiet", "--show-settings", *options], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise HarnessError(f"lummidi-render {' '.join(options)} failed ({r.returncode}): {r.stderr}")
    with open(events) as f:
        listed = [(int(row["sample"]), int(row["status"], 16), int(row["data1"]), int(row["data2"]))
                  for row in csv.DictReader(f)]
    with open(notes) as f:
        take = [(int(row["pitch"]), float(row["start_seconds"])) for row in csv.DictReader(f)]
    return listed, take, r.stderr


def aligned_latency(args, wav):
    """The latency the switch asks for at the file's rate, as lummidi-render reports it."""
    _, _, said = render(args, wav, "--align-live")
    m = re.search(r"live MIDI latency: (\d+) samples at (\d+)", said)
    if not m:
        raise HarnessError(f"lummidi-render --align-live --show-settings names no latency:\n{said}")
    if int(m.group(2)) != RATE:
        raise HarnessError(f"lummidi-render read the melody at {m.group(2)} Hz, not {RATE}")
    return int(m.group(1))


def note_events(events):
    """Note-ons and note-offs as (position, kind, pitch), kind "on" or "off"."""
    found = []
    for pos, status, data1, data2 in events:
        if status & 0xF0 == 0x90 and data2 > 0:
            found.append((pos, "on", data1))
        elif status & 0xF0 == 0x80 or (status & 0xF0 == 0x90 and data2 == 0):
            found.append((pos, "off", data1))
    return found


# ---------------------------------------------------------------------------------------------
# Plug-in states with the switch set


def state_with_switch(args, base, on, path):
    run_checked([args.state_tool, "set", base, "alignLive", "1" if on else "0", path], None, 30,
                "lum-host-state set")
    value = float(run_checked([args.state_tool, "parameter", path, "alignLive"], None, 30, "lum-host-state"))
    if value != (1.0 if on else 0.0):
        raise HarnessError(f"the state written with alignLive {on} loads with {value}")
    return path


# ---------------------------------------------------------------------------------------------
# Ardour


ARDOUR_CLIENT = "lumaligned"
# (audio track, plug-in format, switch); each audio track has a MIDI track "<name>-midi".
ARDOUR_TRACKS = [("vst3-on", "VST3", True), ("vst3-off", "VST3", False),
                 ("lv2-on", "LV2", True), ("lv2-off", "LV2", False)]

# The session is made on the dummy back end, where nothing can lose a JACK server, and saved:
# the switch is then set in the plug-ins' saved states before it runs on JACK.
ARDOUR_BUILD = """
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
assert(create_session("{session}", "lum", 48000), "no session")
local ids = {{}}
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "LumMIDI" then ids[p.type] = p.unique_id end
end
local midi = ARDOUR.DataType("midi")
for _, spec in ipairs({{ {tracks} }}) do
  local kind = ARDOUR.PluginType[spec[2]]
  assert(ids[kind], "Ardour does not know LumMIDI as " .. spec[2])
  local audio = Session:new_audio_track(1, 2, nil, 1, spec[1], ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, true):front()
  -- Without strict I/O the track grows a MIDI output for the plug-in's MIDI.
  audio:set_strict_io(false)
  local plugin = ARDOUR.LuaAPI.new_plugin(Session, ids[kind], kind, "")
  assert(not plugin:isnil(), "cannot instantiate LumMIDI " .. spec[2])
  assert(audio:add_processor_by_index(plugin, 0, nil, true) == 0, "cannot add LumMIDI " .. spec[2])
  local notes = Session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(midi, 1), false,
                                       ARDOUR.PluginInfo(), nil, nil, 1, spec[1] .. "-midi",
                                       ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false):front()
  assert(notes:input():midi(0):connect(audio:output():midi(0):name()) == 0, "cannot connect " .. spec[1])
end
Session:save_state("", false, false, false, false, false)
close_session()
"""

# The start of a script that runs a saved session on JACK, as the client {client}, with nothing
# connected by Ardour itself: the report file {report} open, and the helpers the scripts share
# (the test plays the melody in between the files {recording} and {played}).
ARDOUR_ON_JACK = """
assert(AudioEngine:set_backend("JACK", "{client}", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
assert(load_session("{session}", "lum"), "cannot open the session")
local report = io.open("{report}", "w")
local nogroup = PBD.GroupControlDisposition.NoGroup
local ui = ARDOUR.TransportRequestSource.TRS_UI
local function track(name) return Session:route_by_name(name):to_track() end
local function wait(what, ready, seconds)
  for _ = 1, seconds * 50 do
    if ready() then return end
    ARDOUR.LuaAPI.usleep(20000)
  end
  error("timed out waiting for " .. what)
end
-- The armed tracks record from where the transport is until the test has played the melody.
local function record_until_played()
  Session:maybe_enable_record(false)
  Session:request_roll(ui)
  wait("the recording", function() return Session:actively_recording() end, 10)
  local f = io.open("{recording}", "w"); f:write("recording"); f:close()
  wait("the melody", function() return io.open("{played}", "r") ~= nil end, 60)
end
local function stop()
  Session:request_stop(false, false, ui)
  wait("the transport to stop", function() return not Session:transport_rolling() end, 10)
  Session:disable_record(false, false)
  -- Time: the butler writes the captured files out after the stop, and says nowhere when it is
  -- done.
  ARDOUR.LuaAPI.usleep(500000)
end
"""

# On JACK: records the melody onto the audio tracks (the test plays it in between "recording"
# and "played"), then plays the recorded regions back through the plug-ins while the MIDI
# tracks record, and reports the plug-ins' latencies and every region.
ARDOUR_RUN = ARDOUR_ON_JACK + """
local names = {{ {names} }}
local function latencies(stage)
  for _, name in ipairs(names) do
    local t = track(name)
    local p = t:nth_plugin(0)
    report:write(string.format("latency\\t%s\\t%s\\t%d\\t%d\\t%d\\n", stage, name,
                               p:to_latent():effective_latency(), p:signal_latency(), t:signal_latency()))
  end
  report:flush()
end
local function arm(name, on) track(name):rec_enable_control():set_value(on and 1 or 0, nogroup) end

-- Time: the plug-ins report their latencies in their first periods.
ARDOUR.LuaAPI.usleep(300000)
latencies("loaded")
report:write(string.format("tempo\\t%f\\n",
  Temporal.TempoMap.read():tempo_at(Temporal.timepos_t(0)):quarter_notes_per_minute()))

-- The melody onto the audio tracks.
for _, name in ipairs(names) do
  arm(name, true)
  track(name):monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, nogroup)
end
record_until_played()
stop()

-- The recorded regions back through the plug-ins, their MIDI onto the MIDI tracks.
local last = 0
for _, name in ipairs(names) do
  arm(name, false)
  track(name):monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, nogroup)
  arm(name .. "-midi", true)
  for r in track(name):playlist():region_list():iter() do
    last = math.max(last, (r:position() + r:length()):samples())
  end
end
assert(last > 0, "nothing was recorded")
latencies("recorded")
Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ui)
wait("the start", function() return Session:transport_sample() == 0 end, 10)
Session:maybe_enable_record(false)
Session:request_roll(ui)
-- A second past the end: the last note-off leaves up to the latency after it was sung.
wait("the playback", function() return Session:transport_sample() > last + {tail} end, 60)
stop()
latencies("played")

for _, name in ipairs(names) do
  for _, t in ipairs({{ name, name .. "-midi" }}) do
    for r in track(t):playlist():region_list():iter() do
      report:write(string.format("region\\t%s\\t%d\\t%d\\t%d\\t%s\\n", t, r:position():samples(),
                                 r:start():samples(), r:length():samples(), r:source(0):name()))
    end
  end
end
report:close()
Session:save_state("", false, false, false, false, false)
close_session()
"""


def read_report(path):
    latencies, regions, tempo = {}, {}, None
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "latency":
                latencies[(fields[1], fields[2])] = tuple(int(x) for x in fields[3:6])
            elif fields[0] == "region":
                regions.setdefault(fields[1], []).append(
                    {"position": int(fields[2]), "start": int(fields[3]), "length": int(fields[4]),
                     "source": fields[5]})
            elif fields[0] == "tempo":
                tempo = float(fields[1])
    return latencies, regions, tempo


def only_region(regions, track):
    found = regions.get(track, [])
    if len(found) != 1:
        raise HarnessError(f"track {track} holds {len(found)} regions, expected one: {found}")
    return found[0]


def session_media(session, kind, source):
    """The file of a recorded source: interchange/<session folder's name>/<kind>/<source>."""
    folder = os.path.join(session, "interchange", os.path.basename(session), kind)
    if not os.path.isfile(os.path.join(folder, source)):
        raise HarnessError(f"no file for the source {source} in {folder}")
    return os.path.join(folder, source)


def read_wav_samples(path):
    """The first channel of a WAV file as integers of 16-bit scale: Ardour's own files (32-bit
    float or 24-bit) as well as the 16-bit melody, so that the two compare exactly."""
    import array

    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise HarnessError(f"{path} is no WAV file")
    at, fmt, payload = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if kind == b"fmt ":
            fmt = data[at + 8:at + 8 + size]
        elif kind == b"data":
            payload = data[at + 8:at + 8 + size] if size != 0xFFFFFFFF else data[at + 8:]
            break
        at += 8 + size + (size & 1)
    if fmt is None or payload is None:
        raise HarnessError(f"{path} has no fmt or data chunk")
    tag, channels = int.from_bytes(fmt[0:2], "little"), int.from_bytes(fmt[2:4], "little")
    bits = int.from_bytes(fmt[14:16], "little")
    if tag == 0xFFFE:
        tag = int.from_bytes(fmt[24:26], "little")
    if tag == 3 and bits == 32:
        values = array.array("f", payload[:len(payload) // 4 * 4])
        scaled = [round(v * 32768.0) for v in values]
    elif tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        scaled = [int.from_bytes(payload[i:i + width], "little", signed=True) >> (bits - 16)
                  for i in range(0, len(payload) - width + 1, width)]
    else:
        raise HarnessError(f"{path}: WAV format {tag} with {bits} bits is not read here")
    return scaled[::channels]


def sung_onsets_in(recorded, melody_samples):
    """Where each of the melody's notes begins in the recorded file, found by the melody's own
    samples from the note's onset on (the breath noise under them makes them unique). Each note
    is looked up by itself: an xrun of the JACK server while recording drops or repeats a period
    somewhere, and moves everything after it."""
    import array

    haystack = array.array("h", recorded).tobytes()
    found = []
    for pitch, onset, _ in MELODY:
        at = round(onset * RATE)
        needle = array.array("h", melody_samples[at:at + 64]).tobytes()
        where = haystack.find(needle)
        while where >= 0 and where % 2:
            where = haystack.find(needle, where + 1)
        if where < 0:
            raise HarnessError(f"the onset of note {pitch} at {onset} s is not in the recorded audio as it "
                               f"was played")
        found.append((where // 2, pitch))
    return found


def padded_copy(path, lead):
    """The recorded audio with `lead` samples of silence before it, as a 16-bit WAV file.

    Where a note is placed depends a little on where the detector's readings fall (one every
    ANALYSIS_INTERVAL samples, counted from the plug-in's start). Ardour compensates the
    plug-in's latency by feeding the region's first sample the latency ahead of the period at
    which playback starts, so the plug-in hears it (-latency mod period) samples into a period;
    lummidi-render hears the copy's first sample at the same place of its reading grid."""
    import array

    padded = os.path.splitext(path)[0] + f".lead{lead}.wav"
    with wave.open(padded, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", [0] * lead + read_wav_samples(path)).tobytes())
    return padded


def read_midi_notes(path, samples_per_beat):
    """(position in samples from the file's start, pitch) of every note-on of a MIDI file."""
    midi = read_midi_file(path)
    return sorted((tick * samples_per_beat / midi["ticks_per_beat"], note) for tick, note, _, _ in midi["note_ons"])


def onset_errors(what, want, got, tolerance):
    """The differences between two lists of (timeline sample, pitch) of the same notes; the
    pitches must agree, and with a tolerance every difference must lie within it."""
    if [p for _, p in got] != [p for _, p in want]:
        raise HarnessError(f"{what}: the recorded notes are {[p for _, p in got]}, expected {[p for _, p in want]}")
    errors = [g - w for (g, _), (w, _) in zip(got, want)]
    worst = max(abs(e) for e in errors)
    if tolerance is not None and worst > tolerance:
        raise HarnessError(f"{what}: onsets off by {[round(e * 1000 / RATE, 2) for e in errors]} ms "
                           f"(allowed {tolerance * 1000 / RATE:.1f} ms)")
    return errors


def ms(samples):
    return samples * 1000.0 / RATE


def check_median_onset(label, against, want, got, tolerance, limit_ms):
    """onset_errors, printed, whose median size must lie within limit_ms."""
    errors = onset_errors(f"{label}, against {against}", want, got, tolerance)
    sizes = [abs(e) for e in errors]
    median = statistics.median(sizes)
    print(f"{label}: onsets against {against} {[round(ms(e), 2) for e in errors]} ms, "
          f"median {ms(median):.2f} ms, worst {ms(max(sizes)):.2f} ms")
    if ms(median) > limit_ms:
        raise HarnessError(f"{label}: the median onset is {ms(median):.2f} ms from {against}")


def case_ardour_aligned(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), MELODY)
    latency = aligned_latency(args, wav)
    with wave.open(wav) as w:
        melody_samples = list(memoryview(w.readframes(w.getnframes())).cast("h"))

    # The plug-ins' message threads open an X display even without an editor (JUCE falls back
    # to :0 when DISPLAY is unset): they get one of their own.
    rig.start_xvfb()
    env = host_test.plugin_env(rig, args)
    host_test.scan_vst3(rig, args, env)
    session = os.path.join(rig.root, "session")
    tracks = ", ".join(f'{{"{name}", "{kind}"}}' for name, kind, _ in ARDOUR_TRACKS)
    build = host_test.run_lua(rig, env, "ardour-build", ARDOUR_BUILD.format(session=session, tracks=tracks), 60)
    host_test.wait_lua(rig, "ardour-build", build, 60)
    step(f"session made; the switch asks for {latency} samples")

    base = os.path.join(rig.root, "default.state")
    get_state(args, session, ARDOUR_TRACKS[0][0], base)
    for name, _, on in ARDOUR_TRACKS:
        put_state(args, session, name, state_with_switch(args, base, on, os.path.join(rig.root, f"{name}.state")))

    report = run_ardour_session(rig, args, env, session, wav)
    latencies, regions, tempo = read_report(report)
    samples_per_beat = RATE * 60.0 / tempo
    step("melody recorded and played back through the plug-ins")

    failures = []
    for name, kind, on in ARDOUR_TRACKS:
        want = latency if on else 0
        seen = {stage: latencies[(stage, name)] for stage in ("loaded", "recorded", "played")}
        print(f"Ardour {kind} switch {'on' if on else 'off'}: latency (effective, plug-in signal, track "
              f"signal) {seen}")
        wrong = {stage: v for stage, v in seen.items() if v[0] != want}
        if wrong:
            failures.append(f"{name}: Ardour sees the plug-in's latency as {wrong}, expected {want}")

        audio = only_region(regions, name)
        midi = only_region(regions, name + "-midi")
        audio_file = session_media(session, "audiofiles", audio["source"])
        midi_file = session_media(session, "midifiles", midi["source"])
        sung_in_file = sung_onsets_in(read_wav_samples(audio_file), melody_samples)

        def timeline(file_sample):
            return audio["position"] + file_sample - audio["start"]

        recorded = [(midi["position"] - midi["start"] + pos, p)
                    for pos, p in read_midi_notes(midi_file, samples_per_beat)]
        label = f"Ardour {kind} switch {'on' if on else 'off'}"
        try:
            if on:
                sung = [(timeline(pos), p) for pos, p in sung_in_file]
                check_median_onset(label, "the sung ones", sung, recorded, None, 10.0)
                lead = (-latency) % host_test.JACK_PERIOD
                _, take, _ = render(args, padded_copy(audio_file, lead), "--align")
                aligned = [(timeline(round(start * RATE) - lead), p) for p, start in take]
                check_median_onset(label, "lummidi-render --align of the recorded audio", aligned, recorded,
                                   ANALYSIS_INTERVAL, 1.0)
            else:
                events, _, _ = render(args, audio_file)
                live = [(timeline(pos), p) for pos, kind_, p in note_events(events) if kind_ == "on"]
                errors = onset_errors(f"{label}, against the live stream", live, recorded, host_test.ONSET_SLACK)
                print(f"{label}: onsets against lummidi-render --events of the recorded audio "
                      f"{[round(ms(e), 2) for e in errors]} ms")
        except HarnessError as e:
            failures.append(str(e))
    if failures:
        raise HarnessError("\n".join(failures))


# Time: the last periods that jack-play wrote reach Ardour's recording after it exits.
RECORDING_TAIL_S = 0.3


def run_ardour_session(rig, args, env, session, wav, attempts=4, tracks=ARDOUR_TRACKS):
    """Runs ARDOUR_RUN on a JACK server of its own and plays the melody into the audio tracks
    (`tracks`, in ARDOUR_TRACKS' form) while they record. Ardour 7.3 loses a non-realtime JACK server now and then while it opens
    a session (see host_test.start_ardour_session): such a start is recognised by the missing
    ports and made again with a fresh server and the session as it was saved."""
    names = ", ".join(f'"{name}"' for name, _, _ in tracks)
    wanted = {f"{ARDOUR_CLIENT}:{name}/audio_in 1" for name, _, _ in tracks}
    for attempt in range(1, attempts + 1):
        # The recording is compared with the melody to the sample: a period lost on a loaded
        # machine would cut a note's onset out of it.
        rig.start_jack(synchronous=True)
        run_env = dict(env, JACK_DEFAULT_SERVER=rig.jack_server)
        files = {k: os.path.join(rig.root, f"{k}-{attempt}") for k in ("report", "recording", "played")}
        script = ARDOUR_RUN.format(client=ARDOUR_CLIENT, session=session, names=names, tail=RATE, **files)
        run = host_test.run_lua(rig, run_env, "ardour-run", script, 120)
        wait_for("Ardour's recording", lambda: os.path.exists(files["recording"]) or run.poll() is not None, 60)
        if run.poll() is None and wanted <= set(rig.jack_ports()):
            step("Ardour records on JACK")
            players = [play_exact(rig, wav, f"{ARDOUR_CLIENT}:{name}/audio_in %d", f"jack-play-{name}")
                       for name, _, _ in tracks]
            host_test.wait_played(rig, players)
            time.sleep(RECORDING_TAIL_S)
            with open(files["played"], "w") as f:
                f.write("played")
            host_test.wait_lua(rig, "ardour-run", run, 60)
            return files["report"]
        print(f"Ardour's start {attempt} lost its JACK server; starting again", flush=True)
        for name, p in [(n, p) for n, p in rig.processes if n in ("ardour-run", "jackd")]:
            rig.end(p)
            rig.processes.remove((name, p))
    raise HarnessError(f"Ardour could not run its session on JACK in {attempts} starts")


def play_exact(rig, wav, port_pattern, name):
    """jack-play passes the file through a sample-rate converter even at the server's own rate;
    its zero-order hold leaves every sample as it is, so the recording holds the melody's
    samples themselves."""
    env = dict(rig.base_env(), JACK_PLAY_CONNECT_TO=port_pattern)
    return rig.spawn(name, ["jack-play", "-c", "3", wav], env)


# ---------------------------------------------------------------------------------------------
# jalv



def lv2_state_dir(args, rig, name, state):
    """A folder that `jalv -l` loads: a state.ttl with the state block where the LV2 plug-in
    keeps it, its StateString property, in JUCE's base64."""
    text = run_checked([args.state_tool, "to-juce-base64", state], None, 30, "lum-host-state").strip()
    folder = os.path.join(rig.root, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "state.ttl"), "w") as f:
        f.write("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                f"<> a pset:Preset ;\n  lv2:appliesTo <{host_test.LV2_URI}> ;\n"
                f"  state:state [ <{host_test.LV2_URI}:StateString> \"{text}\" ] .\n")
    return folder


def jalv_latency(rig, client):
    """The plug-in latency jalv passes on to JACK: the largest latency figure on the client's
    ports once nothing feeds them. (jalv 1.6.6 puts it on the capture latency of its inputs,
    not of its outputs; either way no other figure there is non-zero.)"""
    r = subprocess.run(["jack_lsp", "-l"], env=rig.base_env(), capture_output=True, text=True, timeout=10)
    figures, ours = [], False
    for line in r.stdout.splitlines():
        if not line.startswith((" ", "\t")):
            ours = line.startswith(client + ":")
        elif ours:
            figures += [int(x) for x in re.findall(r"\d+", line)]
    if not figures:
        raise HarnessError(f"jack_lsp -l shows no latency of {client}'s ports:\n{r.stdout}")
    return max(figures)


def wait_for_latency(rig, client, expected, timeout=20):
    """Waits until JACK shows the latency `expected` for the client; when the time is up the
    test goes on, and the comparison after the melody names what JACK shows."""
    try:
        wait_for(f"{client}'s latency", lambda: jalv_latency(rig, client) == expected, timeout, 0.1)
    except HarnessError:
        pass


def compare_stream(what, expected, got):
    """Every note-on and note-off in order, positions counted from the first note-on, within
    one reading of the detector."""
    want, seen = note_events(expected), note_events(got)
    if [(k, p) for _, k, p in seen] != [(k, p) for _, k, p in want]:
        raise HarnessError(f"{what}: the host's MIDI output has {[(k, p) for _, k, p in seen]}, "
                           f"lummidi-render {[(k, p) for _, k, p in want]}")
    errors = [(g - seen[0][0]) - (w - want[0][0]) for (g, _, _), (w, _, _) in zip(seen, want)]
    if max(abs(e) for e in errors) > ANALYSIS_INTERVAL:
        raise HarnessError(f"{what}: note events off by {errors} samples (allowed {ANALYSIS_INTERVAL}): "
                           f"host {[g - seen[0][0] for g, _, _ in seen]}, "
                           f"lummidi-render {[w - want[0][0] for w, _, _ in want]}")
    print(f"{what}: {len(seen)} note events as lummidi-render lists them, within {max(abs(e) for e in errors)} samples")


def case_jalv_aligned(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), MELODY)
    latency = aligned_latency(args, wav)
    streams = {False: render(args, wav)[0], True: render(args, wav, "--align-live")[0]}
    # A state block to start from; the take recorded into it plays no part in the live MIDI.
    base = os.path.join(rig.root, "base.state")
    host_test.record_take(args, wav, base)
    rig.start_xvfb()
    # The MIDI is compared with lummidi-render's to the sample: no period may be lost.
    rig.start_jack(synchronous=True)
    step(f"melody rendered; the switch asks for {latency} samples")

    # One client joins the server at a time, each settled before the next: jalv passes a change
    # of the plug-in's latency on to JACK from its process callback, and a synchronous server
    # that is adding another client in that cycle has been seen to stop answering for longer
    # than any wait here.
    runs, dumps = [], {}
    for on in (True, False):
        client = f"lum-{'on' if on else 'off'}"
        state = state_with_switch(args, base, on, os.path.join(rig.root, f"{client}.state"))
        jalv = host_test.start_jalv(rig, args, client, extra=["-l", lv2_state_dir(args, rig, client, state)],
                                    name=f"jalv-{client}")
        out = host_test.find_port(rig, rf"{client}:out", 20)
        host_test.find_port(rig, rf"{client}:audio_in_1")
        wait_for_latency(rig, client, latency if on else 0)
        dumps[client] = host_test.MidiDump(rig, f"dump-{client}", out)
        runs.append((on, client, jalv))
    step("jalv runs the LV2 with the switch on and off")
    host_test.wait_played(rig, [play_exact(rig, wav, f"{client}:audio_in_%d", f"jack-play-{client}")
                                for _, client, _ in runs])
    for on, client, _ in runs:
        # The last note-off comes the plug-in's latency after the melody ends.
        dumps[client].wait_notes_ended(len(host_test.note_ons(streams[on])),
                                       latency / RATE + host_test.NOTE_OFF_TIMEOUT_S)
    step("melody played")

    failures = []
    for on, client, jalv in runs:
        reported = jalv_latency(rig, client)
        print(f"jalv, switch {'on' if on else 'off'}: the plug-in's latency as JACK shows it: {reported} samples")
        if reported != (latency if on else 0):
            failures.append(f"jalv, switch {'on' if on else 'off'}: the plug-in reports a latency of {reported} "
                            f"samples, expected {latency if on else 0}")
    for on, client, jalv in runs:
        host_test.stop_jalv(rig, jalv, f"jalv-{client}")
        try:
            compare_stream(f"jalv, switch {'on' if on else 'off'}", streams[on], dumps[client].events())
        except HarnessError as e:
            failures.append(str(e))
    if failures:
        raise HarnessError("\n".join(failures))


CASES = {
    "ardour-aligned": case_ardour_aligned,
    "jalv-aligned": case_jalv_aligned,
}


if __name__ == "__main__":
    sys.exit(host_test.main(CASES, __doc__))
