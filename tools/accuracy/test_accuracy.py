"""Checks of the sung corpus and of the scoring behind the note and shift tables.

    /usr/bin/python3 -m unittest discover -s tools/accuracy -p 'test_*.py'
"""

import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import note_tables  # noqa: E402
import shift_table  # noqa: E402
import sung_corpus  # noqa: E402

SUNG = ("additive", "words")
SAMPLES_PER_FAMILY = 4


def f0_midi(samples, rate, low_hz=70.0, high_hz=1100.0):
    """A plain cumulative-mean-normalised difference pitch estimate of a short steady segment."""
    x = samples - samples.mean()
    longest, shortest = int(rate / low_hz), int(rate / high_hz)
    width = len(x) - longest
    d = np.array([np.sum((x[:width] - x[lag:lag + width]) ** 2) for lag in range(longest)])
    normalised = np.concatenate([[1.0], d[1:] * np.arange(1, longest) / np.maximum(np.cumsum(d[1:]), 1e-12)])
    lag = next((t for t in range(shortest, longest) if normalised[t] < 0.15), None)
    if lag is None:
        lag = shortest + int(np.argmin(normalised[shortest:]))
    while lag + 1 < longest and normalised[lag + 1] < normalised[lag]:
        lag += 1
    return 69.0 + 12.0 * np.log2(rate / lag / 440.0)


class CorpusTest(unittest.TestCase):
    def test_a_file_is_the_same_each_time_and_differs_between_sets(self):
        for family in ("additive", "words", "nonsinging"):
            first = sung_corpus.make_file("tuning", family, 1, [])
            again = sung_corpus.make_file("tuning", family, 1, [])
            other = sung_corpus.make_file("validation", family, 1, [])
            self.assertTrue(np.array_equal(first[0], again[0]), family)
            self.assertEqual(first[2], again[2], family)
            self.assertFalse(len(first[0]) == len(other[0]) and np.array_equal(first[0], other[0]), family)

    def test_the_sets_share_no_singer_vowel_sentence_or_voice(self):
        for table in (sung_corpus.SET_VOWELS, sung_corpus.SENTENCES, sung_corpus.ESPEAK_VOICES,
                      sung_corpus.WHISPER_VOICES, sung_corpus.KNOWN_MELODIES):
            self.assertFalse(set(table["tuning"]) & set(table["validation"]))
        names = {s: {singer["name"] for singer in sung_corpus.SINGERS[s]} for s in sung_corpus.SETS}
        self.assertFalse(names["tuning"] & names["validation"])

    def test_truth_notes_are_ordered_long_enough_and_inside_the_file(self):
        for set_name in sung_corpus.SETS:
            for family in SUNG:
                for index in range(SAMPLES_PER_FAMILY):
                    samples, rate, truth, info = sung_corpus.make_file(set_name, family, index, [])
                    self.assertGreater(len(truth), 2)
                    for (on, off, _), (next_on, _, _) in zip(truth, truth[1:] + [(len(samples) / rate, 0, 0)]):
                        self.assertGreaterEqual(off - on, 0.08 - 1e-9)
                        self.assertLessEqual(off, next_on + 1e-9)
                    self.assertAlmostEqual(20 * np.log10(np.max(np.abs(samples))), info["level"], delta=0.01)
                    self.assertTrue(-40.0 <= info["level"] <= -3.0)
                    self.assertIn(rate, sung_corpus.RATES)

    def test_held_notes_sound_at_their_truth_pitch(self):
        checked, off = 0, 0
        for family in SUNG:
            for index in range(SAMPLES_PER_FAMILY):
                samples, rate, truth, _ = sung_corpus.make_file("tuning", family, index, [])
                for on, end, pitch in truth:
                    if end - on < 0.2:
                        continue
                    middle = int((on + end) / 2 * rate)
                    segment = samples[middle - int(0.04 * rate):middle + int(0.04 * rate)]
                    checked += 1
                    off += abs(f0_midi(segment, rate) - pitch) > 0.9  # vibrato and drift stay within it
        self.assertGreater(checked, 30)
        self.assertLess(off / checked, 0.08)

    def test_noise_is_added_at_the_snr_asked_for(self):
        rng = np.random.default_rng(1)
        rate = 8000
        clean = np.sin(2 * np.pi * 200 * np.arange(2 * rate) / rate)
        clean[:rate // 2] = 0.0
        truth = [(0.5, 2.0, 55)]
        for kind in sung_corpus.NOISES:
            noisy = sung_corpus.add_noise(rng, clean, truth, rate, kind, 10)
            noise = noisy - clean
            snr = 10 * np.log10(np.mean(clean[rate // 2:] ** 2) / np.mean(noise ** 2))
            self.assertAlmostEqual(snr, 10.0, places=6)

    def test_a_written_set_reads_back(self):
        with tempfile.TemporaryDirectory() as folder:
            work = [(folder, "validation", "words-000", "words", 0, []),
                    (folder, "validation", "speech-000", "speech", 0, [])]
            files = [sung_corpus.write_one(job) for job in work]
            manifest = {"set": "validation", "seed": 0, "files": files}
            with open(os.path.join(folder, "manifest.json"), "w") as f:
                import json
                json.dump(manifest, f)
            read = sung_corpus.read_set(folder)
            truth = sung_corpus.make_file("validation", "words", 0, [])[2]
            self.assertEqual([(round(a, 6), round(b, 6), p) for a, b, p in truth], read["files"][0]["reference"])
            self.assertEqual([], read["files"][1]["reference"])
            samples, rate = sung_corpus.read_wav(read["files"][1]["path"])
            self.assertGreater(len(samples) / rate, 2.0)


class ScoringTest(unittest.TestCase):
    def test_counts_of_one_file(self):
        reference = [(0.0, 0.5, 60), (0.6, 1.0, 60), (1.0, 1.5, 62), (2.0, 2.5, 64)]
        cases = [
            ("all right", reference, {"onset": 4, "offset": 4, "repeated_found": 1, "octave_notes": 0}),
            ("repeat merged", [(0.0, 1.0, 60), (1.0, 1.5, 62), (2.0, 2.5, 64)],
             {"onset": 3, "offset": 2, "repeated_found": 0, "octave_notes": 0}),
            ("late and an octave up", [(0.1, 0.5, 60), (0.6, 1.0, 60), (1.0, 1.5, 74), (2.0, 2.5, 88)],
             {"onset": 1, "loose": 2, "octave_notes": 2, "octave_truth": 2}),
            ("nothing", [], {"onset": 0, "est": 0, "repeated": 1}),
        ]
        for name, estimate, expected in cases:
            counts = note_tables.score_file(reference, estimate)
            for key, value in expected.items():
                self.assertEqual(value, counts[key], "%s: %s" % (name, key))

    def test_shift_pairing_skips_an_inserted_note(self):
        base = [(0.5, 0.9, 60), (1.0, 1.4, 62), (3.0, 3.4, 60)]
        moved = [(0.501, 0.9, 60), (0.9, 1.0, 61), (1.002, 1.4, 62), (3.003, 3.4, 60)]
        same, moves = shift_table.movements(base, moved, 0.001)
        self.assertFalse(same)
        self.assertEqual(3, len(moves))
        self.assertAlmostEqual(0.002, max(moves), places=9)
        lost = [(0.5, 0.9, 60), (3.0, 3.4, 60)]
        self.assertEqual([0.0], [round(m, 9) for m in shift_table.movements(lost, [(3.0, 3.4, 60)], 0.0)[1]])


if __name__ == "__main__":
    unittest.main()
