"""Note accuracy of lummidi-render on the sung corpus, by family, for three ways of deciding notes.

- "engine": the take's notes as recorded, `lummidi-render FILE -o X.mid`.
- "aligned engine": the live note decisions placed where they were sung,
  `--align --live-decisions` (where the binary refuses --live-decisions, plain `--align`, and
  the tables say so).
- "decoder": `--align`, where the renderer may decide with look-ahead.

Figures per file, summed over a family (mir_eval's matching, pitch within 50 cents):
F, P, R with the onset within 50 ms; F+off with the offset also within max(50 ms, 20 % of the
note); F150 with the onset within 150 ms; the median signed onset error of the notes matched
within 150 ms; octave errors (estimated notes that overlap a truth note 12 or 24 semitones away,
and the truth notes so hit); repeated-note recall (truth notes on the pitch of the note before,
less than 300 ms after it ended, found with the onset within 50 ms); and on files without notes,
the false notes per minute. Besides the families, the sung files by SNR and by peak level.

The JSON report: "systems" {name: {"options", "fell_back"}}, "sets" {set: {system: {group:
figures}}} and "files" {set: {system: {file: counts}}}.
"""

import os
import statistics
import subprocess
from concurrent.futures import ThreadPoolExecutor

ONSET = 0.05
LOOSE = 0.15
PITCH_CENTS = 50.0
OFFSET_RATIO = 0.2
REPEAT_GAP = 0.3
OCTAVES = (12, 24)

SYSTEMS = [("engine", []), ("aligned engine", ["--align", "--live-decisions"]), ("decoder", ["--align"])]
FALLBACK = ["--align"]


def read_midi_notes(path):
    """The notes of a MIDI file as (onset s, offset s, pitch), tempo applied."""
    import mido
    notes, held, now = [], {}, 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            held[message.note] = now
        elif message.type in ("note_off", "note_on") and message.note in held:
            notes.append((held.pop(message.note), now, message.note))
    return sorted(notes)


def transcribe(binary, wav, options, midi_path):
    result = subprocess.run([binary, wav, "-o", midi_path, "--quiet", *options], capture_output=True, text=True)
    if result.returncode == 6:  # no notes detected
        return []
    if result.returncode not in (0, 7):
        raise RuntimeError("lummidi-render %s failed on %s (exit %d): %s"
                           % (" ".join(options), wav, result.returncode, result.stderr.strip()))
    return read_midi_notes(midi_path)


def resolve_systems(binary, probe_wav, folder):
    """The systems with the options this binary accepts: (name, options, fell back)."""
    systems = []
    for name, options in SYSTEMS:
        fell_back = False
        if "--live-decisions" in options:
            probe = subprocess.run([binary, probe_wav, "-o", os.path.join(folder, "probe.mid"), "--quiet", *options],
                                   capture_output=True, text=True)
            if probe.returncode == 2:
                options, fell_back = FALLBACK, True
        systems.append((name, list(options), fell_back))
    return systems


def transcribe_all(binary, systems, entries, folder, jobs):
    """Every entry transcribed by every system, in parallel; the same options run once per file.
    Returns {(system, file): notes}."""
    distinct = {}
    for name, options, _ in systems:
        distinct.setdefault(tuple(options), []).append(name)
    work = [(options, entry) for options in distinct for entry in entries]

    def one(item):
        options, entry = item
        tag = "-".join(o.strip("-") for o in options) or "plain"
        midi = os.path.join(folder, "%s.%s.mid" % (os.path.splitext(os.path.basename(entry["path"]))[0], tag))
        return item, transcribe(binary, entry["path"], list(options), midi)

    notes = {}
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for (options, entry), estimate in pool.map(one, work):
            for name in distinct[options]:
                notes[(name, entry["path"])] = estimate
    return notes


def note_arrays(notes):
    import numpy as np
    from mir_eval import util
    if not notes:
        return np.zeros((0, 2)), np.zeros(0)
    intervals = np.array([[max(0.0, on), max(off, on + 1e-3)] for on, off, _ in notes])
    return intervals, np.array([util.midi_to_hz(p) for _, _, p in notes])


