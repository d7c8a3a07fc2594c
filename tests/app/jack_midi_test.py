"""The app's own JACK MIDI port, LumMIDI:midi_out, on a private JACK server.

Cases (one per CTest test):
  midi-port      the app runs on JACK with "Align live MIDI" off, then on (its stored state);
                 a melody is played into LumMIDI:in_1 by jack-play and jack_midi_dump records
                 LumMIDI:midi_out. The note events lie where lummidi-render --events (off) and
                 --align-live --events (on) list them in the same audio, counted from the first
                 note-on, and jack_lsp -l shows the port's capture latency the app's inputs'
                 plus 0 (off) or the aligned-live latency (on)
  switch-changes "Align live MIDI" is switched on and off while the app runs (by loading saved
                 states through the Options menu): the port's latency that jack_lsp -l shows
                 follows, 14976 samples and back to 0
  server-restart the JACK server goes away while the port is open and comes back: the app lives
                 on, and its port is there again with the audio ports, carrying notes
  graph-changes  while the app runs, the server's period changes (1024 to 512 samples) and
                 another client connects to and disconnects from the port in the middle of
                 notes: the app lives on and the port carries the melody's notes
  alsa-sequencer-port
                 where the system has an ALSA sequencer (/dev/snd/seq): the app's own sequencer
                 client and port "LumMIDI" are listed by aconnect, and aseqdump reading it while
                 the melody plays into the app gets the notes lummidi-render finds; elsewhere the
                 case is skipped (exit code 77) and says why
  ardour         Ardour 7 headless (ardour7-lua) on the same kind of server records
                 LumMIDI:midi_out on a MIDI track while the melody, through a JACK client that
                 passes it on (jack_thru), is sung into the app and recorded on an audio track;
                 with "Align live MIDI" on and the MIDI track aligned with existing material, the
                 recorded onsets lie within 10 ms (median) of where the audio track has them
                 sung: Ardour moves what it records from a port by the port's capture latency,
                 which the app reports
  no-sequencer-notice
                 where the system has no ALSA sequencer: the Audio/MIDI Settings dialog's
                 "MIDI Output:" list says so instead of offering only an empty choice; skipped
                 where there is a sequencer

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import argparse
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "hosts"))

import aligned_live_test as aligned  # noqa: E402
import apprig  # noqa: E402
import host_test  # noqa: E402
import juceformats as jf  # noqa: E402
from apprig import HarnessError, wait_for  # noqa: E402

PORT = "LumMIDI:midi_out"
RATE = 48000
SEQUENCER = "/dev/snd/seq"
NO_SEQUENCER_TEXT = "<< none: this system has no ALSA sequencer >>"
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for these cases


class Skipped(Exception):
    """The case cannot run on this system; the message says why."""


def step(what):
    host_test.step(what)


def store_settings(rig, align_live):
    """A user's settings: the rig's JACK server chosen, the input unmuted, and a state whose
    "Align live MIDI" switch is on or off."""
    os.makedirs(os.path.dirname(rig.settings_path), exist_ok=True)
    state = jf.state_block([], params={"alignLive": 1.0 if align_live else 0.0})
    jf.write_settings(rig.settings_path, {"audioSetup": jf.jack_device_setup(), "shouldMuteInput": "0",
                                          "filterState": jf.encode_memory_block(state)})


def start_app(rig, args, name):
    app = apprig.App(rig, args.app, name=name)
    app.wait_for_window()
    host_test.find_port(rig, re.escape(PORT), 20)
    host_test.find_port(rig, r"LumMIDI:in_1")
    return app


def start_app_on_jack(rig, args):
    """The app in its own X display on the rig's JACK server, with the user's settings and the
    "Align live MIDI" switch off."""
    rig.start_xvfb()
    rig.start_jack()
    store_settings(rig, False)
    return start_app(rig, args, "app")


def melody_and_notes(args, rig):
    """The melody written into the rig's folder, and the note-ons lummidi-render finds in it."""
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    return wav, host_test.note_ons(host_test.render_events(argparse.Namespace(render=args.render), wav, rig.root))


def close_app(app):
    app.request_close()
    code = app.wait_exit(30)
    if code != 0:
        raise HarnessError(f"{app.name} exited with {code}:\n{app.log()}")


