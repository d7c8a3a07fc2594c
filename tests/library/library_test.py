#!/usr/bin/python3
"""lummidi-render over a whole library: one tree of small generated recordings with the same
names in many folders, transcribed (a) in one run, (b) in a run stopped by SIGTERM part way and
the same command run again with --skip-existing, and (c) as four shares run by GNU parallel, each
share reading the library from a list in an order of its own. All three must leave byte-identical
output trees, and their reports must account for every input exactly once.

Usage: library_test.py --render PATH/lummidi-render [--files N] [--keep DIR]
"""

import argparse
import hashlib
import json
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

RATE = 8000
SECONDS = 0.3


def tone(path, pitch):
    """A short sung-like note: a sine at `pitch` with a soft start and end, 16-bit mono."""
    frequency = 440.0 * 2 ** ((pitch - 69) / 12)
    count = int(RATE * SECONDS)
    fade = int(RATE * 0.02)
    frames = bytearray()
    for i in range(count):
        gain = min(1.0, i / fade, (count - 1 - i) / fade)
        frames += struct.pack("<h", int(12000 * gain * math.sin(2 * math.pi * frequency * i / RATE)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def make_library(root, files):
    """`files` recordings as singer-S/session-N/takeT.wav (every name in many folders), with
    hidden files and folders and files that are not audio by name, which must be left out."""
    relatives = []
    per_session = 10
    for i in range(files):
        singer, rest = divmod(i, per_session * 10)
        session, take = divmod(rest, per_session)
        relative = f"singer-{singer:03d}/session-{session}/take{take + 1}.wav"
        relatives.append(relative)
    written = {}
    for i, relative in enumerate(relatives):
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        pitch = 48 + (i * 7) % 30
        # Files of the same pitch are the same bytes: write each once and copy it.
        if pitch in written:
            shutil.copyfile(written[pitch], path)
        else:
            tone(path, pitch)
            written[pitch] = path
    for hidden in (".hidden.wav", "singer-000/.sync/take1.wav", "singer-001/session-0/.take1.wav"):
        os.makedirs(os.path.dirname(os.path.join(root, hidden)), exist_ok=True)
        shutil.copyfile(written[48], os.path.join(root, hidden))
    for other in ("notes.txt", "singer-000/cover.jpg"):
        with open(os.path.join(root, other), "w") as out:
            out.write("not audio\n")
    return sorted(relatives)


def tree(folder):
    """Every file below `folder`, hidden ones too, by relative path, with its SHA-256."""
    found = {}
    for directory, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


def read_report(path):
    records, summaries = [], []
    with open(path) as f:
        for line in f:
            record = json.loads(line)
            (summaries if record["type"] == "summary" else records).append(record)
    return records, summaries


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def expect_tree(name, got, want):
    if got == want:
        return
    missing = sorted(set(want) - set(got))[:5]
    extra = sorted(set(got) - set(want))[:5]
    differing = sorted(k for k in set(got) & set(want) if got[k] != want[k])[:5]
    raise Failure(f"{name}: the output tree differs from the one-run tree: missing {missing}, "
                  f"extra {extra}, different {differing}")


def expect_once(name, records, relatives):
    seen = sorted(r["relative"] for r in records)
    duplicates = sorted({r for r in seen if seen.count(r) > 1})[:5] if len(seen) != len(set(seen)) else []
    check(not duplicates, f"{name}: inputs reported more than once: {duplicates}")
    check(seen == relatives, f"{name}: {len(seen)} inputs reported, {len(relatives)} expected; missing "
          f"{sorted(set(relatives) - set(seen))[:5]}, unexpected {sorted(set(seen) - set(relatives))[:5]}")


def said(result):
    """What a run had to say: its standard error and its lines for inputs not written."""
    lines = [line for line in result.stdout.splitlines() if ": written " not in line and ": skipped: " not in line]
    return (result.stderr + "\n".join(lines))[-3000:]


def run(command, **kwargs):
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    return result, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--keep")
    args = parser.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="lummidi-library-test-")
    os.makedirs(work, exist_ok=True)
    library = os.path.join(work, "library")
    try:
        started = time.monotonic()
        relatives = make_library(library, args.files)
        print(f"library: {len(relatives)} recordings written in {time.monotonic() - started:.1f} s", flush=True)

        def command(out, report, *extra):
            return [args.render, "--out-dir", os.path.join(work, out), "--notes", "--quiet",
                    "--report", os.path.join(work, report), *extra]

        # (a) One run.
        one, seconds = run(command("one", "one.jsonl", library, "--jobs", "2"))
        check(one.returncode == 0, f"one run: exit {one.returncode}\n{said(one)}")
        reference = tree(os.path.join(work, "one"))
        check(len(reference) == 2 * len(relatives), f"one run: {len(reference)} files for {len(relatives)} inputs")
        check(not any(os.path.basename(p).startswith(".") for p in reference), "one run left hidden files")
        check(os.path.join("singer-000", "session-0", "take1.mid") in reference, "one run: no mirrored output")
        records, summaries = read_report(os.path.join(work, "one.jsonl"))
        expect_once("one run", records, relatives)
        check(all(r["status"] == "written" and r["exit_code"] == 0 and r["notes"] >= 1 for r in records),
              "one run: not every input written with notes")
        check(len(summaries) == 1 and summaries[0]["written"] == len(relatives)
              and summaries[0]["stopped_by"] is None, f"one run: summary {summaries}")
        check("2 files are left out" in one.stderr, f"one run: no notice of the files left out\n{one.stderr}")
        print(f"(a) one run: {seconds:.1f} s, {len(relatives) / seconds:.0f} files/s", flush=True)

        # (b) Stopped by SIGTERM once half the outputs are there, then the same command again.
        resumed_command = command("resumed", "resumed.jsonl", library, "--jobs", "2", "--skip-existing")
        started = time.monotonic()
        first = subprocess.Popen(command("resumed", "stopped.jsonl", library, "--jobs", "2", "--skip-existing"),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        resumed_dir = os.path.join(work, "resumed")
        while first.poll() is None:
            done = sum(len(n) for _, _, n in os.walk(resumed_dir)) if os.path.isdir(resumed_dir) else 0
            if done >= len(relatives):  # half the inputs, a MIDI file and a listing each
                first.send_signal(signal.SIGTERM)
                break
            time.sleep(0.02)
        stderr = first.communicate()[1]
        check(first.returncode == 143, f"stopped run: exit {first.returncode}, expected 143\n{stderr[-2000:]}")
        check("stopped by SIGTERM" in stderr, f"stopped run: no message\n{stderr[-2000:]}")
        stopped_records, stopped_summaries = read_report(os.path.join(work, "stopped.jsonl"))
        check(len(stopped_summaries) == 1 and stopped_summaries[0]["stopped_by"] == "SIGTERM"
              and stopped_summaries[0]["not_started"] > 0
              and stopped_summaries[0]["not_started"] + len(stopped_records) == len(relatives),
              f"stopped run: summary {stopped_summaries}, {len(stopped_records)} records")
        partial = tree(resumed_dir)
        check(all(reference.get(p) == h for p, h in partial.items()),
              "stopped run: an output differs from the one-run tree (or is not one of its files)")

        again, _ = run(resumed_command)
        seconds = time.monotonic() - started
        check(again.returncode == 0, f"resumed run: exit {again.returncode}\n{said(again)}")
        expect_tree("stopped and resumed", tree(resumed_dir), reference)
        resumed_records, _ = read_report(os.path.join(work, "resumed.jsonl"))
        expect_once("resumed run", resumed_records, relatives)
        skipped = sorted(r["relative"] for r in resumed_records if r["status"] == "skipped")
        check(skipped == sorted(r["relative"] for r in stopped_records),
              "resumed run: the skipped inputs are not those the stopped run finished")
        expect_once("stopped and resumed runs",
                    stopped_records + [r for r in resumed_records if r["status"] != "skipped"], relatives)
        print(f"(b) stopped after {len(stopped_records)} inputs and resumed: {seconds:.1f} s", flush=True)

        # (c) Four shares run by GNU parallel, each reading the library from a list in its own
        # order, with blank lines and a path named twice.
        for k in range(1, 5):
            listed = list(relatives)
            random.Random(k).shuffle(listed)
            listed.insert(len(listed) // 2, "")
            listed.append(listed[0])
            with open(os.path.join(work, f"list-{k}.txt"), "w") as out:
                out.write("\n".join(listed) + "\n")
        shards, seconds = run(["parallel", "--will-cite", "--halt", "never", "-j", "2"]
                              + command("shards", "shard-{}.jsonl", "--from-list", os.path.join(work, "list-{}.txt"),
                                        "--base", library, "--jobs", "1", "--shard", "{}/4")
                              + [":::", "1", "2", "3", "4"])
        check(shards.returncode == 0, f"shards: parallel exit {shards.returncode}\n{said(shards)}")
        expect_tree("four shares", tree(os.path.join(work, "shards")), reference)
        shard_records = []
        for k in range(1, 5):
            records, summaries = read_report(os.path.join(work, f"shard-{k}.jsonl"))
            check(len(summaries) == 1 and summaries[0]["shard"] == f"{k}/4"
                  and summaries[0]["all_inputs"] == len(relatives) and 0 < summaries[0]["inputs"] < len(relatives),
                  f"share {k}: summary {summaries}")
            shard_records += records
        expect_once("four shares", shard_records, relatives)
        print(f"(c) four shares with GNU parallel: {seconds:.1f} s", flush=True)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
