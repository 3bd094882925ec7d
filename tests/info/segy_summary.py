"""Prints, as JSON, what segyio reads in a SEG-Y file: the figures that sf11info's SEG-Y summary gives.

Usage: segy_summary.py FILE little|big. Header fields are read one trace at a time through f.header, which
segyio 1.8.3 decodes correctly in both byte orders.
"""
import json
import os
import sys

import segyio
import segyio.su
from segyio import BinField, TraceField

FIELDS = {
    "tracl": TraceField.TRACE_SEQUENCE_LINE,
    "tracf": TraceField.TraceNumber,
    "delrt_ms": TraceField.DelayRecordingTime,
    "sx": TraceField.SourceX,
    "sy": TraceField.SourceY,
}
# The Seismic Unix names of the trace header keys of bytes 1 to 180, which segyio reads as whole numbers.
SU_KEYS = {name: byte for name, byte in vars(segyio.su).items()
           if isinstance(byte, int) and not name.startswith("_") and byte in {int(f) for f in TraceField.enums()}
           and byte < 181}
TIME = [TraceField.YearDataRecorded, TraceField.DayOfYear, TraceField.HourOfDay, TraceField.MinuteOfHour,
        TraceField.SecondOfMinute]


def keys(headers):
    """Every key of bytes 1 to 180 that is not 0 in some trace, with its smallest and largest value."""
    found = {}
    for name, byte in SU_KEYS.items():
        values = [h[byte] for h in headers]
        if any(values):
            found[name] = {"min": min(values), "max": max(values)}
    return found


def main():
    path, endian = sys.argv[1], sys.argv[2]
    with segyio.open(path, endian=endian, ignore_geometry=True) as f:
        headers = [f.header[i] for i in range(f.tracecount)]
        values = {name: [h[field] for h in headers] for name, field in FIELDS.items()}
        traces = f.tracecount
        ns = len(f.samples)
        summary = {
            "traces": traces,
            "ns": ns,
            "dt_us": f.bin[BinField.Interval],
            "format": int(f.format),
            "whole_traces": os.path.getsize(path) == 3600 + traces * (240 + 4 * ns),
            "ranges": {name: {"min": min(v), "max": max(v)} for name, v in values.items()},
            "first": [headers[0][field] for field in TIME],
            "last": [headers[-1][field] for field in TIME],
            "tracf": values["tracf"],
            "delrt_ms": values["delrt_ms"],
            "keys": keys(headers),
            "first_sx": headers[0][TraceField.SourceX],
            "first_sy": headers[0][TraceField.SourceY],
            "last_sx": headers[-1][TraceField.SourceX],
            "last_sy": headers[-1][TraceField.SourceY],
        }
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