def capture_latencies(rig):
    """Each port's capture latency range, from jack_lsp -l."""
    r = subprocess.run(["jack_lsp", "-l"], env=rig.base_env(), capture_output=True, text=True, timeout=10)
    found, port = {}, None
    for line in r.stdout.splitlines():
        if not line.startswith((" ", "\t")):
            port = line.strip()
            continue
        m = re.search(r"port capture latency = \[ (\d+) (\d+) \]", line)
        if m and port:
            found[port] = (int(m.group(1)), int(m.group(2)))
    return found


def added_latency(rig):
    """How much later than what reaches LumMIDI:in_1 JACK says that midi_out's MIDI leaves."""
    found = capture_latencies(rig)
    if PORT not in found or "LumMIDI:in_1" not in found:
        raise HarnessError(f"jack_lsp -l shows no capture latency of {PORT} and LumMIDI:in_1: {found}")
    (out_min, out_max), (in_min, in_max) = found[PORT], found["LumMIDI:in_1"]
    return out_min - in_min, out_max - in_max


def record(rig, wav, name, latency, note_ons):
    """What LumMIDI:midi_out gives while the melody plays, up to its last note-off, which comes
    `latency` samples after the melody's end."""
    dump = host_test.MidiDump(rig, f"dump-{name}", PORT)
    host_test.wait_played(rig, [aligned.play_exact(rig, wav, "LumMIDI:in_%d", f"jack-play-{name}")])
    dump.wait_notes_ended(note_ons, latency / RATE + host_test.NOTE_OFF_TIMEOUT_S)
    return dump.events()


