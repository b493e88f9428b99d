"""The report's measures, taken from samples given in blocks of any size in
memory that does not grow with the signal.

Levels (RMS, DC, clipped samples) are running sums over every sample; the
peak leaves out the first samples, while the filters settle. The spectrum
of a signal longer than the settling stretch and one analysis segment is
Welch's average: Kaiser-windowed segments (beta 20, side lobes below
-190 dB) of SEGMENT_SAMPLES (more at high rates, for bins of 1 Hz or less),
each less its mean, a quarter segment apart, their power averaged. A
shorter signal is one segment: everything after the settling stretch.
"""

import math

import numpy as np

KAISER_BETA = 20.0
LOBE_BINS = 8  # half-width of a component's main lobe with this window, in bins
SETTLE_SAMPLES = 2048  # what the filters need after the start, at most a quarter of the signal
SEGMENT_SAMPLES = 1 << 16
LONGEST_SEGMENT = 1 << 18
ENVELOPE_BUCKETS = 2000  # the plot's envelope keeps between this and twice as many min/max pairs
START_SAMPLES = 1 << 14  # the plot's view of the signal's start keeps at most this


def segment_length(rate):
    """Samples in one analysis segment: 2^16, or the power of two that
    gives bins of 1 Hz at most at rates above 65.5 kHz (up to 2^18)."""
    length = SEGMENT_SAMPLES
    while length < rate and length < LONGEST_SEGMENT:
        length *= 2
    return length


def dbfs(value, full_scale):
    return 20.0 * math.log10(value / full_scale) if value > 0 else -math.inf


class Envelope:
    """Minimum and maximum of each channel over stretches of `size` frames,
    the stretch doubling whenever the count passes twice ENVELOPE_BUCKETS."""

    def __init__(self, channels):
        self.size = 1
        self.mins = np.empty((0, channels))
        self.maxs = np.empty((0, channels))
        self.part_min = None  # the stretch being filled
        self.part_max = None
        self.part_count = 0

    def _close_part(self):
        self.mins = np.vstack([self.mins, self.part_min])
        self.maxs = np.vstack([self.maxs, self.part_max])
        self.part_min = self.part_max = None
        self.part_count = 0

    def _fold_into_part(self, lo, hi, count):
        if self.part_count == 0:
            self.part_min, self.part_max = lo, hi
        else:
            self.part_min, self.part_max = np.minimum(self.part_min, lo), np.maximum(self.part_max, hi)
        self.part_count += count

    def add(self, block):
        at = 0
        if self.part_count:
            take = min(self.size - self.part_count, block.shape[0])
            self._fold_into_part(block[:take].min(axis=0), block[:take].max(axis=0), take)
            at = take
            if self.part_count == self.size:
                self._close_part()
        whole = (block.shape[0] - at) // self.size * self.size
        if whole:
            stretches = block[at : at + whole].reshape(-1, self.size, block.shape[1])
            self.mins = np.vstack([self.mins, stretches.min(axis=1)])
            self.maxs = np.vstack([self.maxs, stretches.max(axis=1)])
        rest = block[at + whole :]
        if rest.shape[0]:
            self._fold_into_part(rest.min(axis=0), rest.max(axis=0), rest.shape[0])
        while self.mins.shape[0] > 2 * ENVELOPE_BUCKETS:
            if self.mins.shape[0] % 2:  # the odd one out starts the wider stretch being filled
                lo, hi = self.mins[-1], self.maxs[-1]
                self.mins, self.maxs = self.mins[:-1], self.maxs[:-1]
                if self.part_count:
                    self.part_min, self.part_max = np.minimum(lo, self.part_min), np.maximum(hi, self.part_max)
                else:
                    self.part_min, self.part_max = lo, hi
                self.part_count += self.size
            self.mins = np.minimum(self.mins[0::2], self.mins[1::2])
            self.maxs = np.maximum(self.maxs[0::2], self.maxs[1::2])
            self.size *= 2

    def stretches(self):
        """(first frame of each stretch, minimum, maximum), the last stretch possibly shorter."""
        mins, maxs = self.mins, self.maxs
        if self.part_count:
            mins, maxs = np.vstack([mins, self.part_min]), np.vstack([maxs, self.part_max])
        return np.arange(mins.shape[0]) * self.size, mins, maxs


