"""The segyio round trip of tests/e2e/check_roundtrip.py on the outputs of the Windows sf11segy.exe.

Usage: roundtrip.py SF11SEGY SF11SYNTH   (SF11SEGY a command that starts the .exe, e.g. through Wine)

The same recordings, modes and checks as on Linux; the console names each input with a backslash before its
name, ends its lines with CR LF, and so does the navigation log.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import check_roundtrip as rt  # noqa: E402


def check_log_line_ends(chk, path):
    with open(path, "rb") as f:
        raw = f.read()
    chk.expect(raw.endswith(b"\r\n") and raw.count(b"\n") == raw.count(b"\r\n"),
               f"{path}: lines do not all end with CR LF")


def main():
    sf11segy, sf11synth = sys.argv[1], sys.argv[2]
    chk = rt.Checker()
    with tempfile.TemporaryDirectory(prefix="sf11roundtrip-windows.") as tmp:
        indir = os.path.join(tmp, "sbp")
        os.mkdir(indir)
        for name, options in rt.RECORDINGS.items():
            made = rt.run([sf11synth] + options + [os.path.join(indir, name)])
            if made.returncode != 0:
                sys.exit(f"sf11synth {' '.join(options)}: {made.stderr}")
        names = sorted(rt.RECORDINGS, key=lambda n: n.encode())
        frames = {name: rt.read_frames(os.path.join(indir, name)) for name in names}
        runs = 0
        for mode, mode_args in rt.MODES:
            for beam in rt.BEAMS:
                for height in rt.HEIGHTS:
                    for pad in (False, True):
                        points = 2048 if height is None else rt.c_round(height / 0.3125)
                        label = f"{mode}-f{beam}-s{height}-{'pad' if pad else 'nopad'}"
                        outdir = os.path.join(tmp, label)
                        os.mkdir(outdir)
                        args = [sf11segy, "-di", indir, "-do", outdir, "-f", str(beam)] + mode_args
                        if height is not None:
                            args += ["-s", str(height)]
                        if pad:
                            args.append("-pad")
                        r = rt.run(args)
                        runs += 1
                        chk.expect(r.returncode == 0, f"{label}: exit status {r.returncode}: {r.stdout}")
                        # Text mode reads CR LF as a line end.
                        want_out = "".join(f"Reading File : {indir}\\{n} ... \n" for n in names)
                        chk.expect(r.stdout == want_out, f"{label}: console output {r.stdout!r}")
                        tracl = 1
                        for name in names:
                            stem = name[:-4]
                            rt.check_segy(chk, os.path.join(outdir, f"{stem}_F{beam}.sgy"), frames[name], tracl,
                                          beam, points, pad, "-ibm" in mode_args, "-big" in mode_args)
                            log = os.path.join(outdir, name + ".log")
                            rt.check_log(chk, log, frames[name], tracl)
                            check_log_line_ends(chk, log)
                            tracl += len(frames[name])

    for failure in chk.failures[:40]:
        print(failure)
    if chk.failures:
        print(f"{len(chk.failures)} mismatches in {runs} runs")
        sys.exit(1)
    print(f"every trace and log line of {runs} runs under Wine matches its frame")


if __name__ == "__main__":
    main()