def repeated_indices(reference):
    """Truth notes on the pitch of the note before, starting less than REPEAT_GAP after it ended."""
    return [i for i in range(1, len(reference))
            if reference[i][2] == reference[i - 1][2] and reference[i][0] - reference[i - 1][1] < REPEAT_GAP]


def octave_errors(reference, estimate):
    """Estimated notes overlapping a truth note an octave or two away, and the truth notes hit."""
    hit_truth, hit_estimates = set(), 0
    for on, off, pitch in estimate:
        hits = [i for i, (r_on, r_off, r_pitch) in enumerate(reference)
                if min(off, r_off) > max(on, r_on) and abs(pitch - r_pitch) in OCTAVES]
        hit_estimates += bool(hits)
        hit_truth.update(hits)
    return hit_estimates, len(hit_truth)


def score_file(reference, estimate):
    """The counts of one file that the tables sum."""
    from mir_eval import transcription
    ref_i, ref_p = note_arrays(reference)
    est_i, est_p = note_arrays(estimate)
    counts = {"ref": len(reference), "est": len(estimate), "onset": 0, "offset": 0, "loose": 0, "errors": [],
              "repeated": len(repeated_indices(reference)), "repeated_found": 0, "octave_notes": 0,
              "octave_truth": 0}
    if not reference or not estimate:
        return counts

    def match(tolerance, ratio):
        return transcription.match_notes(ref_i, ref_p, est_i, est_p, onset_tolerance=tolerance,
                                         pitch_tolerance=PITCH_CENTS, offset_ratio=ratio, offset_min_tolerance=0.05)

    onset = match(ONSET, None)
    loose = match(LOOSE, None)
    matched = {r for r, _ in onset}
    counts.update(onset=len(onset), offset=len(match(ONSET, OFFSET_RATIO)), loose=len(loose),
                  errors=[est_i[e][0] - ref_i[r][0] for r, e in loose],
                  repeated_found=sum(1 for i in repeated_indices(reference) if i in matched))
    counts["octave_notes"], counts["octave_truth"] = octave_errors(reference, estimate)
    return counts


def groups_of(entry):
    family = entry["family"]
    if not entry["reference"] and family in ("speech", "nonsinging"):
        return [family, "negatives"] + ([entry["kind"]] if family == "nonsinging" else [])
    groups = [family, "all sung", level_band(entry["level"])]
    if family == "noisy":
        groups.append("noisy %d dB" % entry["snr"])
    return groups


LEVEL_BANDS = ((-28.0, "peak -40..-28 dB"), (-16.0, "peak -28..-16 dB"), (0.0, "peak -16..-3 dB"))


def level_band(level):
    return next(name for top, name in LEVEL_BANDS if level < top)


def f_measure(matches, n_ref, n_est):
    precision = matches / n_est if n_est else 0.0
    recall = matches / n_ref if n_ref else 0.0
    return 2 * precision * recall / (precision + recall) if precision + recall else 0.0, precision, recall


def summarise(counts):
    """The figures of summed counts."""
    f, p, r = f_measure(counts["onset"], counts["ref"], counts["est"])
    figures = {"files": counts["files"], "notes": counts["ref"], "found": counts["est"], "minutes": counts["seconds"] / 60}
    if counts["ref"]:
        figures.update(F=f, P=p, R=r, F_offset=f_measure(counts["offset"], counts["ref"], counts["est"])[0],
                       F_150ms=f_measure(counts["loose"], counts["ref"], counts["est"])[0],
                       onset_error_ms=1000 * statistics.median(counts["errors"]) if counts["errors"] else None,
                       octave_notes=counts["octave_notes"], octave_truth=counts["octave_truth"],
                       repeated=counts["repeated"], repeated_found=counts["repeated_found"],
                       repeated_recall=counts["repeated_found"] / counts["repeated"] if counts["repeated"] else None)
    else:
        figures["false_per_minute"] = counts["est"] / (counts["seconds"] / 60) if counts["seconds"] else 0.0
    return figures


