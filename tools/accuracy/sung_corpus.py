"""Sung lines of known truth for the note-accuracy tables, and the negatives they are scored with.

Every file is made deterministically from the seed of its set, its family and its index, so a set
written twice is the same bytes. Families:

- "additive": a harmonic voice (a source with a spectral tilt through a cascade of four vowel
  formants, jitter, shimmer, breath noise) singing phrases with legato glides (40-200 ms), detached notes, onset scoops (-50 to
  -200 cents over 30-100 ms), vibrato with a delayed onset (4.5-7 Hz, 20-80 cents), slow drift,
  a per-singer tuning offset within 25 cents of A440, and repeated notes split by a level dip.
- "words": the same voice singing syllables, so that consonants stand between notes: plosives (a
  20-70 ms closure, voiced or not, then a burst and aspiration), fricatives (40-150 ms of noise,
  voiced or not), nasals and liquids (a quiet voiced murmur with its own formants whose pitch
  glides into the vowel), melismas (several notes on one vowel), repeated notes on one pitch split
  by a consonant or by a level dip, and codas after the last vowel of a phrase.
- "sampled": the General MIDI sound font's recorded voices (Choir Aahs, Voice Oohs, Synth Voice)
  rendered by fluidsynth from melodies.
- "noisy": new lines of the three families above with white or pink noise at 30, 20 or 10 dB.
- "speech": espeak-ng sentences in several voices, speeds and pitches (truth: no notes).
- "nonsinging": whispered speech, breathing, and laughter-like bursts (truth: no notes).

Truth, where a choice had to be made:
- A legato glide belongs to the notes it joins: the earlier note ends and the next begins at the
  middle of the glide (where the pitch has gone half the interval).
- A level dip between two notes: the boundary is the dip's lowest point.
- A scoop belongs to the note it leads into: the note starts where the voice starts.
- With a consonant between notes, the earlier note ends where its vowel ends and the next starts
  where its vowel starts (the consonant belongs to neither note).
- A note's end after a release (a rest or a detached note follows) is the middle of the release.
- The sampled voices: the MIDI note-on and note-off times.
- SNR: the mean power of the clean line over its truth notes against the mean power of the noise.
- Level: the peak of the written file in dBFS (the noisy files after the noise is added).

The tuning and the validation set share nothing: different seeds, melodies, vowels, singers,
sentences and espeak-ng voices.
"""

import csv
import json
import os
import subprocess
import tempfile
import wave

import numpy as np

CONTROL_RATE = 1000  # the control curves (pitch, level, formants) have one value per millisecond
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SETS = {"tuning": 3301, "validation": 3302}
RATES = (44100, 48000)
SNRS = (30, 20, 10)
NOISES = ("white", "pink")

# Formant frequencies (Hz) of adult vowels; the singers scale them.
VOWELS = {
    "a": (730, 1090, 2440, 3400), "i": (270, 2290, 3010, 3700), "o": (570, 840, 2410, 3300),
    "e": (530, 1840, 2480, 3500), "oo": (440, 1020, 2240, 3300),
    "u": (300, 870, 2240, 3200), "ae": (660, 1720, 2410, 3400), "uh": (640, 1190, 2390, 3400),
    "ih": (390, 1990, 2550, 3600), "aw": (590, 880, 2540, 3300),
}
MURMUR = (260, 1150, 2350, 3300)  # nasals and liquids: a low first formant, weak upper ones
FORMANT_WIDTHS = np.array([90.0, 110.0, 160.0, 220.0])

# Singers: range (MIDI), formant scale, spectral tilt, jitter (cents), shimmer (dB), breathiness.
SINGERS = {
    "tuning": [
        {"name": "bass", "low": 40, "high": 60, "scale": 0.95, "tilt": 1.1, "jitter": 6, "shimmer": 0.4, "breath": 0.03},
        {"name": "alto", "low": 53, "high": 74, "scale": 1.12, "tilt": 1.3, "jitter": 8, "shimmer": 0.6, "breath": 0.06},
        {"name": "tenor", "low": 48, "high": 69, "scale": 1.0, "tilt": 1.0, "jitter": 5, "shimmer": 0.3, "breath": 0.04},
    ],
    "validation": [
        {"name": "baritone", "low": 43, "high": 64, "scale": 0.98, "tilt": 1.2, "jitter": 7, "shimmer": 0.5, "breath": 0.05},
        {"name": "soprano", "low": 60, "high": 81, "scale": 1.2, "tilt": 1.4, "jitter": 9, "shimmer": 0.7, "breath": 0.07},
        {"name": "mezzo", "low": 55, "high": 76, "scale": 1.15, "tilt": 1.15, "jitter": 6, "shimmer": 0.5, "breath": 0.04},
    ],
}
SET_VOWELS = {"tuning": ("a", "i", "o", "e", "oo"), "validation": ("u", "ae", "uh", "ih", "aw")}

SAMPLED_VOICES = [("Choir Aahs", 52, 48, 76), ("Voice Oohs", 53, 50, 76), ("Synth Voice", 54, 48, 79)]
# Which of run-accuracy's melodies each set sings, besides its own generated ones.
KNOWN_MELODIES = {"tuning": ("scale", "leaps", "long notes"), "validation": ("twinkle", "run")}

