"""Synthetic recordings converted by sf11segy in every output mode, read back with segyio.

Usage: check_roundtrip.py SF11SEGY SF11SYNTH

The frames are decoded here with struct, independently of the converter's reader, and every trace of every
conversion is checked against them: numbering, position, delay, sample count and interval, date and time, and the
samples of the chosen beam (IEEE bit for bit, IBM within its truncation), shifted as -pad aligns them. The
navigation logs are checked line by line against the same frames.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import segyio

# The checks' shared module, from the source tree (no bytecode written there).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checker import Checker  # noqa: E402

BEAM = 2048

# Recordings of the run, converted together in name order: varying delays, frequencies, gain counts, sample
# layouts, positions (with halves of a second of arc), dates past midnight and frame numbers that wrap.
RECORDINGS = {
    "A_first.sbp": ["--frames", "30", "--seed", "11", "--delays", "0.1,0.13,0.11,0.16", "--gains", "0"],
    "b_drift.sbp": ["--frames", "20", "--seed", "12", "--delay", "0.2", "--delay-drift", "0.004",
                    "--frequencies", "2400,4800,3000", "--gains", "3"],
    "c_exact.sbp": ["--frames", "15", "--seed", "13", "--speed", "0", "--lat-udeg", "-1250", "--lon-udeg",
                    "1250", "--date", "2008-12-31", "--time", "23:59:58.700", "--ping-ms", "250",
                    "--trame-number", "2147483640", "--dim1", "5120", "--dim2", "2", "--delay", "0.05",
                    "--delay-drift", "0.002"],
    "d_west.sbp": ["--frames", "6", "--seed", "14", "--speed", "0", "--lat-udeg", "55123456", "--lon-udeg",
                   "-179999999", "--delays", "0.3,0.3", "--frequency", "2000"],
}

MODES = [("ieee-little", []), ("ibm-little", ["-ibm"]), ("ieee-big", ["-big"]), ("ibm-big", ["-ibm", "-big"])]
BEAMS = [1, 3, 6, 7]
HEIGHTS = [None, 300]  # 300 m are 960 points


def c_round(x):
    """C99 round: halves away from zero."""
    r = math.floor(abs(x))
    if abs(x) - r >= 0.5:
        r += 1
    return int(math.copysign(r, x))


def saturate(value, lo, hi):
    if math.isnan(value):
        return 0
    return int(min(max(value, lo), hi))


def f32(x):
    return float(np.float32(x))


def day_of_year(year, month, day):
    if not 1 <= month <= 12:
        return 0
    leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
    days = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return sum(days[:month - 1]) + day


def read_frames(path):
    """Every sub-bottom-profiler frame of a recording, as a dict of its fields."""
    with open(path, "rb") as f:
        data = f.read()
    frames, offset = [], 0
    while len(data) - offset >= 32:
        (size,) = struct.unpack_from("<I", data, offset + 28)
        if size < 32 or size > len(data) - offset:
            raise AssertionError(f"{path}: no whole frame at offset {offset}")
        raw = data[offset:offset + size]
        year, month, day, time_ms, number = struct.unpack_from("<HBBIi", raw, 16)
        lat, lon = struct.unpack_from("<ii", raw, 56)
        (gains,) = struct.unpack_from("<I", raw, 92)
        acq = 104 + 4 * gains
        dim1, dim2 = struct.unpack_from("<I", raw, acq + 16)[0], struct.unpack_from("<I", raw, acq + 24)[0]
        delay, frequency = struct.unpack_from("<ff", raw, acq + 28)
        samples = np.frombuffer(raw, dtype="<f4", count=dim1 * dim2, offset=acq + 36).astype(np.float32)
        frames.append(dict(year=year, month=month, day=day, time_ms=time_ms, number=number, lat=lat, lon=lon,
                           delay=delay, frequency=frequency, samples=samples))
        offset += size
    return frames


def beam_values(frame, beam, points):
    s = frame["samples"]
    if s.size < 5 * BEAM:
        raise AssertionError("the synthetic frames hold five beams")
    b = [s[k * BEAM:k * BEAM + points] for k in range(5)]
    if beam <= 5:
        return b[beam - 1].copy()
    if beam == 6:
        d = [x.astype(np.float64) for x in b]
        return ((((d[1] + d[0]) + d[2]) + d[3]) + d[4]) / 5.0
    return np.sort(np.stack(b), axis=0)[3]


def window(frames, points):
    """delayMinMs and the trace length that -pad gives a file."""
    if not frames:
        return -1, points
    delays = [f["delay"] for f in frames]
    lo, hi = min(delays), max(delays)
    delay_min_ms = saturate(math.trunc(lo * 1000 + 0.5), -32768, 32767)
    pad = saturate(math.trunc((hi - lo) * frames[-1]["frequency"] + 0.5), 0, 65535)
    return delay_min_ms, points + min(pad, 65535 - points)


def shift_of(frame, delay_min_ms, points, length):
    if length <= points:
        return 0
    shift = saturate(math.trunc((frame["delay"] - f32(delay_min_ms / 1000.0)) * frame["frequency"]),
                     -2**31, 2**31 - 1)
    if points + shift >= length:
        shift = length - points
    return max(shift, 0)


def check_samples(chk, where, got, want, ibm):
    got = np.asarray(got, dtype=np.float32)
    want = np.asarray(want, dtype=np.float32)
    if not ibm:
        bad = np.nonzero(got.view(np.uint32) != want.view(np.uint32))[0]
        chk.expect(bad.size == 0, f"{where}: IEEE sample {bad[:1]} is {got[bad[:1]]}, not {want[bad[:1]]}")
        return
    g, w = got.astype(np.float64), want.astype(np.float64)
    loss = np.abs(w) - np.abs(g)
    ok = np.where(w == 0, g == 0, (np.sign(g) == np.sign(w)) & (loss >= 0) & (loss < np.abs(w) * 2.0**-20))
    bad = np.nonzero(~ok)[0]
    chk.expect(bad.size == 0, f"{where}: IBM sample {bad[:1]} is {g[bad[:1]]}, not {w[bad[:1]]} truncated")


def check_log(chk, path, frames, first_tracl):
    with open(path) as f:
        lines = f.read().splitlines()
    if not chk.expect(len(lines) == len(frames), f"{path}: {len(lines)} lines for {len(frames)} traces"):
        return
    for i, (line, fr) in enumerate(zip(lines, frames)):
        where = f"{os.path.basename(path)} line {i + 1}"
        fields = line.split(" ")
        if not chk.expect(len(fields) == 6, f"{where}: '{line}'"):
            continue
        lon, lat, stamp, number, tracr, tracl = fields
        chk.expect(lon == "%f" % f32(fr["lon"] / 1e6), f"{where}: longitude {lon} for {fr['lon']}")
        chk.expect(lat == "%f" % f32(fr["lat"] / 1e6), f"{where}: latitude {lat} for {fr['lat']}")
        t = fr["time_ms"]
        want_stamp = "%04d%02d%02dT%02d%02d%02d" % (fr["year"], fr["month"], fr["day"], (t // 3600000) % 24,
                                                    (t // 60000) % 60, (t // 1000) % 60)
        chk.expect(stamp == want_stamp, f"{where}: date and time {stamp}, not {want_stamp}")
        chk.expect(int(number) == fr["number"], f"{where}: frame number {number}")
        chk.expect(int(tracr) == i + 1, f"{where}: trace in file {tracr}")
        chk.expect(int(tracl) == first_tracl + i, f"{where}: trace in run {tracl}")


def check_segy(chk, path, frames, first_tracl, beam, points, pad, ibm, big, scalco=1):
    delay_min_ms, length = window(frames, points) if pad else (-1, points)
    size = os.path.getsize(path)
    want_size = 3600 + len(frames) * (240 + 4 * length)
    if not chk.expect(size == want_size, f"{path}: {size} bytes, {want_size} expected"):
        return
    TF = segyio.TraceField
    with segyio.open(path, "r", ignore_geometry=True, endian="big" if big else "little") as f:
        chk.expect(f.bin[segyio.BinField.Samples] == length, f"{path}: binary header samples")
        chk.expect(f.bin[segyio.BinField.Format] == (1 if ibm else 5), f"{path}: format code")
        if not chk.expect(f.tracecount == len(frames), f"{path}: {f.tracecount} traces"):
            return
        for i, fr in enumerate(frames):
            where = f"{os.path.basename(os.path.dirname(path))}/{os.path.basename(path)} trace {i}"
            h = f.header[i]
            t = fr["time_ms"]
            # Seconds of arc, times |scalco| for the tenths to thousandths of -10 to -1000.
            per_second = abs(scalco)
            sx = c_round(fr["lon"] / 1e6 * 3600 * per_second)
            sy = c_round(fr["lat"] / 1e6 * 3600 * per_second)
            want = {
                TF.SourceGroupScalar: scalco,
                TF.CoordinateUnits: 2,
                TF.TRACE_SEQUENCE_LINE: first_tracl + i,
                TF.TRACE_SEQUENCE_FILE: i + 1,
                TF.TraceNumber: fr["number"],
                TF.SourceX: sx, TF.SourceY: sy, TF.GroupX: sx, TF.GroupY: sy,
                TF.DelayRecordingTime:
                    delay_min_ms if pad else saturate(c_round(fr["delay"] * 1000), -32768, 32767),
                TF.TRACE_SAMPLE_COUNT: length,
                TF.TRACE_SAMPLE_INTERVAL: saturate(c_round(1e6 / fr["frequency"]), 0, 65535),
                TF.YearDataRecorded: fr["year"],
                TF.DayOfYear: day_of_year(fr["year"], fr["month"], fr["day"]),
                TF.HourOfDay: (t // 3600000) % 24,
                TF.MinuteOfHour: (t // 60000) % 60,
                TF.SecondOfMinute: (t // 1000) % 60,
            }
            for key, value in want.items():
                chk.expect(h[key] == value, f"{where}: {key} is {h[key]}, not {value}")
            shift = shift_of(fr, delay_min_ms, points, length) if pad else 0
            expected = np.zeros(length, dtype=np.float32)
            expected[shift:shift + points] = beam_values(fr, beam, points)
            check_samples(chk, where, f.trace[i], expected, ibm)


def run(args):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True)


def check_every_mode(chk, sf11segy, sf11synth, separator="/", check_log_file=None):
    """Writes the recordings with sf11synth, converts them in every mode, beam, height and padding, and checks
    every SEG-Y file and log against the frames. `separator` is what the console puts between the input folder
    and a name; `check_log_file(chk, path)`, when given, checks more of each log. Returns the number of runs."""
    runs = 0
    with tempfile.TemporaryDirectory(prefix="sf11roundtrip.") as tmp:
        indir = os.path.join(tmp, "sbp")
        os.mkdir(indir)
        for name, options in RECORDINGS.items():
            made = run([sf11synth] + options + [os.path.join(indir, name)])
            if made.returncode != 0:
                sys.exit(f"sf11synth {' '.join(options)}: {made.stderr}")
        names = sorted(RECORDINGS, key=lambda n: n.encode())
        frames = {name: read_frames(os.path.join(indir, name)) for name in names}

        for mode, mode_args in MODES:
            for beam in BEAMS:
                for height in HEIGHTS:
                    for pad in (False, True):
                        points = 2048 if height is None else c_round(height / 0.3125)
                        label = f"{mode}-f{beam}-s{height}-{'pad' if pad else 'nopad'}"
                        outdir = os.path.join(tmp, label)
                        os.mkdir(outdir)
                        args = [sf11segy, "-di", indir, "-do", outdir, "-f", str(beam)] + mode_args
                        if height is not None:
                            args += ["-s", str(height)]
                        if pad:
                            args.append("-pad")
                        r = run(args)
                        runs += 1
                        chk.expect(r.returncode == 0, f"{label}: exit status {r.returncode}: {r.stdout}")
                        # Text mode reads CR LF as a line end too.
                        want_out = "".join(f"Reading File : {indir}{separator}{n} ... \n" for n in names)
                        chk.expect(r.stdout == want_out, f"{label}: console output {r.stdout!r}")
                        tracl = 1
                        for name in names:
                            stem = name[:-4]
                            check_segy(chk, os.path.join(outdir, f"{stem}_F{beam}.sgy"), frames[name], tracl, beam,
                                       points, pad, "-ibm" in mode_args, "-big" in mode_args)
                            log = os.path.join(outdir, name + ".log")
                            check_log(chk, log, frames[name], tracl)
                            if check_log_file is not None:
                                check_log_file(chk, log)
                            tracl += len(frames[name])
    return runs


# Positions at the ends of the globe and at a rounding half (125 millionths of a degree are 4.5 tenths of a
# second of arc), for every coordinate scalar.
SCALCO_RECORDINGS = {
    "e_northeast.sbp": ["--lat-udeg", "90000000", "--lon-udeg", "180000000"],
    "f_southwest.sbp": ["--lat-udeg", "-90000000", "--lon-udeg", "-180000000"],
    "g_halves.sbp": ["--lat-udeg", "-125", "--lon-udeg", "125"],
    "h_moving.sbp": ["--lat-udeg", "48123456", "--lon-udeg", "-4654321", "--speed", "4"],
}


def check_scalco(chk, sf11segy, sf11synth):
    """sx, sy, gx, gy of every trace in seconds of arc times |scalco|, for each scalar, against the frames."""
    with tempfile.TemporaryDirectory(prefix="sf11scalco.") as tmp:
        indir = os.path.join(tmp, "sbp")
        os.mkdir(indir)
        for name, position in SCALCO_RECORDINGS.items():
            speed = [] if "--speed" in position else ["--speed", "0"]
            made = run([sf11synth, "--frames", "5", "--seed", "21"] + speed + position +
                       [os.path.join(indir, name)])
            if made.returncode != 0:
                sys.exit(f"sf11synth {' '.join(position)}: {made.stderr}")
        names = sorted(SCALCO_RECORDINGS)
        frames = {name: read_frames(os.path.join(indir, name)) for name in names}
        for scalco in (1, -10, -100, -1000):
            outdir = os.path.join(tmp, f"scalco{scalco}")
            os.mkdir(outdir)
            r = run([sf11segy, "-di", indir, "-do", outdir, "-scalco", str(scalco)])
            chk.expect(r.returncode == 0, f"-scalco {scalco}: exit status {r.returncode}: {r.stderr}")
            tracl = 1
            for name in names:
                check_segy(chk, os.path.join(outdir, name[:-4] + "_F3.sgy"), frames[name], tracl, 3, 2048, False,
                           False, False, scalco)
                tracl += len(frames[name])


def main():
    sf11segy, sf11synth = sys.argv[1], sys.argv[2]
    chk = Checker()
    check_every_mode(chk, sf11segy, sf11synth)
    check_scalco(chk, sf11segy, sf11synth)
    chk.print_failures()
    if chk.failures:
        print(f"{len(chk.failures)} mismatches")
        sys.exit(1)
    print("every trace and log line matches its frame")


if __name__ == "__main__":
    main()