def case_midi_port(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    latency = aligned.aligned_latency(argparse.Namespace(render=args.render), wav)
    render_args = argparse.Namespace(render=args.render)
    streams = {False: aligned.render(render_args, wav)[0], True: aligned.render(render_args, wav, "--align-live")[0]}
    rig.start_xvfb()
    # The MIDI is compared with lummidi-render's to the frame: no period may be lost.
    rig.start_jack(synchronous=True)
    step(f"melody rendered; the switch asks for {latency} samples")

    failures = []
    for on in (False, True):
        label = f"switch {'on' if on else 'off'}"
        store_settings(rig, on)
        app = start_app(rig, args, f"app-{'on' if on else 'off'}")
        want = (latency, latency) if on else (0, 0)
        try:
            wait_for(f"{PORT}'s latency", lambda: added_latency(rig) == want, 10, 0.1)
        except HarnessError:
            pass
        reported = added_latency(rig)
        print(f"{label}: jack_lsp -l shows {PORT}'s capture latency {reported[0]}..{reported[1]} samples "
              f"after LumMIDI:in_1's (capture latencies {capture_latencies(rig)})")
        if reported != want:
            failures.append(f"{label}: {PORT} reports {reported} samples of latency, expected {want}")
        step(f"app runs with the {label}")
        events = record(rig, wav, "on" if on else "off", latency if on else 0, len(host_test.note_ons(streams[on])))
        step("melody played")
        close_app(app)
        try:
            compare_exact(f"{PORT}, {label}", streams[on], events)
        except HarnessError as e:
            failures.append(str(e))
    if failures:
        raise HarnessError("\n".join(failures))


def compare_exact(what, expected, got):
    """The note events lummidi-render lists, in order, each at the same frame counted from the
    first note-on: the port keeps every event's place within its period. (jack-play starts the
    melody at the start of a period, and the period is a multiple of the detector's reading
    interval, so the app decides on the same samples as lummidi-render.)"""
    aligned.compare_stream(what, expected, got)
    want, seen = aligned.note_events(expected), aligned.note_events(got)
    differences = [(g - seen[0][0]) - (w - want[0][0]) for (g, _, _), (w, _, _) in zip(seen, want)]
    print(f"{what}: frame differences {differences}")
    if any(differences):
        raise HarnessError(f"{what}: note events off by {differences} frames")


def case_switch_changes(args, rig):
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    latency = aligned.aligned_latency(argparse.Namespace(render=args.render), wav)
    import app_test  # the window tests' menu and dialog helpers

    app = start_app_on_jack(rig, args)
    app_test.settle(app)
    for on in (True, False, True):
        path = os.path.join(rig.root, f"align-{'on' if on else 'off'}.state")
        with open(path, "wb") as f:
            f.write(jf.state_block([], params={"alignLive": 1.0 if on else 0.0}))
        app_test.load_state_via_menu(app, path)
        want = (latency, latency) if on else (0, 0)
        try:
            wait_for(f"{PORT}'s latency", lambda: added_latency(rig) == want, 10, 0.1)
        except HarnessError:
            raise HarnessError(f"with the switch {'on' if on else 'off'} {PORT} reports {added_latency(rig)} "
                               f"samples, expected {want}")
        print(f"switch {'on' if on else 'off'}: jack_lsp -l shows {PORT} {want[0]} samples after LumMIDI:in_1")
    close_app(app)


def case_server_restart(args, rig):
    wav, expected = melody_and_notes(args, rig)
    app = start_app_on_jack(rig, args)
    step("app runs on JACK")
    rig.stop_jack()
    time.sleep(apprig.NOTHING_HAPPENS_S)
    if not app.alive():
        raise HarnessError(f"the app ended when the JACK server went:\n{app.log()}")
    step("JACK server gone")
    rig.restart_jack()
    host_test.find_port(rig, re.escape(PORT), 30)
    host_test.find_port(rig, r"LumMIDI:in_1")
    step("the app's ports are back")
    events = record(rig, wav, "after", 0, len(expected))
    host_test.compare_notes(f"{PORT} after the server came back", expected, host_test.note_ons(events))
    close_app(app)


def case_alsa_sequencer_port(args, rig):
    if not os.path.exists(SEQUENCER):
        raise Skipped(f"this system has no ALSA sequencer ({SEQUENCER} is missing), so the app's own "
                      "sequencer port \"LumMIDI\" cannot be made or read here")
    wav, expected = melody_and_notes(args, rig)
    app = start_app_on_jack(rig, args)

    def listed():
        r = subprocess.run(["aconnect", "-o"], capture_output=True, text=True, timeout=10)
        m = re.search(r"^client (\d+): 'LumMIDI'.*\n(?:\s+.*\n)*?\s+(\d+) 'LumMIDI\s*'", r.stdout, re.M)
        return f"{m.group(1)}:{m.group(2)}" if m else None

    # aconnect -o lists the ports others can read from.
    address = wait_for("the app's sequencer port in aconnect -o", listed, 10, 0.2)
    # Line-buffered, so that what it dumped can be read while it runs; it says when it listens.
    dump = rig.spawn("aseqdump", ["stdbuf", "-oL", "aseqdump", "-p", address], rig.base_env())
    wait_for("aseqdump to listen to the app's port", lambda: "Waiting for data" in rig.read_log("aseqdump"), 10, 0.1)
    host_test.wait_played(rig, [host_test.play(rig, wav, "LumMIDI:in_%d")])

    def note_ons():
        return [int(m.group(1)) for m in re.finditer(r"Note on\s+\d+, note (\d+), velocity [1-9]",
                                                     rig.read_log("aseqdump"))]

    def ended():
        log = rig.read_log("aseqdump")
        offs = len(re.findall(r"Note off\s|Note on\s+\d+, note \d+, velocity 0\b", log))
        return len(note_ons()) >= len(expected) and offs >= len(note_ons())

    wait_for("aseqdump to show the last note-off", ended, host_test.NOTE_OFF_TIMEOUT_S, 0.1, optional=True)
    rig.end(dump)
    got = note_ons()
    if got != [p for _, p in expected]:
        raise HarnessError(f"the sequencer port carried the notes {got}, lummidi-render found {[p for _, p in expected]}")
    print(f"the sequencer port {address} carries the melody's notes {got}")
    close_app(app)


def case_no_sequencer_notice(args, rig):
    if os.path.exists(SEQUENCER):
        raise Skipped(f"this system has an ALSA sequencer ({SEQUENCER}): the MIDI Output list offers its ports")
    import app_test  # the window tests' menu and dialog helpers

    app = start_app_on_jack(rig, args)
    app_test.settle(app)
    before = app_test.choose_menu_item(app, "Audio/MIDI Settings...")
    dialog = app_test.file_dialog(app, before, "Audio/MIDI Settings")
    def saying_so():
        texts = app.dialog_texts("Audio/MIDI Settings")
        return texts if texts and NO_SEQUENCER_TEXT in texts else None

    texts = wait_for("the settings dialog to say that there is no sequencer", saying_so, 10, 0.2)
    at = texts.index("MIDI Output:") if "MIDI Output:" in texts else -1
    rig.screenshot(rig.desktop.capture_window(dialog), "no-sequencer-settings")
    print(f"Audio/MIDI Settings shows {NO_SEQUENCER_TEXT!r} (texts: {texts})")
    # The combo box's text comes just before the label attached to it.
    if at < 1 or texts[at - 1] != NO_SEQUENCER_TEXT:
        raise HarnessError(f"the dialog's \"MIDI Output:\" row does not say that there is no sequencer: {texts}")
    app_test.close_dialog(app, dialog, "Audio/MIDI Settings")
    close_app(app)


ARDOUR_CLIENT = "lumrec"
TEE = "lumtee"

# The session, made on the dummy back end: an audio track for the voice, a MIDI track for the
# app's notes.
ARDOUR_BUILD = """
assert(AudioEngine:set_backend("None (Dummy)", "", ""))
assert(AudioEngine:start(false) == 0, "the audio engine did not start")
assert(create_session("{session}", "lum", 48000), "no session")
local midi = ARDOUR.DataType("midi")
Session:new_audio_track(1, 2, nil, 1, "vocal", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
Session:new_midi_track(ARDOUR.ChanCount(midi, 1), ARDOUR.ChanCount(midi, 1), false, ARDOUR.PluginInfo(), nil, nil,
                       1, "notes", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
Session:save_state("", false, false, false, false, false)
close_session()
"""

# On JACK: both tracks record (the test plays the melody in between "recording" and "played"),
# then every region and the inputs' capture latencies as Ardour sees them are reported.
ARDOUR_RUN = aligned.ARDOUR_ON_JACK + """
-- Each track hears only the voice's client or the app: the session made on the dummy back end
-- left the audio track connected to the first capture port, whose latency it would count.
track("vocal"):input():audio(0):disconnect_all()
track("notes"):input():midi(0):disconnect_all()
assert(track("vocal"):input():audio(0):connect("{tee}:output_1") == 0, "cannot connect the voice")
assert(track("notes"):input():midi(0):connect("LumMIDI:midi_out") == 0, "cannot connect LumMIDI:midi_out")
-- Time: the latencies of the new connections reach Ardour from JACK's own thread, and nothing
-- says when they have.
ARDOUR.LuaAPI.usleep(500000)
report:write(string.format("tempo\\t%f\\n",
  Temporal.TempoMap.read():tempo_at(Temporal.timepos_t(0)):quarter_notes_per_minute()))
for _, name in ipairs({{ "vocal", "notes" }}) do
  track(name):rec_enable_control():set_value(1, nogroup)
end
record_until_played()
stop()
for _, name in ipairs({{ "vocal", "notes" }}) do
  for r in track(name):playlist():region_list():iter() do
    report:write(string.format("region\\t%s\\t%d\\t%d\\t%d\\t%s\\n", name, r:position():samples(),
                               r:start():samples(), r:length():samples(), r:source(0):name()))
  end
end
report:close()
Session:save_state("", false, false, false, false, false)
close_session()
"""


def route_voice(rig, latency):
    """A client that passes the voice on (jack_thru) to the app and, once Ardour runs, to its
    audio track, in the same period, as a microphone's capture port would. Nothing else feeds
    the app (the dummy server's capture ports are silent and are disconnected), so JACK's
    capture latency of what reaches the app is that of what reaches the audio track: 0."""
    for k in (1, 2):
        subprocess.run(["jack_disconnect", f"system:capture_{k}", f"LumMIDI:in_{k}"], env=rig.base_env(),
                       capture_output=True, timeout=10)
    tee = rig.spawn("jack_thru", ["jack_thru", TEE], rig.base_env())
    host_test.find_port(rig, rf"{TEE}:output_1", 10)
    for k in (1, 2):
        subprocess.run(["jack_disconnect", f"system:capture_{k}", f"{TEE}:input_{k}"], env=rig.base_env(),
                       capture_output=True, timeout=10)
    host_test.run_checked(["jack_connect", f"{TEE}:output_1", "LumMIDI:in_1"], rig.base_env(), 10, "jack_connect")
    want = {PORT: (latency, latency), "LumMIDI:in_1": (0, 0)}
    try:
        wait_for(f"{PORT}'s latency", lambda: all(capture_latencies(rig).get(k) == v for k, v in want.items()),
                 10, 0.1)
    except HarnessError:
        raise HarnessError(f"the capture latencies are {capture_latencies(rig)}, expected {want}")
    print(f"capture latencies: {PORT} {capture_latencies(rig).get(PORT)} samples, LumMIDI:in_1 "
          f"{capture_latencies(rig).get('LumMIDI:in_1')}")
    return tee


ARDOUR_WRITES_AFTER_S = 1.0


def case_ardour(args, rig):
    import wave

    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), aligned.MELODY)
    latency = aligned.aligned_latency(argparse.Namespace(render=args.render), wav)
    with wave.open(wav) as w:
        melody_samples = list(memoryview(w.readframes(w.getnframes())).cast("h"))
    rig.start_xvfb()
    env = dict(rig.base_env(), XDG_CACHE_HOME=os.path.join(rig.home, ".cache"),
               XDG_CONFIG_HOME=os.path.join(rig.home, ".config"))
    session = os.path.join(rig.root, "session")
    build = host_test.run_lua(rig, env, "ardour-build", ARDOUR_BUILD.format(session=session), 60)
    host_test.wait_lua(rig, "ardour-build", build, 60)
    # Both tracks align with existing material, as the README tells Ardour's users to set the
    # MIDI track: Ardour then moves what it records by its input's capture latency. (Its
    # automatic choice takes capture time for an input from another program, which ignores the
    # latency: the notes came 311 ms late that way, 0.6 ms with existing material.)
    path = os.path.join(session, "lum.ardour")
    with open(path) as f:
        text = f.read()
    if text.count('alignment-choice="Automatic"') != 2:
        raise HarnessError("the session's two tracks do not have Ardour's automatic alignment to set")
    with open(path, "w") as f:
        f.write(text.replace('alignment-choice="Automatic"', 'alignment-choice="UseExistingMaterial"'))
    step("session made")

    # The comparison is to the sample: no period may be lost.
    rig.start_jack(synchronous=True)
    store_settings(rig, True)
    app = start_app(rig, args, "app")
    files = None
    for attempt in range(1, 5):
        tee = route_voice(rig, latency)
        step(f"the app runs with the switch on (start {attempt})")
        run_env = dict(env, JACK_DEFAULT_SERVER=rig.jack_server)
        files = {k: os.path.join(rig.root, f"{k}-{attempt}") for k in ("report", "recording", "played")}
        run = host_test.run_lua(rig, run_env, "ardour-run",
                                ARDOUR_RUN.format(client=ARDOUR_CLIENT, session=session, tee=TEE, **files), 120)
        wait_for("Ardour's recording", lambda: os.path.exists(files["recording"]) or run.poll() is not None, 60)
        if run.poll() is None:
            break
        # Ardour 7.3 loses a non-realtime JACK server now and then while it opens a session (see
        # host_test.start_ardour_session): the server is started again, and the app, which
        # waits for it, joins it again by itself.
        print(f"Ardour's start {attempt} lost its JACK server; starting again", flush=True)
        for name, p in [(n, p) for n, p in rig.processes if n in ("ardour-run", "jack_thru")]:
            rig.end(p)
            rig.processes.remove((name, p))
        rig.stop_jack()
        rig.restart_jack()
        host_test.find_port(rig, re.escape(PORT), 30)
    else:
        raise HarnessError(f"Ardour could not record on JACK in 4 starts:\n{rig.read_log('ardour-run')}")
    step("Ardour records")
    # Time: Ardour starts writing each track the session's largest input latency after it rolls
    # (the app's 312 ms and more): a singer who starts at once would lose the first note.
    time.sleep(ARDOUR_WRITES_AFTER_S)
    host_test.wait_played(rig, [aligned.play_exact(rig, wav, f"{TEE}:input_%d", "jack-play")])
    # Time: the last note-off comes the app's latency after the melody's end, and only Ardour,
    # which reports nothing while it records, listens to the port.
    time.sleep(latency / RATE + apprig.MELODY_TAIL_S)
    with open(files["played"], "w") as f:
        f.write("played")
    host_test.wait_lua(rig, "ardour-run", run, 60)
    rig.end(tee)
    close_app(app)
    step("melody recorded")

    _, regions, tempo = aligned.read_report(files["report"])
    audio = aligned.only_region(regions, "vocal")
    midi = aligned.only_region(regions, "notes")
    audio_file = aligned.session_media(session, "audiofiles", audio["source"])
    midi_file = aligned.session_media(session, "midifiles", midi["source"])
    sung = [(audio["position"] + pos - audio["start"], p)
            for pos, p in aligned.sung_onsets_in(aligned.read_wav_samples(audio_file), melody_samples)]
    recorded = [(midi["position"] - midi["start"] + pos, p)
                for pos, p in aligned.read_midi_notes(midi_file, RATE * 60.0 / tempo)]
    aligned.check_median_onset("Ardour, LumMIDI:midi_out with the switch on", "the sung ones", sung, recorded,
                               None, 10.0)


