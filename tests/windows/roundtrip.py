"""The segyio round trip of tests/e2e/check_roundtrip.py on the outputs of the Windows sf11segy.exe.

Usage: roundtrip.py SF11SEGY SF11SYNTH   (SF11SEGY a command that starts the .exe, e.g. through Wine)

The same recordings, modes and checks as on Linux; the console names each input with a backslash before its
name, ends its lines with CR LF, and so does the navigation log.
"""

import os
import sys

# The round trip and the checks' shared module, from the source tree (no bytecode written there).
sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "e2e"), os.path.join(here, "..", "support")]
import check_roundtrip as rt  # noqa: E402
from checker import Checker  # noqa: E402


def check_log_line_ends(chk, path):
    with open(path, "rb") as f:
        raw = f.read()
    chk.expect(raw.endswith(b"\r\n") and raw.count(b"\n") == raw.count(b"\r\n"),
               f"{path}: lines do not all end with CR LF")


def main():
    sf11segy, sf11synth = sys.argv[1], sys.argv[2]
    chk = Checker()
    runs = rt.check_every_mode(chk, sf11segy, sf11synth, separator="\\", check_log_file=check_log_line_ends)
    chk.print_failures()
    if chk.failures:
        print(f"{len(chk.failures)} mismatches in {runs} runs")
        sys.exit(1)
    print(f"every trace and log line of {runs} runs under Wine matches its frame")


if __name__ == "__main__":
    main()
