"""Writes a SEG-Y file with segyio, as a program other than sf11segy would.

Usage: make_segy.py OUTPUT ENDIAN FORMAT TRACES SAMPLES DT_US DELAYS_MS SPIKE_MS

ENDIAN is big or little, FORMAT 1 (IBM) or 5 (IEEE). Trace i starts at DELAYS_MS[i % n] (a comma-separated
list, in ms) and holds zeros but for one sample of 1.0 at SPIKE_MS of two-way time.
"""
import sys

import numpy as np
import segyio


def main():
    output, endian, fmt, traces, samples, dt_us, delays, spike_ms = sys.argv[1:]
    fmt, traces, samples, dt_us, spike_ms = int(fmt), int(traces), int(samples), int(dt_us), float(spike_ms)
    delays = [int(d) for d in delays.split(",")]
    layout = segyio.spec()
    layout.format = fmt
    layout.samples = list(range(samples))
    layout.tracecount = traces
    layout.endian = endian
    with segyio.create(output, layout) as f:
        f.bin.update(hdt=dt_us, hns=samples, format=fmt)
        for i in range(traces):
            delay = delays[i % len(delays)]
            trace = np.zeros(samples, dtype=np.float32)
            trace[round((spike_ms - delay) * 1000 / dt_us)] = 1.0
            f.header[i] = {
                segyio.TraceField.TRACE_SEQUENCE_LINE: i + 1,
                segyio.TraceField.DelayRecordingTime: delay,
                segyio.TraceField.TRACE_SAMPLE_INTERVAL: dt_us,
                segyio.TraceField.TRACE_SAMPLE_COUNT: samples,
            }
            f.trace[i] = trace


if __name__ == "__main__":
    main()