SENTENCES = {
    "tuning": [
        "The quick brown fox jumps over the lazy dog near the river bank.",
        "Please call me back when you have finished reading the report.",
        "We walked along the beach until the sun went down behind the hills.",
        "Could you tell me how to get to the station from here?",
        "Our meeting has been moved to Thursday afternoon at three o'clock.",
        "She sells sea shells by the sea shore every summer morning.",
        "I think the weather will be much better later this week.",
        "There are seven apples and four oranges left in the basket.",
        "He opened the window and listened to the birds in the garden.",
        "Remember to switch off the lights before you leave the office.",
        "The children were laughing and playing football in the park.",
        "Turn left at the second corner and keep going for two miles.",
    ],
    "validation": [
        "A good cup of coffee makes every morning a little easier to face.",
        "The train to the airport leaves every twenty minutes on weekdays.",
        "My grandmother grew tomatoes, beans and potatoes in her garden.",
        "If it rains tomorrow we will stay at home and watch a film.",
        "The museum opens at nine and closes early on public holidays.",
        "Nobody knew where the old map had been hidden all those years.",
        "Write your name at the top of the page and answer every question.",
        "The engineer explained how the bridge was built in only a year.",
        "Let me know if you need any help carrying those heavy boxes.",
        "Bright stars filled the sky above the quiet mountain village.",
        "He forgot his umbrella again and arrived completely soaked.",
        "Fresh bread from the bakery smells wonderful in the morning.",
    ],
}
ESPEAK_VOICES = {
    "tuning": ["en+m1", "en-us+f2", "en+m3", "en-us+f4", "en-gb-x-rp+m5", "en+f1"],
    "validation": ["en-us+m2", "en+f3", "en-gb-scotland+m4", "en-us+f5", "en+m7", "en-029+klatt"],
}
WHISPER_VOICES = {"tuning": ["en+whisper", "en-us+whisperf"], "validation": ["en-us+whisper", "en+whisperf"]}

# Files per family in each set: (family, count). The noisy family covers every noise and SNR for
# each of its three sources; sampled covers every voice for each melody.
FAMILY_COUNTS = {"additive": 24, "words": 30, "speech": 12, "nonsinging": 9}


# ---------------------------------------------------------------------------------------------
# Small signal helpers.


def raised_cosine(n):
    """n values rising from 0 to 1 (first and last excluded)."""
    if n <= 0:
        return np.zeros(0)
    return 0.5 - 0.5 * np.cos(np.pi * (np.arange(n) + 0.5) / n)


def ms(seconds):
    return int(round(seconds * CONTROL_RATE))


def band_noise(rng, n, rate, low, high, order=2):
    from scipy import signal
    high = min(high, 0.45 * rate)
    low = min(low, 0.5 * high)
    sos = signal.butter(order, [low, high], btype="band", fs=rate, output="sos")
    return signal.sosfilt(sos, rng.standard_normal(n + 256))[256:]


def pink_noise(rng, n):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum))
    spectrum[1:] /= np.sqrt(f[1:])
    spectrum[0] = 0.0
    pink = np.fft.irfft(spectrum, n)
    return pink / np.sqrt(np.mean(pink ** 2))


def smoothed_noise(rng, n, width):
    kernel = np.ones(width) / width
    return np.convolve(rng.standard_normal(n + width), kernel, mode="same")[:n] * np.sqrt(width)


def moving_average(x, width):
    if width <= 1:
        return x
    pad = np.pad(x, ((width, width), (0, 0)), mode="edge")
    kernel = np.ones(width) / width
    return np.stack([np.convolve(pad[:, j], kernel, mode="same")[width:-width] for j in range(x.shape[1])], axis=1)


# ---------------------------------------------------------------------------------------------
# A sung line: control curves filled by the phrase planner, then sung by the additive voice.


class Line:
    """Control curves of one file at CONTROL_RATE: the sung pitch (MIDI, NaN where there is no
    voice), the voiced level, four formant frequencies; the noise events (consonants, breath) in
    seconds; and the truth notes."""

    def __init__(self, seconds):
        n = ms(seconds) + 1
        self.midi = np.full(n, np.nan)
        self.amp = np.zeros(n)
        self.formants = np.tile(np.array(VOWELS["a"], dtype=float), (n, 1))
        self.noises = []  # (start s, length s, kind, level)
        self.truth = []  # (onset s, offset s, midi)

    def span(self, start, end):
        a, b = max(0, ms(start)), min(len(self.amp), ms(end))
        return slice(a, max(a, b))


