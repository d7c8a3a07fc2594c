"""How the notes of lummidi-render depend on where the audio falls on the tracker's analysis step.

Each chosen recording of the sung corpus is written again behind 0 to 255 samples of silence and
transcribed by every system of note_tables. Per system: the files whose pitch sequence differs
from the unshifted one at some shift, the (file, shift) pairs that differ, and the largest and the
median onset movement beyond the shift itself over the notes that the two transcriptions share,
and how many of those moved more than 10 ms. Notes are paired by an alignment of the two note
lists that pairs notes of one pitch at the cost of their onset movement and leaves a note unpaired
at the cost of UNPAIRED seconds: a note that moved by more than twice that counts as lost and
found, not as moved.
"""

import os
import statistics

import numpy as np

import note_tables
import sung_corpus

SHIFTS = (0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 127, 160, 200, 248, 255)
PER_FAMILY = 2
FAMILIES = ("additive", "words", "sampled", "noisy")
LOUD_ENOUGH = -25.0  # dBFS peak: quieter files give the engine too few notes to compare
UNPAIRED = 0.25
FAR_MOVE = 0.01


def chosen_files(manifest):
    """The first PER_FAMILY loud-enough files of each sung family."""
    chosen = []
    for family in FAMILIES:
        picks = [e for e in manifest["files"] if e["family"] == family and e["level"] >= LOUD_ENOUGH and e["reference"]]
        chosen += picks[:PER_FAMILY]
    return chosen


def write_shifted(entry, folder):
    """The entry behind each shift's silence: [(shift, entry-like dict)]."""
    samples, rate = sung_corpus.read_wav(entry["path"])
    stem = os.path.splitext(entry["file"])[0]
    shifted = []
    for shift in SHIFTS:
        path = os.path.join(folder, "%s.shift%03d.wav" % (stem, shift))
        sung_corpus.write_wav16(path, np.concatenate([np.zeros(shift), samples]), rate)
        shifted.append((shift, {"path": path, "rate": rate}))
    return shifted


def paired_moves(base, moved, shift_seconds):
    """The onset movements of the notes an alignment of the two note lists pairs (same pitch,
    cost |movement|; an unpaired note costs UNPAIRED)."""
    n, m = len(base), len(moved)
    cost = np.zeros((n + 1, m + 1))
    cost[:, 0] = np.arange(n + 1) * UNPAIRED
    cost[0, :] = np.arange(m + 1) * UNPAIRED

    def move(i, j):
        if base[i][2] != moved[j][2]:
            return np.inf
        return abs(moved[j][0] - shift_seconds - base[i][0])

    for i in range(n):
        for j in range(m):
            cost[i + 1, j + 1] = min(cost[i, j] + move(i, j), cost[i, j + 1] + UNPAIRED, cost[i + 1, j] + UNPAIRED)
    moves, i, j = [], n, m
    while i > 0 and j > 0:
        if cost[i, j] == cost[i - 1, j - 1] + move(i - 1, j - 1):
            moves.append(move(i - 1, j - 1))
            i, j = i - 1, j - 1
        elif cost[i, j] == cost[i - 1, j] + UNPAIRED:
            i -= 1
        else:
            j -= 1
    return moves


def movements(base, moved, shift_seconds):
    """Whether the two pitch sequences are the same, and the onset movements beyond the shift of
    the notes the two transcriptions share."""
    same = [p for _, _, p in base] == [p for _, _, p in moved]
    return same, paired_moves(base, moved, shift_seconds)


def run_shifts(binary, corpora, jobs, folder):
    """{set: {system: figures}} and the chosen files."""
    any_manifest = next(iter(corpora.values()))
    systems = note_tables.resolve_systems(binary, any_manifest["files"][0]["path"], folder)
    report = {"systems": {name: {"options": o, "fell_back": f} for name, o, f in systems}, "shifts": list(SHIFTS),
              "sets": {}}
    for set_name, manifest in corpora.items():
        out = os.path.join(folder, "shifts", set_name)
        os.makedirs(out, exist_ok=True)
        chosen = chosen_files(manifest)
        shifted = {e["file"]: write_shifted(e, out) for e in chosen}
        entries = [s for e in chosen for _, s in shifted[e["file"]]]
        notes = note_tables.transcribe_all(binary, systems, entries, out, jobs)
        per_system = {}
        for name, _, _ in systems:
            changed_files, changed_pairs, moves, worst = 0, 0, [], {}
            for e in chosen:
                runs = shifted[e["file"]]
                base = notes[(name, runs[0][1]["path"])]
                changed = False
                for shift, s in runs[1:]:
                    same, m = movements(base, notes[(name, s["path"])], shift / s["rate"])
                    changed |= not same
                    changed_pairs += not same
                    moves += m
                    if m:
                        worst[e["file"]] = max(worst.get(e["file"], 0.0), max(m))
                changed_files += changed
            per_system[name] = {"files": [e["file"] for e in chosen], "changed_files": changed_files,
                                "changed_pairs": changed_pairs, "pairs": len(chosen) * (len(SHIFTS) - 1),
                                "max_move_ms": 1000 * max(moves) if moves else None,
                                "median_move_ms": 1000 * statistics.median(moves) if moves else None,
                                "far_moves": sum(1 for v in moves if v > FAR_MOVE), "paired_notes": len(moves),
                                "max_move_ms_by_file": {f: 1000 * v for f, v in worst.items()}}
        report["sets"][set_name] = per_system
    return report


def table_rows(report):
    rows = []
    for set_name, per_system in report["sets"].items():
        for name, s in per_system.items():
            label = name + (" *" if report["systems"][name]["fell_back"] else "")
            rows.append((set_name, label, len(s["files"]), s["changed_files"], "%d/%d" % (s["changed_pairs"], s["pairs"]),
                         "-" if s["max_move_ms"] is None else "%.1f" % s["max_move_ms"],
                         "-" if s["median_move_ms"] is None else "%.2f" % s["median_move_ms"],
                         "%d/%d" % (s["far_moves"], s["paired_notes"])))
    return ("set", "system", "files", "changed", "shifts changed", "max move ms", "median move ms", "moved > 10 ms"), rows


def legend(report):
    return ["Each file behind %d shifts of silence (%s samples)."
            % (len(report["shifts"]), ", ".join(str(s) for s in report["shifts"])),
            "changed: files whose pitch sequence differs from the unshifted one at some shift;",
            "shifts changed: (file, shift) pairs that differ; move: onset",
            "movement beyond the shift itself of the notes both transcriptions share (paired by pitch and",
            "onset; a note moved by more than %.0f ms counts as lost and found)." % (2000 * UNPAIRED)] + [
            "%s: --align (*: this binary refuses --live-decisions)" % name
            for name, system in report["systems"].items() if system["fell_back"]]