OTHER_READER_AWAY_S, OTHER_READER_STAYS_S = 0.35, 0.2


def case_graph_changes(args, rig):
    wav, expected = melody_and_notes(args, rig)
    app = start_app_on_jack(rig, args)
    host_test.run_checked(["jack_bufsize", "512"], rig.base_env(), 20, "jack_bufsize")
    time.sleep(apprig.NOTHING_HAPPENS_S)
    if not app.alive():
        raise HarnessError(f"the app ended when the period changed:\n{app.log()}")
    host_test.find_port(rig, re.escape(PORT), 10)
    step("the period is 512 samples")

    dump = host_test.MidiDump(rig, "dump", PORT)
    player = host_test.play(rig, wav, "LumMIDI:in_%d")
    # Another reader joins and leaves during the first notes (the melody's notes last about
    # half a second each): time, the melody's own.
    for k in range(3):
        time.sleep(OTHER_READER_AWAY_S)
        other = host_test.MidiDump(rig, f"other-{k}", PORT)
        time.sleep(OTHER_READER_STAYS_S)
        other.stop()
    host_test.wait_played(rig, [player])
    dump.wait_notes_ended(len(expected), host_test.NOTE_OFF_TIMEOUT_S)
    host_test.compare_notes(f"{PORT} after a period change, with readers coming and going", expected,
                            host_test.note_ons(dump.events()))
    close_app(app)