def render_voice(line, rate, singer, rng):
    """Sings the line's curves: harmonics up to 5.5 kHz of a source with the singer's tilt through
    the vocal tract's formants, with jitter and shimmer, plus breath noise that follows the voiced
    level."""
    n_control = len(line.amp)
    n = int(n_control / CONTROL_RATE * rate)
    tc = np.arange(n_control) / CONTROL_RATE
    ts = np.arange(n) / rate
    voiced_c = line.amp > 0.0
    out = np.zeros(n)
    if not voiced_c.any():
        return out
    midi = line.midi.copy()
    known = np.flatnonzero(~np.isnan(midi))
    midi = np.interp(np.arange(n_control), known, midi[known])  # held through unvoiced parts
    midi += singer["jitter"] / 100.0 * smoothed_noise(rng, n_control, 4) / 2.0
    shimmer = 10.0 ** (singer["shimmer"] * smoothed_noise(rng, n_control, 3) / 2.0 / 20.0)
    hz_c = 440.0 * 2.0 ** ((midi - 69.0) / 12.0)
    amp_s = np.interp(ts, tc, line.amp * shimmer)
    active = np.flatnonzero(amp_s > 1e-5)
    ta = ts[active]
    phase = 2.0 * np.pi * np.cumsum(np.interp(ts, tc, hz_c)) / rate
    phase = phase[active]
    formants = line.formants * singer["scale"]
    widths = FORMANT_WIDTHS * singer["scale"]
    limit = min(5500.0, 0.45 * rate)
    lowest = hz_c[voiced_c].min()
    voice = np.zeros(len(active))
    for k in range(1, int(limit / lowest) + 1):
        fk = k * hz_c
        gain = vocal_tract(fk, formants, widths) * k ** (-singer["tilt"])
        gain[fk > limit] = 0.0
        voice += np.interp(ta, tc, gain) * np.sin(k * phase + rng.uniform(0, 2 * np.pi))
    out[active] = voice * amp_s[active]
    peak = np.max(np.abs(out)) or 1.0
    out /= peak
    breath = band_noise(rng, n, rate, 900.0, 5000.0)
    out += singer["breath"] * breath / np.std(breath) * amp_s
    return out


def vocal_tract(f, formants, widths):
    """The gain at frequencies `f` (one per control step) of a cascade of the four formant
    resonators: 1 well below the first formant, F/B at each peak, falling above the last."""
    f = f[:, None]
    squared = formants ** 2
    return np.prod(squared / np.sqrt((squared - f ** 2) ** 2 + (widths * f) ** 2), axis=1)


NOISE_BANDS = {"burst": (400.0, 8000.0), "aspiration": (500.0, 4000.0), "s": (4000.0, 9500.0),
               "sh": (1800.0, 5500.0), "f": (1000.0, 8000.0), "breath": (300.0, 3000.0)}


