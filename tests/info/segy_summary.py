"""Prints, as JSON, what segyio reads in a SEG-Y file: the figures that sf11info's SEG-Y summary gives.

Usage: segy_summary.py FILE little|big. Header fields are read one trace at a time through f.header, which
segyio 1.8.3 decodes correctly in both byte orders.
"""
import json
import os
import sys

import segyio
from segyio import BinField, TraceField

FIELDS = {
    "tracl": TraceField.TRACE_SEQUENCE_LINE,
    "tracf": TraceField.TraceNumber,
    "delrt_ms": TraceField.DelayRecordingTime,
    "sx": TraceField.SourceX,
    "sy": TraceField.SourceY,
}
TIME = [TraceField.YearDataRecorded, TraceField.DayOfYear, TraceField.HourOfDay, TraceField.MinuteOfHour,
        TraceField.SecondOfMinute]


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
        }
    print(json.dumps(summary))


if __name__ == "__main__":
    main()