GROUP_ORDER = ["additive", "words", "sampled", "noisy", "noisy 30 dB", "noisy 20 dB", "noisy 10 dB",
               *(name for _, name in LEVEL_BANDS), "all sung", "speech", "nonsinging", "whisper", "breath",
               "laughter", "negatives"]
SUBGROUPS = {"noisy 30 dB", "noisy 20 dB", "noisy 10 dB", "whisper", "breath", "laughter"}


def score_set(manifest, systems, notes):
    """{system: {group: figures}} and {system: {file: counts}} of one set."""
    by_group, by_file = {}, {}
    for name, _, _ in systems:
        sums, files = {}, {}
        for entry in manifest["files"]:
            counts = score_file(entry["reference"], notes[(name, entry["path"])])
            files[entry["file"]] = {k: v for k, v in counts.items() if k != "errors"}
            for group in groups_of(entry):
                s = sums.setdefault(group, {"files": 0, "seconds": 0.0, "ref": 0, "est": 0, "onset": 0, "offset": 0,
                                            "loose": 0, "errors": [], "repeated": 0, "repeated_found": 0,
                                            "octave_notes": 0, "octave_truth": 0})
                s["files"] += 1
                s["seconds"] += entry["seconds"]
                for key, value in counts.items():
                    s[key] += value
        by_group[name] = {g: summarise(sums[g]) for g in GROUP_ORDER if g in sums}
        by_file[name] = files
    return by_group, by_file


def run_notes(binary, corpora, jobs, folder):
    """Transcribes and scores each corpus ({set: manifest}); returns everything the tables and
    the JSON report show."""
    first = next(iter(corpora.values()))["files"][0]["path"]
    systems = resolve_systems(binary, first, folder)
    report = {"systems": {name: {"options": options, "fell_back": fell_back} for name, options, fell_back in systems},
              "sets": {}, "files": {}}
    for set_name, manifest in corpora.items():
        out = os.path.join(folder, "transcriptions", set_name)
        os.makedirs(out, exist_ok=True)
        notes = transcribe_all(binary, systems, manifest["files"], out, jobs)
        report["sets"][set_name], report["files"][set_name] = score_set(manifest, systems, notes)
    return report


def table_rows(report, set_name):
    """The rows of one set's table."""
    def number(value, form="%.2f"):
        return "-" if value is None else form % value

    rows = []
    for system, groups in report["sets"][set_name].items():
        label = system + (" *" if report["systems"][system]["fell_back"] else "")
        for name, g in groups.items():
            group = "  " + name if name in SUBGROUPS else name
            if "F" in g:
                rows.append((label, group, g["files"], g["notes"], g["found"], number(g["F"]), number(g["F_offset"]),
                             number(g["F_150ms"]), number(g["P"]), number(g["R"]),
                             number(g["onset_error_ms"], "%+.0f"), "%d/%d" % (g["octave_notes"], g["octave_truth"]),
                             "%d/%d" % (g["repeated_found"], g["repeated"]) if g["repeated"] else "-", "-"))
            else:
                rows.append((label, group, g["files"], 0, g["found"], "-", "-", "-", "-", "-", "-", "-", "-",
                             "%.0f" % g["false_per_minute"]))
    header = ("system", "family", "files", "notes", "found", "F", "F+off", "F150", "P", "R", "onset ms", "octave",
              "repeated", "false/min")
    return header, rows


def legend(report):
    lines = ["F, P, R: onset within 50 ms and pitch within 50 cents (mir_eval); F+off: offset also within",
             "max(50 ms, 20% of the note); F150: onset within 150 ms; onset ms: median signed onset error of",
             "the notes found within 150 ms; octave: estimated notes overlapping a truth note 12 or 24",
             "semitones away / truth notes so hit; repeated: notes on the pitch of the note before (less than",
             "300 ms after it) found within 50 ms / all such; false/min: notes per minute where none is sung."]
    for name, system in report["systems"].items():
        command = "lummidi-render FILE -o X.mid " + " ".join(system["options"])
        note = " (*: this binary refuses --live-decisions, so plain --align)" if system["fell_back"] else ""
        lines.append("%s: %s%s" % (name, command.strip(), note))
    return lines