def render_noises(line, rate, rng, n):
    """The consonant and breath noises, each a band of noise with a smooth envelope; the burst of
    a plosive decays fast."""
    out = np.zeros(n)
    for start, length, kind, level in line.noises:
        a = int(start * rate)
        m = max(8, int(length * rate))
        if a >= n:
            continue
        m = min(m, n - a)
        low, high = NOISE_BANDS[kind]
        noise = band_noise(rng, m, rate, low, high)
        noise /= np.std(noise) or 1.0
        if kind == "burst":
            envelope = np.exp(-np.arange(m) / (0.25 * m))
        else:
            edge = min(m // 2, int(0.012 * rate) if kind != "breath" else m // 3)
            envelope = np.ones(m)
            envelope[:edge] = raised_cosine(edge)
            envelope[m - edge:] = raised_cosine(edge)[::-1]
        out[a:a + m] += level * envelope * noise
    return out


# ---------------------------------------------------------------------------------------------
# Melodies and phrase plans.

MAJOR = (0, 2, 4, 5, 7, 9, 11)
MINOR = (0, 2, 3, 5, 7, 8, 10)
DURATIONS = np.array([0.08, 0.11, 0.15, 0.2, 0.28, 0.38, 0.5, 0.7, 0.95, 1.3])
DURATION_WEIGHTS = np.array([3, 3, 4, 5, 6, 6, 6, 4, 3, 2], dtype=float)


def scale_pitches(rng, low, high):
    tonic = int(rng.integers(low, low + 12))
    steps = MAJOR if rng.random() < 0.6 else MINOR
    return [p for p in range(low, high + 1) if (p - tonic) % 12 in steps]


def walk(rng, pitches, count, repeat_chance, start=None):
    """A melody of `count` notes on the scale: mostly steps, some leaps, some repeats."""
    i = start if start is not None else int(rng.integers(len(pitches) // 4, 3 * len(pitches) // 4))
    notes = []
    for _ in range(count):
        notes.append(pitches[i])
        r = rng.random()
        if r < repeat_chance:
            step = 0
        elif r < repeat_chance + 0.65:
            step = int(rng.choice([-2, -1, -1, 1, 1, 2]))
        else:
            step = int(rng.choice([-5, -4, -3, 3, 4, 5, 7]))
        i = int(np.clip(i + step, 0, len(pitches) - 1))
    return notes, i


def durations(rng, count, fast):
    weights = DURATION_WEIGHTS.copy()
    if fast:
        weights[:3] *= 4
    picked = rng.choice(DURATIONS, size=count, p=weights / weights.sum())
    return [max(0.08, float(d) * rng.uniform(0.9, 1.1)) for d in picked]


def plan_phrases(rng, singer, family, phrase_count):
    """Phrases of notes: each note has a pitch, a length and how it is reached ("start" after a
    rest, "glide", "dip", "gap" or a consonant) with that transition's numbers."""
    pitches = scale_pitches(rng, singer["low"], singer["high"])
    position = None
    phrases = []
    for _ in range(phrase_count):
        count = int(rng.integers(3, 9))
        melody, position = walk(rng, pitches, count, 0.15 if family == "additive" else 0.25, position)
        lengths = durations(rng, count, fast=rng.random() < 0.35)
        phrase = []
        for k, (pitch, length) in enumerate(zip(melody, lengths)):
            note = {"pitch": pitch, "length": length}
            if k == 0:
                note["into"] = "start"
            elif pitch == melody[k - 1]:
                note["into"] = "dip" if (family == "additive" or rng.random() < 0.35) else "consonant"
            elif family == "additive":
                note["into"] = "glide" if rng.random() < 0.65 else "gap"
            else:
                note["into"] = "glide" if rng.random() < 0.25 else "consonant"  # melisma or a new syllable
            phrase.append(note)
        phrases.append(phrase)
    return phrases


CONSONANTS = ("plosive", "plosive-voiced", "fricative", "fricative-voiced", "nasal", "liquid")


def consonant_plan(rng):
    kind = str(rng.choice(CONSONANTS))
    if kind.startswith("plosive"):
        closure = rng.uniform(0.02, 0.07)
        burst = rng.uniform(0.005, 0.012)
        aspiration = rng.uniform(0.0, 0.008) if kind.endswith("voiced") else rng.uniform(0.015, 0.045)
        return {"kind": kind, "closure": closure, "burst": burst, "aspiration": aspiration,
                "length": closure + burst + aspiration}
    if kind.startswith("fricative"):
        return {"kind": kind, "band": str(rng.choice(["s", "sh", "f"])), "length": rng.uniform(0.04, 0.15)}
    return {"kind": kind, "length": rng.uniform(0.04, 0.12), "level": rng.uniform(0.12, 0.3)}


def lay_out(rng, phrases, family):
    """Times every note: returns the notes with onset, offset and transition numbers, the rests
    between phrases and the total length."""
    t = rng.uniform(0.2, 0.5)
    laid, rests = [], []
    for p, phrase in enumerate(phrases):
        previous = None
        for note in phrase:
            note = dict(note)
            into = note["into"]
            if into == "start" or into == "consonant":
                if family == "words" and (into == "consonant" or rng.random() < 0.7):
                    note["consonant"] = consonant_plan(rng)
                    note["into"] = "consonant"
                    base = t if previous is None else previous["offset"]
                    note["onset"] = base + note["consonant"]["length"]
                else:
                    note["onset"] = t if previous is None else previous["offset"]
                    note["into"] = "start" if previous is None else "dip"
            elif into == "gap":
                note["gap"] = rng.uniform(0.04, 0.15)
                note["onset"] = previous["offset"] + note["gap"]
            else:  # glide or dip: at the boundary itself
                note["onset"] = previous["offset"]
            if note["into"] == "glide":
                shortest = min(previous["length"], note["length"])
                note["glide"] = min(rng.uniform(0.04, 0.2), 0.6 * shortest)
            if note["into"] == "dip":
                shortest = min(previous["length"], note["length"])
                note["dip"] = min(rng.uniform(0.04, 0.12), 0.6 * shortest)
                note["depth"] = 10.0 ** (-rng.uniform(10.0, 25.0) / 20.0)
            if note["into"] in ("start", "gap", "consonant") and rng.random() < 0.55:
                note["scoop"] = (-rng.uniform(50.0, 200.0), rng.uniform(0.03, 0.1))
            note["offset"] = note["onset"] + note["length"]
            laid.append(note)
            previous = note
        release = rng.uniform(0.03, 0.08)
        previous["release"] = release
        t = previous["offset"] + release / 2.0
        if family == "words" and rng.random() < 0.4:
            previous["coda"] = consonant_plan(rng)
            t += previous["coda"]["length"]
        if p + 1 < len(phrases):
            rest = rng.uniform(0.35, 0.9)
            rests.append((t, rest))
            t += rest
    return laid, rests, t + rng.uniform(0.25, 0.5)


def fill_line(rng, laid, rests, total, vowels, tuning_cents, vibrato):
    """The control curves of a laid-out line and its truth."""
    line = Line(total)
    vowel = str(rng.choice(vowels))
    for i, note in enumerate(laid):
        if note["into"] != "glide":  # a melisma keeps its vowel
            vowel = str(rng.choice(vowels))
        note["vowel"] = vowel
        next_note = laid[i + 1] if i + 1 < len(laid) else None
        ends_phrase = "release" in note
        if next_note is not None and next_note["into"] in ("glide", "dip") and not ends_phrase:
            end = note["offset"]
        else:
            end = note["offset"] + note.get("release", 0.02) / 2.0
        region = line.span(note["onset"], end)
        t = np.arange(region.stop - region.start) / CONTROL_RATE
        pitch = note["pitch"] + tuning_cents / 100.0
        curve = np.full(len(t), float(pitch))
        drift = rng.uniform(-15.0, 15.0) / 100.0
        curve += drift * raised_cosine(len(t))
        if note["length"] >= 0.35:
            delay = rng.uniform(0.15, 0.35)
            depth = vibrato["depth"] * rng.uniform(0.8, 1.2) / 100.0
            rate = vibrato["rate"] * rng.uniform(0.95, 1.05)
            onset_ramp = np.clip((t - delay) / 0.15, 0.0, 1.0)
            curve += depth * onset_ramp * np.sin(2 * np.pi * rate * np.maximum(0.0, t - delay))
        if "scoop" in note:
            cents, length = note["scoop"]
            m = min(len(t), ms(length))
            curve[:m] += cents / 100.0 * (1.0 - raised_cosine(m))
        line.midi[region] = curve
        line.formants[region] = VOWELS[vowel]
        level = rng.uniform(0.75, 1.0)
        line.amp[region] = level
        if note["into"] in ("start", "gap", "consonant"):
            m = min(len(t), ms(rng.uniform(0.01, 0.04)))
            line.amp[region.start:region.start + m] *= raised_cosine(m)
        if next_note is None or ends_phrase or next_note["into"] in ("gap", "consonant"):
            release = note.get("release", 0.02)
            m = min(len(t), ms(release))
            line.amp[region.stop - m:region.stop] *= raised_cosine(m)[::-1]
        line.truth.append((note["onset"], note["offset"], note["pitch"]))
    for i, note in enumerate(laid):
        previous = laid[i - 1] if i > 0 and "release" not in laid[i - 1] else None
        if note["into"] == "glide":
            glide_between(line, previous, note)
        elif note["into"] == "dip":
            dip_at(line, note)
        elif note["into"] == "consonant":
            sing_consonant(line, rng, note["consonant"], note["onset"] - note["consonant"]["length"], note["onset"],
                           previous["pitch"] + tuning_cents / 100.0 if previous else None,
                           note["pitch"] + tuning_cents / 100.0, note["vowel"])
        if "coda" in note:
            start = note["offset"] + note["release"] / 2.0
            sing_consonant(line, rng, note["coda"], start, start + note["coda"]["length"],
                           note["pitch"] + tuning_cents / 100.0, None, note["vowel"])
    for start, length in rests:
        if rng.random() < 0.8:
            line.noises.append((start + 0.1 * length, 0.7 * length, "breath", rng.uniform(0.005, 0.03)))
    line.formants = moving_average(line.formants, 25)
    line.amp = moving_average(line.amp[:, None], 5)[:, 0]
    return line


def glide_between(line, previous, note):
    half = note["glide"] / 2.0
    region = line.span(note["onset"] - half, note["onset"] + half)
    m = region.stop - region.start
    start = line.midi[max(0, region.start - 1)]
    end = line.midi[min(len(line.midi) - 1, region.stop)]
    line.midi[region] = start + (end - start) * raised_cosine(m)


def dip_at(line, note):
    half = note["dip"] / 2.0
    region = line.span(note["onset"] - half, note["onset"] + half)
    m = region.stop - region.start
    bump = np.sin(np.pi * (np.arange(m) + 0.5) / m)
    line.amp[region] *= 1.0 - (1.0 - note["depth"]) * bump
    # a pitch change at a dip (a repeated note has none) happens quickly at the boundary
    quick = line.span(note["onset"] - 0.015, note["onset"] + 0.015)
    a, b = line.midi[max(0, quick.start - 1)], line.midi[min(len(line.midi) - 1, quick.stop)]
    line.midi[quick] = a + (b - a) * raised_cosine(quick.stop - quick.start)


def sing_consonant(line, rng, consonant, start, end, pitch_before, pitch_after, vowel):
    """A consonant between `start` (the vowel before it ended) and `end` (the next vowel starts):
    its noises, and for voiced ones a quiet murmur; a nasal or liquid glides its pitch from the
    note before (or from below) into the next."""
    kind = consonant["kind"]
    region = line.span(start, end)
    m = region.stop - region.start
    target = pitch_after if pitch_after is not None else pitch_before
    if kind.startswith("plosive"):
        closure_end = start + consonant["closure"]
        line.noises.append((closure_end, consonant["burst"], "burst", rng.uniform(0.15, 0.45)))
        if consonant["aspiration"] > 0.0:
            line.noises.append((closure_end + consonant["burst"], consonant["aspiration"], "aspiration",
                                rng.uniform(0.03, 0.08)))
        if kind.endswith("voiced"):
            bar = line.span(start, closure_end)
            line.amp[bar] = rng.uniform(0.03, 0.08)
            line.midi[bar] = target
            line.formants[bar] = (200, 1100, 2400, 3300)
    elif kind.startswith("fricative"):
        level = {"s": 0.12, "sh": 0.15, "f": 0.05}[consonant["band"]] * rng.uniform(0.6, 1.4)
        line.noises.append((start, consonant["length"], consonant["band"], level))
        if kind.endswith("voiced"):
            line.amp[region] = rng.uniform(0.08, 0.2) * np.sin(np.pi * (np.arange(m) + 0.5) / m) ** 0.3
            line.midi[region] = target - 0.3 * (1.0 - raised_cosine(m))
            line.formants[region] = (240, 1400, 2500, 3400)
    else:
        from_pitch = pitch_before if pitch_before is not None else target - rng.uniform(1.0, 3.0)
        to_pitch = target if pitch_after is not None else pitch_before - rng.uniform(0.0, 1.0)
        line.midi[region] = from_pitch + (to_pitch - from_pitch) * raised_cosine(m)
        level = consonant["level"]
        line.amp[region] = level
        edge = min(m // 2, 15)
        if pitch_before is None:
            line.amp[region.start:region.start + edge] *= raised_cosine(edge)
        if pitch_after is None:
            line.amp[region.stop - edge:region.stop] *= raised_cosine(edge)[::-1]
        formants = MURMUR if kind == "nasal" else (350, 1000, 2600, 3400)
        line.formants[region] = formants
        if pitch_after is not None:  # the vowel grows out of the murmur
            rise = line.span(end, end + 0.025)
            k = rise.stop - rise.start
            line.amp[rise] = np.maximum(line.amp[rise] * raised_cosine(k), level) if k else line.amp[rise]


# ---------------------------------------------------------------------------------------------
# The families.


def level_for(index, offset):
    """Peak levels spread evenly from -40 to -3 dBFS over a family's files."""
    return -40.0 + 37.0 * ((index * 0.6180339887 + offset) % 1.0)


def normalise(samples, level_db):
    peak = np.max(np.abs(samples)) or 1.0
    return samples * (10.0 ** (level_db / 20.0) / peak)


def sung_line(rng, set_name, family, rate):
    singer = SINGERS[set_name][int(rng.integers(len(SINGERS[set_name])))]
    phrases = plan_phrases(rng, singer, family, int(rng.integers(2, 4)))
    laid, rests, total = lay_out(rng, phrases, family)
    vibrato = {"rate": rng.uniform(4.5, 7.0), "depth": rng.uniform(20.0, 80.0) / 1.2}
    line = fill_line(rng, laid, rests, total, SET_VOWELS[set_name], rng.uniform(-25.0, 25.0), vibrato)
    samples = render_voice(line, rate, singer, rng)
    samples += render_noises(line, rate, rng, len(samples))
    repeated = sum(1 for a, b in zip(line.truth, line.truth[1:]) if a[2] == b[2])
    return samples, line.truth, {"singer": singer["name"], "repeated": repeated}


def generated_melody(rng, low, high):
    """A melody for the sampled voices: (onset, offset, pitch) in seconds, and its length."""
    pitches = scale_pitches(rng, low, high)
    count = int(rng.integers(8, 16))
    melody, _ = walk(rng, pitches, count, 0.2)
    tempo = rng.uniform(80.0, 140.0)
    beats = rng.choice([0.5, 1.0, 1.0, 1.5, 2.0], size=count)
    legato = rng.uniform(0.8, 1.0)
    t, notes = 60.0 / tempo, []
    for k, (pitch, b) in enumerate(zip(melody, beats)):
        length = b * 60.0 / tempo
        notes.append((t, t + length * legato, pitch))
        t += length
        if k % 5 == 4:
            t += 60.0 / tempo  # a rest
    return notes, t + 2 * 60.0 / tempo


def render_sampled(notes, total, program, rate, folder):
    import mido
    midi = mido.MidiFile(type=0, ticks_per_beat=480)  # 120 BPM: 960 ticks a second
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.Message("program_change", program=program, time=0))
    events = sorted([(on, 1, p) for on, _, p in notes] + [(off, 0, p) for _, off, p in notes])
    now = 0
    for seconds, on, pitch in events:
        at = int(round(seconds * 960))
        track.append(mido.Message("note_on" if on else "note_off", note=pitch, velocity=100 if on else 0,
                                  time=at - now))
        now = at
    track.append(mido.MetaMessage("end_of_track", time=int(round(total * 960)) - now))
    midi_path = os.path.join(folder, "melody.mid")
    wav_path = os.path.join(folder, "melody.wav")
    midi.save(midi_path)
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(rate), "-T", "wav",
                    "-O", "s16", "-F", wav_path, SOUND_FONT, midi_path], check=True, stdout=subprocess.DEVNULL)
    samples, _ = read_wav(wav_path)
    return samples[:int(total * rate)]


def sampled_line(rng, set_name, index, rate, known):
    """The index-th sampled recording of a set: every voice sings every melody of the set."""
    melodies = sampled_melodies(set_name, known)
    name, notes, total = melodies[index // len(SAMPLED_VOICES) % len(melodies)]
    voice, program, _, _ = SAMPLED_VOICES[index % len(SAMPLED_VOICES)]
    with tempfile.TemporaryDirectory(prefix="lummidi-sampled-") as folder:
        samples = render_sampled(notes, total, program, rate, folder)
    repeated = sum(1 for a, b in zip(notes, notes[1:]) if a[2] == b[2])
    return samples, notes, {"voice": voice, "melody": name, "repeated": repeated}


def sampled_melodies(set_name, known):
    chosen = [(name, notes, total) for name, notes, total in known if name in KNOWN_MELODIES[set_name]]
    rng = np.random.default_rng([SETS[set_name], 77])
    extra = 6 - len(chosen)
    for k in range(extra):
        _, _, low, high = SAMPLED_VOICES[k % len(SAMPLED_VOICES)]
        notes, total = generated_melody(rng, low, high)
        chosen.append(("%s melody %d" % (set_name, k + 1), notes, total))
    return chosen


def espeak(text, voice, speed, pitch, rate, folder):
    from scipy import signal
    path = os.path.join(folder, "speech.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", path, text], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples, source_rate = read_wav(path)
    g = np.gcd(rate, source_rate)
    return signal.resample_poly(samples, rate // g, source_rate // g)


def speech_line(rng, set_name, index, rate):
    sentences = SENTENCES[set_name]
    voices = ESPEAK_VOICES[set_name]
    voice = voices[index % len(voices)]
    texts = [sentences[index % len(sentences)], sentences[(index + 5) % len(sentences)]]
    speed = int(rng.integers(120, 210))
    pitch = int(rng.integers(20, 90))
    with tempfile.TemporaryDirectory(prefix="lummidi-speech-") as folder:
        parts = [espeak(text, voice, speed, pitch, rate, folder) for text in texts]
    gap = np.zeros(int(rng.uniform(0.2, 0.6) * rate))
    samples = np.concatenate([gap, parts[0], gap, parts[1], gap])
    return samples, [], {"voice": voice, "speed": speed, "pitch": pitch, "text": " ".join(texts)}


def whisper_line(rng, set_name, index, rate):
    voice = WHISPER_VOICES[set_name][index % 2]
    text = SENTENCES[set_name][(index * 7 + 3) % len(SENTENCES[set_name])]
    with tempfile.TemporaryDirectory(prefix="lummidi-whisper-") as folder:
        speech = espeak(text, voice, int(rng.integers(130, 180)), 50, rate, folder)
    gap = np.zeros(int(0.3 * rate))
    return np.concatenate([gap, speech, gap]), {"voice": voice, "text": text}


def breath_line(rng, rate):
    """Breathing in and out: bands of noise with slow envelopes, nothing voiced."""
    total = rng.uniform(4.0, 7.0)
    line = Line(total)
    t = rng.uniform(0.2, 0.5)
    while t < total - 1.0:
        length = rng.uniform(0.3, 0.9)
        line.noises.append((t, length, "breath", rng.uniform(0.2, 1.0)))
        line.noises.append((t, length, "aspiration", rng.uniform(0.05, 0.3)))
        t += length + rng.uniform(0.2, 0.7)
    n = int(total * rate)
    return render_noises(line, rate, rng, n), {}


def laughter_line(rng, set_name, rate):
    """Laughter-like bursts: breathy "ha"s at 4-6 a second whose pitch falls through each burst and
    over the series."""
    singer = SINGERS[set_name][int(rng.integers(len(SINGERS[set_name])))]
    total = rng.uniform(4.0, 6.0)
    line = Line(total)
    t = rng.uniform(0.2, 0.4)
    while t < total - 1.2:
        count = int(rng.integers(4, 9))
        top = rng.uniform(singer["low"] + 8, singer["high"])
        for k in range(count):
            voiced = rng.uniform(0.05, 0.1)
            aspiration = rng.uniform(0.02, 0.05)
            line.noises.append((t, aspiration + 0.5 * voiced, "aspiration", rng.uniform(0.1, 0.3)))
            region = line.span(t + aspiration, t + aspiration + voiced)
            m = region.stop - region.start
            start_pitch = top - k * rng.uniform(0.5, 1.5)
            line.midi[region] = start_pitch - rng.uniform(1.0, 4.0) * raised_cosine(m)
            line.amp[region] = (1.0 - 0.08 * k) * np.sin(np.pi * (np.arange(m) + 0.5) / m)
            line.formants[region] = VOWELS["a"]
            t += aspiration + voiced + rng.uniform(0.04, 0.12)
        t += rng.uniform(0.4, 1.0)
    samples = render_voice(line, rate, dict(singer, breath=0.15), rng)
    samples += render_noises(line, rate, rng, len(samples))
    return samples, {"singer": singer["name"]}


def nonsinging_line(rng, set_name, index, rate):
    kind = ("whisper", "breath", "laughter")[index % 3]
    if kind == "whisper":
        samples, info = whisper_line(rng, set_name, index, rate)
    elif kind == "breath":
        samples, info = breath_line(rng, rate)
    else:
        samples, info = laughter_line(rng, set_name, rate)
    return samples, [], dict(info, kind=kind)


def add_noise(rng, samples, truth, rate, kind, snr_db):
    """Adds white or pink noise at an SNR measured against the line's power over its notes."""
    inside = np.zeros(len(samples), dtype=bool)
    for onset, offset, _ in truth:
        inside[int(onset * rate):int(offset * rate)] = True
    power = np.mean(samples[inside] ** 2) if inside.any() else np.mean(samples ** 2)
    noise = rng.standard_normal(len(samples)) if kind == "white" else pink_noise(rng, len(samples))
    noise *= np.sqrt(power / 10.0 ** (snr_db / 10.0) / np.mean(noise ** 2))
    return samples + noise


# ---------------------------------------------------------------------------------------------
# Writing a set.


def file_plan(set_name):
    """Every file of a set: (name, family, index)."""
    plan = []
    for family in ("additive", "words"):
        plan += [("%s-%03d" % (family, i), family, i) for i in range(FAMILY_COUNTS[family])]
    plan += [("sampled-%03d" % i, "sampled", i) for i in range(6 * len(SAMPLED_VOICES))]
    noisy = [(source, noise, snr) for source in ("additive", "words", "sampled") for noise in NOISES for snr in SNRS]
    plan += [("noisy-%03d" % i, "noisy", i) for i in range(len(noisy))]
    for family in ("speech", "nonsinging"):
        plan += [("%s-%03d" % (family, i), family, i) for i in range(FAMILY_COUNTS[family])]
    return plan


FAMILY_IDS = {"additive": 1, "words": 2, "sampled": 3, "noisy": 4, "speech": 5, "nonsinging": 6}


def make_file(set_name, family, index, known):
    """One file of a set: its samples, rate, truth notes and manifest entry."""
    rng = np.random.default_rng([SETS[set_name], FAMILY_IDS[family], index])
    rate = RATES[(index + FAMILY_IDS[family]) % 2]
    info = {"family": family, "rate": rate, "snr": None, "noise": None}
    if family == "noisy":
        sources = [(s, n, snr) for s in ("additive", "words", "sampled") for n in NOISES for snr in SNRS]
        source, noise, snr = sources[index]
        if source == "sampled":
            samples, truth, extra = sampled_line(rng, set_name, index + int(rng.integers(0, 18)), rate, known)
        else:
            samples, truth, extra = sung_line(rng, set_name, source, rate)
        samples = add_noise(rng, samples, truth, rate, noise, snr)
        info.update(extra, source=source, noise=noise, snr=snr)
    elif family in ("additive", "words"):
        samples, truth, extra = sung_line(rng, set_name, family, rate)
        info.update(extra)
    elif family == "sampled":
        samples, truth, extra = sampled_line(rng, set_name, index, rate, known)
        info.update(extra)
    elif family == "speech":
        samples, truth, extra = speech_line(rng, set_name, index, rate)
        info.update(extra)
    else:
        samples, truth, extra = nonsinging_line(rng, set_name, index, rate)
        info.update(extra)
    level = level_for(index, FAMILY_IDS[family] * 0.137)
    samples = normalise(samples, level)
    info.update(level=round(level, 2), seconds=round(len(samples) / rate, 3), notes=len(truth))
    return samples, rate, truth, info


def write_one(job):
    folder, set_name, name, family, index, known = job
    samples, rate, truth, info = make_file(set_name, family, index, known)
    write_wav16(os.path.join(folder, name + ".wav"), samples, rate)
    with open(os.path.join(folder, name + ".csv"), "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(("onset", "offset", "midi"))
        for onset, offset, pitch in truth:
            out.writerow(("%.6f" % onset, "%.6f" % offset, int(pitch)))
    return dict(info, file=name + ".wav", truth=name + ".csv")


def write_set(folder, set_name, known=(), jobs=None):
    """Writes every file of a set into `folder` with its truth CSV, and manifest.json; returns the
    manifest. `known` holds run-accuracy's melodies as (name, notes, seconds)."""
    from multiprocessing import Pool
    os.makedirs(folder, exist_ok=True)
    work = [(folder, set_name, name, family, index, list(known)) for name, family, index in file_plan(set_name)]
    with Pool(jobs or os.cpu_count()) as pool:
        files = pool.map(write_one, work, chunksize=1)
    manifest = {"set": set_name, "seed": SETS[set_name], "files": files}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return manifest


def read_set(folder):
    """The manifest of a written set, each entry with its truth notes as (onset, offset, midi)."""
    with open(os.path.join(folder, "manifest.json")) as f:
        manifest = json.load(f)
    for entry in manifest["files"]:
        with open(os.path.join(folder, entry["truth"]), newline="") as f:
            entry["reference"] = [(float(r["onset"]), float(r["offset"]), int(r["midi"])) for r in csv.DictReader(f)]
        entry["path"] = os.path.join(folder, entry["file"])
    return manifest


def read_wav(path):
    """A 16-bit WAV file as mono float samples and its rate."""
    with wave.open(path, "rb") as w:
        channels, rate = w.getnchannels(), w.getframerate()
        assert w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(float) / 32768.0
    return data.reshape(-1, channels).mean(axis=1), rate


def write_wav16(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.round(np.clip(samples, -1.0, 32767 / 32768) * 32768).astype("<i2").tobytes())