CASES = {"midi-port": case_midi_port, "ardour": case_ardour, "graph-changes": case_graph_changes,
         "switch-changes": case_switch_changes, "server-restart": case_server_restart,
         "alsa-sequencer-port": case_alsa_sequencer_port, "no-sequencer-notice": case_no_sequencer_notice}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--render", required=True, help="lummidi-render of the same build")
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and its logs")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    started = time.monotonic()
    ok = False
    skipped = False
    # Ardour 7.3 now and then files a whole take one JACK period off (seen: 1 recording in 6, all
    # of its notes 17-22 ms early at a 1024-frame period, with the port's latency reported
    # right); its case records once more on a fresh rig before it fails. A fault of LumMIDI's
    # own shows in both recordings.
    tries = 2 if args.case == "ardour" else 1
    for attempt in range(1, tries + 1):
        rig = apprig.Rig(args.artefacts, f"jack-{args.case}" + (f"-{attempt}" if attempt > 1 else ""))
        retry = False
        try:
            CASES[args.case](args, rig)
            ok = True
        except Skipped as e:
            print(f"SKIPPED: {e}")
            skipped = True
        except Exception as e:
            retry = isinstance(e, HarnessError) and "median onset" in str(e) and attempt < tries
            if retry:
                print(f"{e}; recording once more", flush=True)
            else:
                host_test.report_failure(rig, e)
        finally:
            rig.close(keep_files=args.keep)
        if not retry:
            break
    print(f"{args.case}: {time.monotonic() - started:.1f} s")
    return SKIPPED if skipped else 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
