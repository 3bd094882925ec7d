"""Writes a SEG-Y file with segyio, as a program other than sf11segy would.

Usage: make_segy.py OUTPUT [--endian big|little] [--format 1|5] [--traces N] [--samples N] [--dt US]
                           [--delays MS,...] [--spike-ms MS] [--dip-ms MS] [--wavelet A,B,...]
                           [--tracl0 N] [--counit C] [--scalco S] [--sx X0,DX] [--sy Y0,DY]
                           [--reflectors MS:AMPLITUDE,...] [--noise AMPLITUDE] [--seed N]

Trace i starts at DELAYS[i % n] ms and holds zeros but for the wavelet, whose first sample lies at
SPIKE_MS + i * DIP_MS of two-way time, and for each reflector a copy of the wavelet scaled by its AMPLITUDE,
MS below it; with --noise, Gaussian noise of that standard deviation (seeded by SEED) is added to every
sample. Its trace numbers (tracl, tracr) are TRACL0 + i and i + 1, its coordinates round(X0 + i * DX) and
round(Y0 + i * DY) in the unit COUNIT with the scalar SCALCO.
"""
import argparse

import numpy as np
import segyio


def numbers(text, kind=float):
    return [kind(v) for v in text.split(",")]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("output")
    p.add_argument("--endian", default="big")
    p.add_argument("--format", type=int, default=5)
    p.add_argument("--traces", type=int, default=10)
    p.add_argument("--samples", type=int, default=100)
    p.add_argument("--dt", type=int, default=1000)
    p.add_argument("--delays", default="0")
    p.add_argument("--spike-ms", type=float, default=50)
    p.add_argument("--dip-ms", type=float, default=0)
    p.add_argument("--wavelet", default="1")
    p.add_argument("--tracl0", type=int, default=1)
    p.add_argument("--counit", type=int, default=0)
    p.add_argument("--scalco", type=int, default=0)
    p.add_argument("--sx", default="0,0")
    p.add_argument("--sy", default="0,0")
    p.add_argument("--reflectors", default="")
    p.add_argument("--noise", type=float, default=0)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    reflectors = [numbers(r.replace(":", ",")) for r in a.reflectors.split(",") if r] if a.reflectors else []
    rng = np.random.default_rng(a.seed)
    delays = numbers(a.delays, int)
    wavelet = numbers(a.wavelet)
    sx, sy = numbers(a.sx), numbers(a.sy)

    layout = segyio.spec()
    layout.format = a.format
    layout.samples = list(range(a.samples))
    layout.tracecount = a.traces
    layout.endian = a.endian
    with segyio.create(a.output, layout) as f:
        f.bin.update(hdt=a.dt, hns=a.samples, format=a.format)
        for i in range(a.traces):
            delay = delays[i % len(delays)]
            trace = np.zeros(a.samples, dtype=np.float32)
            if a.noise > 0:
                trace += rng.normal(0, a.noise, a.samples).astype(np.float32)
            for below_ms, scale in [(0, 1)] + reflectors:
                first = round((a.spike_ms + below_ms + i * a.dip_ms - delay) * 1000 / a.dt)
                for k, value in enumerate(wavelet):
                    if 0 <= first + k < a.samples:
                        trace[first + k] += scale * value
            f.header[i] = {
                segyio.TraceField.TRACE_SEQUENCE_LINE: a.tracl0 + i,
                segyio.TraceField.TRACE_SEQUENCE_FILE: i + 1,
                segyio.TraceField.DelayRecordingTime: delay,
                segyio.TraceField.TRACE_SAMPLE_INTERVAL: a.dt,
                segyio.TraceField.TRACE_SAMPLE_COUNT: a.samples,
                segyio.TraceField.CoordinateUnits: a.counit,
                segyio.TraceField.SourceGroupScalar: a.scalco,
                segyio.TraceField.SourceX: round(sx[0] + i * sx[1]),
                segyio.TraceField.SourceY: round(sy[0] + i * sy[1]),
            }
            f.trace[i] = trace


if __name__ == "__main__":
    main()