class Analyser:
    """Feed frames x channels blocks with add(); finish() gives the report."""

    def __init__(self, rate, full_scale, clip_limits=None, band=None, keep_plot_data=False):
        self.rate = rate
        self.full_scale = full_scale
        self.clip_limits = (-full_scale, full_scale) if clip_limits is None else clip_limits
        self.band = band
        self.keep_plot_data = keep_plot_data
        self.segment = segment_length(rate)
        self.hop = self.segment // 4
        self.frames = 0
        self.channels = None
        self.head = []  # blocks until the signal is known to be long
        self.long = False
        self.window = None

    def _start(self, channels):
        self.channels = channels
        self.sum = np.zeros(channels)
        self.sum_squares = np.zeros(channels)
        self.clipped = np.zeros(channels, dtype=np.int64)
        self.peak = np.zeros(channels)
        self.power_sum = None
        self.segments = 0
        self.pending = None
        self.envelope = Envelope(channels) if self.keep_plot_data else None
        self.start = None

    def add(self, block):
        block = np.asarray(block, dtype=np.float64)
        if block.ndim == 1:
            block = block[:, None]
        if block.shape[0] == 0:
            return
        if self.channels is None:
            self._start(block.shape[1])
        elif block.shape[1] != self.channels:
            raise ValueError(f"a block of {block.shape[1]} channels after {self.channels}")
        self.frames += block.shape[0]
        self.sum += block.sum(axis=0)
        self.sum_squares += np.einsum("ij,ij->j", block, block)
        low, high = self.clip_limits
        self.clipped += np.count_nonzero((block <= low) | (block >= high), axis=0)
        if self.envelope is not None:
            self.envelope.add(block)
        if self.long:
            self._stream(block)
            return
        self.head.append(block)
        if self.frames >= SETTLE_SAMPLES + self.segment:
            head = np.concatenate(self.head)
            self.head = None
            self.long = True
            self.start = head[:START_SAMPLES].copy() if self.keep_plot_data else None
            self.pending = head[:SETTLE_SAMPLES][:0]
            self._stream(head[SETTLE_SAMPLES:])

    def _stream(self, block):
        self.peak = np.maximum(self.peak, np.abs(block).max(axis=0))
        pending = np.concatenate([self.pending, block])
        at = 0
        while pending.shape[0] - at >= self.segment:
            if self.window is None:
                self.window = np.kaiser(self.segment, KAISER_BETA)
            self._add_segment(pending[at : at + self.segment], self.window)
            at += self.hop
        self.pending = pending[at:].copy() if at else pending

    def _add_segment(self, seg, window):
        # One channel at a time: the transform's work space stays one segment.
        if self.power_sum is None:
            self.power_sum = np.zeros((self.segment // 2 + 1, self.channels))
        for c in range(self.channels):
            x = seg[:, c] - seg[:, c].mean()
            self.power_sum[:, c] += np.abs(np.fft.rfft(x * window)) ** 2
        self.segments += 1

    def _short_spectrum(self, samples, skip):
        """One segment: everything after the settling stretch."""
        seg = samples[skip:]
        n = seg.shape[0]
        if n < 64:
            return None, n
        window = np.kaiser(n, KAISER_BETA)
        x = (seg - seg.mean(axis=0)) * window[:, None]
        power = np.abs(np.fft.rfft(x, axis=0)) ** 2 * 2.0 / (n * np.sum(window * window))
        return power, n

    def finish(self):
        """The report as a dict (what --json prints); with keep_plot_data,
        also what the plot draws under the key "plot"."""
        channels = self.channels or 0
        if not self.long:
            samples = np.concatenate(self.head) if self.head else np.empty((0, channels))
            skip = min(SETTLE_SAMPLES, samples.shape[0] // 4)
            if channels:
                self.peak = np.abs(samples[skip:]).max(axis=0) if samples.shape[0] > skip else np.zeros(channels)
            power, length = self._short_spectrum(samples, skip)
            analysed, segments = length, 1
            start = samples[:START_SAMPLES] if self.keep_plot_data else None
        else:
            skip, length, segments = SETTLE_SAMPLES, self.segment, self.segments
            analysed = length + (segments - 1) * self.hop
            power = self.power_sum / segments * 2.0 / (length * np.sum(self.window * self.window))
            start = self.start
        report = {
            "sample_rate_hz": self.rate,
            "full_scale": self.full_scale,
            "frames": self.frames,
            "channels": [],
        }
        plot_data = {"start": start, "channels": []}
        for c in range(channels):
            tone, spectrum = (None, None)
            if power is not None:
                tone, spectrum = tone_measures(power[:, c], self.rate, length, self.full_scale, self.band)
                if tone:
                    tone.update(analysed_samples=int(analysed), skipped_samples=int(skip), segments=int(segments),
                                segment_samples=int(length))
            rms = math.sqrt(self.sum_squares[c] / self.frames)
            report["channels"].append({
                "samples": self.frames,
                "peak_dbfs": dbfs(float(self.peak[c]), self.full_scale),
                "rms_dbfs": dbfs(rms, self.full_scale),
                "dc_offset": float(self.sum[c] / self.frames / self.full_scale),
                "clipped": int(self.clipped[c]),
                "tone": tone,
            })
            plot_data["channels"].append(spectrum)
        if self.keep_plot_data:
            plot_data["envelope"] = self.envelope.stretches() if self.envelope else None
            report["plot"] = plot_data
        return report


def tone_measures(power, rate, length, full_scale, band=None):
    """The tone measures of one channel's one-sided power per bin (the sum
    over a sine's lobe is its power A^2/2), and what the plot needs; the
    measures are None when the signal is not a tone (its strongest component
    holds less than half the AC power)."""
    bin_hz = rate / length
    edge = rate / 2 if band is None else min(band, rate / 2)
    last = min(int(edge / bin_hz), power.size - 1)
    usable = np.zeros(power.size, dtype=bool)
    usable[LOBE_BINS + 1 : last + 1] = True  # DC and its lobe left out
    spectrum = {"power": power, "bin_hz": bin_hz, "band_hz": edge, "first_bin": LOBE_BINS + 1}
    total = power[usable].sum() if usable.any() else 0.0
    if total <= 0:
        return None, spectrum
    peak = int(np.argmax(np.where(usable, power, 0.0)))
    lo, hi = max(peak - LOBE_BINS, 0), min(peak + LOBE_BINS, power.size - 1)
    lobe = np.arange(lo, hi + 1)
    tone_power = power[lobe].sum()
    if tone_power < 0.5 * total:
        return None, spectrum
    freq = float(np.sum(lobe * power[lobe]) / tone_power * bin_hz)

    taken = np.zeros(power.size, dtype=bool)
    taken[: LOBE_BINS + 1] = True
    taken[lo : hi + 1] = True
    harmonics = []
    h = 2
    while h * freq <= edge:
        center = int(round(h * freq / bin_hz))
        hlo, hhi = max(center - LOBE_BINS, 0), min(center + LOBE_BINS, last)
        if hlo <= hhi and not taken[hlo : hhi + 1].any():
            harmonics.append((h, h * freq, float(power[hlo : hhi + 1].sum())))
            taken[hlo : hhi + 1] = True
        h += 1
    noise_bins = usable & ~taken
    count = int(noise_bins.sum())
    mean_noise = float(power[noise_bins].mean()) if count else 0.0
    # The bins under the lobes hold noise too, at its mean level.
    filled = int((usable & taken).sum())
    noise = float(power[noise_bins].sum() + mean_noise * filled)
    distortion = float(sum(p for _, _, p in harmonics))
    nad = noise + distortion

    def ratio_db(a, b):
        return 10.0 * math.log10(a / b) if a > 0 and b > 0 else (math.inf if b <= 0 else -math.inf)

    amplitude = math.sqrt(2.0 * tone_power)
    enob = math.log2(2.0 * full_scale / (math.sqrt(12.0) * math.sqrt(nad))) if nad > 0 else math.inf
    spectrum.update(tone_power=float(tone_power), noise_per_bin=mean_noise)
    tone = {
        "frequency_hz": freq,
        "amplitude_dbfs": dbfs(amplitude, full_scale),
        "snr_db": ratio_db(tone_power, noise),
        "thd_db": ratio_db(distortion, tone_power) if distortion > 0 else -math.inf,
        "thd_percent": 100.0 * math.sqrt(distortion / tone_power),
        "sinad_db": ratio_db(tone_power, nad),
        "enob_bits": enob,
        "harmonics": [{"order": h, "frequency_hz": f, "level_dbc": ratio_db(p, tone_power)}
                      for h, f, p in harmonics],
        "noise_per_bin_dbfs": 10.0 * math.log10(2.0 * mean_noise / full_scale**2) if mean_noise > 0 else -math.inf,
        "bin_hz": bin_hz,
        "band_hz": edge,
    }
    return tone, spectrum


def analyse(samples, rate, full_scale, clip_limits=None, band=None):
    """The report of frames x channels samples held in memory."""
    analyser = Analyser(rate, full_scale, clip_limits, band)
    analyser.add(samples)
    return analyser.finish()
