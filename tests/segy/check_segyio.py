"""Reads the SEG-Y files of segy_roundtrip_writer back with segyio, a reader written elsewhere, and checks the
headers and samples in all four output modes.

usage: /usr/bin/python3 check_segyio.py SEGY_ROUNDTRIP_WRITER

The expected values repeat the contract stated at the top of segy_roundtrip_writer.cpp; IBM samples are
expected as the IEEE input truncated toward zero to IBM precision, computed here from the IBM definition
(value = fraction / 2^24 x 16^(exponent - 64), a 24-bit fraction whose first hex digit is not zero).
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import segyio
from segyio import BinField, TraceField

TRACES = 5
SAMPLES = 50
SAMPLE_VALUES = [0.0, 1.0, -1.0, 0.5, -0.25, 0.1,
                 -0.3, 3.14159265, -118.625, 1e-3, -7.5e-5, 123456.789,
                 -9876543.21, 1e10, -3.0e20, 1e30, 2.5e-30, 65535.0,
                 -32768.5, 0.999999, 2.0e-38, 42.0, -1e-10, 3.0e38]

# name, format code, byte order
MODES = [("ieee_little", 5, "little"), ("ieee_big", 5, "big"),
         ("ibm_little", 1, "little"), ("ibm_big", 1, "big")]

BINARY_HEADER = {
    BinField.JobID: 1, BinField.LineNumber: 0, BinField.ReelNumber: 1, BinField.Traces: 1,
    BinField.AuxTraces: 0, BinField.Interval: 417, BinField.IntervalOriginal: 417,
    BinField.Samples: SAMPLES, BinField.SamplesOriginal: SAMPLES, BinField.EnsembleFold: 1,
    BinField.SortingCode: 1, BinField.VerticalSum: 1, BinField.SweepFrequencyStart: 3250,
    BinField.SweepFrequencyEnd: 4250, BinField.SweepLength: 50, BinField.Sweep: 1, BinField.SweepChannel: 1,
    BinField.SweepTaperStart: 0, BinField.SweepTaperEnd: 0, BinField.Taper: 1, BinField.CorrelatedTraces: 1,
    BinField.BinaryGainRecovery: 2, BinField.AmplitudeRecovery: 1, BinField.MeasurementSystem: 1,
    BinField.ImpulseSignalPolarity: 0, BinField.VibratoryPolarity: 0, BinField.SEGYRevision: 0,
}


def trace_header(i):
    return {
        TraceField.TRACE_SEQUENCE_LINE: 100001 + i,
        TraceField.TRACE_SEQUENCE_FILE: 1 + i,
        TraceField.FieldRecord: 7000 + i,
        TraceField.TraceNumber: 1,
        TraceField.CDP_TRACE: 1 + i,
        TraceField.TraceIdentificationCode: 1,
        TraceField.SourceGroupScalar: -100,
        TraceField.SourceX: -4123456 - 1000 * i,
        TraceField.SourceY: 48654321 + 250 * i,
        TraceField.CoordinateUnits: 2,
        TraceField.DelayRecordingTime: 100 + 25 * i,
        TraceField.TRACE_SAMPLE_COUNT: SAMPLES,
        TraceField.TRACE_SAMPLE_INTERVAL: 417,
        TraceField.YearDataRecorded: 2008,
        TraceField.DayOfYear: 61 + i,  # 1 March 2008 is day 61 of a leap year
        TraceField.HourOfDay: 23,
        TraceField.MinuteOfHour: 59 - i,
        TraceField.SecondOfMinute: 7 * i,
        TraceField.EnergySourcePoint: 0,
        TraceField.ElevationScalar: 0,
        TraceField.GainType: 0,
    }


def ieee_samples(i):
    return np.array([SAMPLE_VALUES[(j + 3 * i) % len(SAMPLE_VALUES)] for j in range(SAMPLES)], dtype=np.float32)


def ibm_truncated(value):
    """The IBM single-precision value nearest `value` toward zero."""
    if value == 0.0:
        return 0.0
    magnitude = abs(value)
    _, exp2 = math.frexp(magnitude)          # 2^(exp2-1) <= magnitude < 2^exp2
    exp16 = (exp2 - 1) // 4 + 1              # 16^(exp16-1) <= magnitude < 16^exp16
    fraction = math.floor(math.ldexp(magnitude, 24 - 4 * exp16))
    assert 0x100000 <= fraction < 0x1000000
    return math.copysign(math.ldexp(fraction, 4 * exp16 - 24), value)


def check_file(path, mode, fail):
    name, format_code, endian = mode
    size = os.path.getsize(path)
    if size != 3600 + TRACES * (240 + 4 * SAMPLES):
        fail(f"{name}: file size {size}")
    with segyio.open(path, "r", ignore_geometry=True, endian=endian) as f:
        if f.bin[BinField.Format] != format_code:
            fail(f"{name}: binary header format {f.bin[BinField.Format]}, expected {format_code}")
        expected_format = "4-byte IEEE float" if format_code == 5 else "4-byte IBM float"
        if str(f.format) != expected_format:
            fail(f"{name}: segyio reads the format as {f.format!r}")
        for field, value in BINARY_HEADER.items():
            if f.bin[field] != value:
                fail(f"{name}: binary header {field}: {f.bin[field]}, expected {value}")
        if f.tracecount != TRACES:
            fail(f"{name}: {f.tracecount} traces")
        if len(f.samples) != SAMPLES:
            fail(f"{name}: {len(f.samples)} samples per trace")
        # segyio times the samples from the first trace's delay, in steps of the binary header's interval.
        if not np.allclose(f.samples[:3], [100.0, 100.417, 100.834]):
            fail(f"{name}: sample times {f.samples[:3]}")

        text = bytes(f.text[0]).decode("ascii", errors="replace")
        cards = [text[80 * k:80 * (k + 1)] for k in range(40)]
        expected_cards = {
            0: "C 1 ARKELIN-SOVRANE DATA",
            1: "C 2 Sondeur Thales Sea Falcon 11",
            5: "C 6 conversion depuis le fichier :",
            6: f"C 7 /survey/leg2/{name}.sbp",
            7: "C 8",
            39: "C40",
        }
        for k, card in expected_cards.items():
            if cards[k].rstrip() != card:
                fail(f"{name}: card {k + 1} reads {cards[k].rstrip()!r}")

        for i in range(TRACES):
            header = f.header[i]
            for field, value in trace_header(i).items():
                if header[field] != value:
                    fail(f"{name}: trace {i} {field}: {header[field]}, expected {value}")
            got = np.asarray(f.trace[i], dtype=np.float32)
            sent = ieee_samples(i)
            if format_code == 5:
                if not np.array_equal(got.view(np.uint32), sent.view(np.uint32)):
                    fail(f"{name}: trace {i} samples {got} differ from {sent}")
                continue
            for j, (g, s) in enumerate(zip(got.tolist(), sent.tolist())):
                want = ibm_truncated(s)
                if g != want:
                    fail(f"{name}: trace {i} sample {j}: {g!r} read, {s!r} written, {want!r} expected")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    writer = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([writer, out], check=True)
        for mode in MODES:
            try:
                check_file(os.path.join(out, mode[0] + ".sgy"), mode, failures.append)
            except Exception as error:  # segyio refuses the file: report it and go on with the other modes
                failures.append(f"{mode[0]}: segyio cannot read the file: {error!r}")
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"segyio read {len(MODES)} files of {TRACES} traces as written")


if __name__ == "__main__":
    main()
