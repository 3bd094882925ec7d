"""The Windows sf11segy.exe (run by Wine) against the Linux sf11segy, on the same sf11synth recordings.

Usage: compare.py LINUX_SF11SEGY WINDOWS_SF11SEGY SF11SYNTH
                  [WINDOWS_CONVERT_DIR [HOLD [LINUX_SF11LOOK WINDOWS_SF11LOOK]]]

Every run is made by both programs on the same input directory, each into an output directory of its own. The two
must give the same exit status, the same file names and the same bytes, except where the platforms differ on
purpose: the input path of card 7 (and of the console lines) joins the directory and the name with a backslash
on Windows, which the EBCDIC textual header holds as 0xE0 where Linux has "/" (0x61); the navigation log ends its
lines with CR LF on Windows; the console's lines too (its text stream). Then what only Windows has:
names that differ in case only reach one output file, the exit status -1 is ERRORLEVEL -1, long paths, a
recording held open for writing by another program (HOLD, the helper that holds files open), earlier outputs
held open by another program, recordings whose outputs would be devices. And sf11look.exe against the Linux
sf11look (LINUX_SF11LOOK, WINDOWS_SF11LOOK) on the same SEG-Y files: the same images, console and status.
"""

import concurrent.futures
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# The checks' shared module, from the source tree (no bytecode written there).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checker import Checker  # noqa: E402

CARD7 = slice(6 * 80, 7 * 80)
EBCDIC_SLASH, EBCDIC_BACKSLASH = 0x61, 0xE0

MODES = {
    "default": [],
    "pad": ["-pad"],
    "ibm": ["-ibm"],
    "big": ["-big"],
    "ibm-big": ["-ibm", "-big"],
    "f6": ["-f", "6"],
    "f7": ["-f", "7"],
    "s300": ["-s", "300"],
    "pad-ibm-big-f1-s300": ["-pad", "-ibm", "-big", "-f", "1", "-s", "300"],
}

# Whole recordings, converted together in name order.
WHOLE = {
    "A_first.sbp": ["--frames", "40", "--seed", "21"],
    "b_survey.sbp": ["--frames", "60", "--seed", "22", "--survey"],
    "c_mixed.sbp": ["--frames", "25", "--seed", "23", "--delays", "0.1,0.13,0.11", "--frequencies",
                    "2400,4800,3000", "--gains", "3"],
    "d_two_beams.sbp": ["--frames", "12", "--seed", "24", "--dim1", "5120", "--dim2", "2"],
}


STARTS_RETRIED = []


def run(args, cwd=None):
    r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd)
    # Under a heavy load Wine may fail to start a program at all: status 1 and not a byte on either stream,
    # which sf11segy never gives (it names every recording it reads, or the folder it cannot open). That start
    # is tried once more, and counted.
    if r.returncode == 1 and not r.stdout and not r.stderr and args[0] != "winepath":
        STARTS_RETRIED.append(" ".join(args))
        r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd)
    return r


def synth(sf11synth, path, options):
    made = run([sf11synth] + options + [path])
    if made.returncode != 0:
        sys.exit(f"sf11synth {' '.join(options)}: {made.stderr.decode(errors='replace')}")


def windows_text(linux_text, input_dir):
    """What the Windows program prints where the Linux one printed `linux_text`."""
    joined = linux_text.replace((input_dir + "/").encode(), (input_dir + "\\").encode())
    return joined.replace(b"\n", b"\r\n")


def compare_segy(chk, label, name, linux, windows):
    if not chk.expect(len(linux) == len(windows), f"{label}: {name}: {len(linux)} bytes on Linux, {len(windows)}"):
        return
    if linux == windows:
        return
    diffs = [i for i in range(len(linux)) if linux[i] != windows[i]]
    outside = [i for i in diffs if not CARD7.start <= i < CARD7.stop]
    chk.expect(not outside, f"{label}: {name}: {len(outside)} bytes differ outside card 7, first at {outside[:1]}")
    in_card = [i for i in diffs if CARD7.start <= i < CARD7.stop]
    chk.expect(len(in_card) <= 1 and all(linux[i] == EBCDIC_SLASH and windows[i] == EBCDIC_BACKSLASH
                                         for i in in_card),
               f"{label}: {name}: card 7 differs beyond the separator: {linux[CARD7]!r} / {windows[CARD7]!r}")


def without_reasons(text):
    """The lines without the system's words for an error (after their last ": "), which each host words its own way."""
    return b"\n".join(line.rsplit(b": ", 1)[0] for line in text.split(b"\n"))


# The lock file that a run on Windows leaves in its output folder (empty, hidden, never an output).
FOLDER_LOCK = ".sf11segy-lock"


def outputs_in(folder):
    """The outputs a run left in `folder`, in name order: every name but the folder's lock file."""
    return sorted(name for name in os.listdir(folder) if name != FOLDER_LOCK)


def compare_run(chk, label, linux_run, windows_run, input_dir, linux_out, windows_out, reasons=False):
    chk.expect(linux_run.returncode == windows_run.returncode,
               f"{label}: exit status {linux_run.returncode} on Linux, {windows_run.returncode} under Wine")
    for stream in ("stdout", "stderr"):
        want = windows_text(getattr(linux_run, stream), input_dir)
        got = getattr(windows_run, stream)
        if reasons:
            want, got = without_reasons(want), without_reasons(got)
        chk.expect(got == want, f"{label}: {stream} {got[:300]!r}, not {want[:300]!r}")
    linux_names, windows_names = outputs_in(linux_out), outputs_in(windows_out)
    if not chk.expect(linux_names == windows_names, f"{label}: files {windows_names}, not {linux_names}"):
        return
    for name in linux_names:
        with open(os.path.join(linux_out, name), "rb") as f:
            linux = f.read()
        with open(os.path.join(windows_out, name), "rb") as f:
            windows = f.read()
        if name.endswith(".log"):
            chk.expect(b"\r" not in linux and windows == linux.replace(b"\n", b"\r\n"),
                       f"{label}: {name}: the log is not the Linux one with CR LF line ends")
        else:
            compare_segy(chk, label, name, linux, windows)


def both(pool, linux_exe, windows_exe, input_dir, out_root, label, args, windows_do_end="", linux_do_end="",
         reasons=False):
    """Runs both programs; returns a function that compares them once both have ended."""
    linux_out, windows_out = os.path.join(out_root, label, "linux"), os.path.join(out_root, label, "windows")
    os.makedirs(linux_out)
    os.makedirs(windows_out)
    linux = pool.submit(run, [linux_exe, "-di", input_dir, "-do", linux_out + linux_do_end] + args)
    windows = pool.submit(run, [windows_exe, "-di", input_dir, "-do", windows_out + windows_do_end] + args)
    return lambda chk: compare_run(chk, label, linux.result(), windows.result(), input_dir, linux_out, windows_out,
                                   reasons)


def make_large_recording(sf11synth, path):
    """A recording beyond 4 GiB that costs little disk: frames whose size field claims 1.1 GB, their tails
    holes, then whole frames that all begin beyond 2^32 bytes (the offsets' high words)."""
    small = path + ".frames"
    synth(sf11synth, small, ["--frames", "7", "--seed", "81", "--delays", "0.1,0.1,0.1,0.1,0.1,0.15,0.1"])
    with open(small, "rb") as f:
        data = f.read()
    os.remove(small)
    frames, at = [], 0
    while at < len(data):
        size = int.from_bytes(data[at + 28:at + 32], "little")
        frames.append(bytearray(data[at:at + size]))
        at += size
    huge = 1_100_000_000
    with open(path, "wb") as f:
        offset = 0
        for frame in frames[:4]:
            frame[28:32] = huge.to_bytes(4, "little")
            f.seek(offset)
            f.write(frame)
            offset += huge
        for frame in frames[4:]:
            f.seek(offset)
            f.write(frame)
            offset += len(frame)
    return offset


def check_case_collisions(chk, windows_exe, sf11synth, root):
    """Names that differ in case only reach one file on Windows: the second is refused, the first kept whole."""
    input_dir, out = os.path.join(root, "case", "in"), os.path.join(root, "case", "out")
    os.makedirs(input_dir)
    os.makedirs(out)
    synth(sf11synth, os.path.join(input_dir, "LINE.sbp"), ["--frames", "8", "--seed", "31"])
    synth(sf11synth, os.path.join(input_dir, "line.SBP"), ["--frames", "5", "--seed", "32"])
    alone = os.path.join(root, "case", "alone")
    os.makedirs(os.path.join(alone, "in"))
    os.makedirs(os.path.join(alone, "out"))
    os.link(os.path.join(input_dir, "LINE.sbp"), os.path.join(alone, "in", "LINE.sbp"))
    r = run([windows_exe, "-di", input_dir, "-do", out])
    a = run([windows_exe, "-di", os.path.join(alone, "in"), "-do", os.path.join(alone, "out")])
    chk.expect(r.returncode != 0, f"case collision: exit status {r.returncode}, output {r.stdout!r}")
    names = sorted(os.listdir(out))
    chk.expect([n for n in names if n.lower().endswith(".sgy")] == ["LINE_F3.sgy"],
               f"case collision: SEG-Y files {names}")
    with open(os.path.join(out, "LINE_F3.sgy"), "rb") as f, \
            open(os.path.join(alone, "out", "LINE_F3.sgy"), "rb") as g:
        first, reference = f.read(), g.read()
    # The kept file is LINE.sbp's alone (card 7 names another folder: compare from the binary header on).
    chk.expect(first[3200:] == reference[3200:], "case collision: LINE_F3.sgy is not LINE.sbp's conversion")


def windows_path(path):
    return run(["winepath", "-w", path]).stdout.decode().strip()


def check_errorlevel(chk, windows_dir, sf11synth, root):
    """A run whose last recording is cut short exits with -1: cmd.exe's ERRORLEVEL is -1, not 255."""
    batch = os.path.join(root, "errorlevel.cmd")
    os.makedirs(os.path.join(root, "errorlevel", "in"))
    synth(sf11synth, os.path.join(root, "errorlevel", "in", "cut.sbp"), ["--frames", "9", "--damage", "cut-short"])
    exe = windows_path(os.path.join(windows_dir, "sf11segy.exe"))
    damaged = windows_path(os.path.join(root, "errorlevel", "in"))
    with open(batch, "w", newline="\r\n") as f:
        f.write("@echo off\n")
        f.write(f"\"{exe}\" -di \"{damaged}\" -do \"{windows_path(os.path.join(root, 'errorlevel'))}\" < NUL > NUL\n")
        f.write("echo ERRORLEVEL=%ERRORLEVEL%\n")
        f.write("if %ERRORLEVEL% NEQ 0 echo failed\n")
    r = run(["wine", "cmd", "/c", windows_path(batch)])
    text = r.stdout.decode(errors="replace").replace("\r\n", "\n")
    with open(batch) as f:
        script = f.read()
    chk.expect("ERRORLEVEL=-1\nfailed\n" in text, f"ERRORLEVEL: {text!r} from {script!r}")


def check_long_paths(chk, linux_exe, windows_exe, sf11synth, root):
    """Folders and names beyond MAX_PATH (260 characters) convert as short ones do."""
    deep = os.path.join(root, "long", *(["folder-with-a-rather-long-name-%02d" % i for i in range(8)]))
    input_dir, linux_out, windows_out = (os.path.join(deep, d) for d in ("in", "linux", "windows"))
    for d in (input_dir, linux_out, windows_out):
        os.makedirs(d)
    name = "profile-" + "x" * 150 + ".sbp"
    synth(sf11synth, os.path.join(input_dir, name), ["--frames", "10", "--seed", "41"])
    chk.expect(len(os.path.join(input_dir, name)) > 400, "long paths: the path is not long")
    linux = run([linux_exe, "-di", input_dir, "-do", linux_out])
    windows = run([windows_exe, "-di", input_dir, "-do", windows_out])
    compare_run(chk, "long paths", linux, windows, input_dir, linux_out, windows_out)
    chk.expect(len(outputs_in(windows_out)) == 2, f"long paths: {outputs_in(windows_out)}")


def check_unicode_names(chk, linux_exe, windows_exe, sf11synth, root):
    """Names outside ASCII are listed, opened and written through the wide API."""
    input_dir = os.path.join(root, "unicode", "in")
    os.makedirs(input_dir)
    for i, name in enumerate(["Profil_é.sbp", "Линия_2.sbp", "測線3.sbp"]):
        synth(sf11synth, os.path.join(input_dir, name), ["--frames", "6", "--seed", str(51 + i)])
    linux_out, windows_out = os.path.join(root, "unicode", "linux"), os.path.join(root, "unicode", "windows")
    os.makedirs(linux_out)
    os.makedirs(windows_out)
    linux = run([linux_exe, "-di", input_dir, "-do", linux_out])
    windows = run([windows_exe, "-di", input_dir, "-do", windows_out])
    compare_run(chk, "unicode names", linux, windows, input_dir, linux_out, windows_out)


# Folders and recordings named in French, Russian and Chinese, for the tools.
UNICODE_INPUT = os.path.join("Données", "Профиль 測線")
UNICODE_OUTPUT = "Sortie_é"
UNICODE_RECORDINGS = ["Profil_é.sbp", "Линия_2.sbp", "測線3.sbp"]


def tool_beside(converter, *linux_tool):
    """A tool of the build whose converter is `converter`: beside a runner of the .exe files (runners have the
    programs' names), in tools/ of the Linux build."""
    if os.path.basename(os.path.dirname(converter)) == "convert":
        return os.path.join(os.path.dirname(os.path.dirname(converter)), "tools", *linux_tool)
    return os.path.join(os.path.dirname(converter), linux_tool[-1])


def info_text(linux_text, output, folders):
    """What sf11info.exe prints where the Linux sf11info printed `linux_text`: the paths it joined to the
    `folders` given on its command line with a backslash (in JSON, escaped), its lines ended with CR LF."""
    separator = b"\\\\" if output == "--json" else b"\\"
    for folder in folders:
        linux_text = linux_text.replace(folder.encode() + b"/", folder.encode() + separator)
    return linux_text.replace(b"\n", b"\r\n")


def check_unicode_tools(chk, linux_exe, windows_exe, sf11synth, root):
    """sf11info.exe lists and reads folders and files named outside ASCII, as the Linux sf11info does: the
    recordings, and their conversions by sf11segy.exe (in a folder named so too), in every output form; a
    missing one is told with its name. sf11look.exe draws the conversions, where the build has it."""
    base = os.path.join(root, "unicode-tools")
    os.makedirs(os.path.join(base, UNICODE_INPUT))
    for i, name in enumerate(UNICODE_RECORDINGS):
        synth(sf11synth, os.path.join(base, UNICODE_INPUT, name), ["--frames", "7", "--seed", str(55 + i)])
    sides = {"linux": linux_exe, "windows": windows_exe}
    for side, converter in sides.items():
        os.makedirs(os.path.join(base, side, UNICODE_OUTPUT))
        made = run([converter, "-di", os.path.join(base, UNICODE_INPUT), "-do",
                    os.path.join(base, side, UNICODE_OUTPUT), "-pad"])
        chk.expect(made.returncode == 0, f"unicode tools: sf11segy on {side} gave {made.returncode}: {made.stdout!r}")
    info = {side: tool_beside(converter, "sf11info", "sf11info") for side, converter in sides.items()}
    # From each side's folder: the inputs by a relative path through "..", the outputs below it.
    inputs = os.path.join("..", UNICODE_INPUT)
    missing = os.path.join(UNICODE_OUTPUT, "absent_測線.sgy")
    sgy = [os.path.join(UNICODE_OUTPUT, n[:-4] + "_F3.sgy") for n in UNICODE_RECORDINGS]
    cases = [[inputs], [UNICODE_OUTPUT], [os.path.join(inputs, UNICODE_RECORDINGS[1]), sgy[2]], [missing, sgy[0]]]
    for output in ("", "--json", "--csv", "--geojson"):
        for paths in cases:
            args = ([output] if output else []) + paths
            linux = run([info["linux"]] + args, cwd=os.path.join(base, "linux"))
            windows = run([info["windows"]] + args, cwd=os.path.join(base, "windows"))
            label = f"unicode tools: sf11info {' '.join(args)}"
            chk.expect(windows.returncode == linux.returncode,
                       f"{label}: exit status {windows.returncode}, not {linux.returncode}")
            # Only the files that sf11info found in a folder are joined to it; the others are named as given.
            want = info_text(linux.stdout, output, [p for p in paths if p in (inputs, UNICODE_OUTPUT)])
            got = windows.stdout
            if missing in paths:  # the JSON document holds the system's words for the missing file
                want, got = without_reasons(want), without_reasons(got)
            chk.expect(got == want, f"{label}: stdout {got[:300]!r}, not {want[:300]!r}")
            want = without_reasons(info_text(linux.stderr, output, []))
            chk.expect(without_reasons(windows.stderr) == want, f"{label}: stderr {windows.stderr!r}, not {want!r}")
    chk.expect(missing.encode() in windows.stderr, f"unicode tools: the missing file untold: {windows.stderr!r}")
    check_unicode_look(chk, sides, base, sgy)


def check_unicode_look(chk, sides, base, sgy):
    """sf11look.exe draws SEG-Y files named outside ASCII into images named after them, as the Linux sf11look
    does; left out of a build without sf11look.exe."""
    look = {side: tool_beside(converter, "sf11look", "sf11look") for side, converter in sides.items()}
    if not all(os.path.exists(program) for program in look.values()):
        print("unicode tools: no sf11look.exe in this build, its names not tried")
        return
    for side, program in look.items():
        drawn = run([program] + sgy, cwd=os.path.join(base, side))
        chk.expect(drawn.returncode == 0, f"unicode tools: sf11look on {side} gave {drawn.returncode}: {drawn.stderr!r}")
        for name in sgy:
            png = os.path.join(base, side, name[:-4] + ".png")
            chk.expect(os.path.exists(png), f"unicode tools: sf11look on {side} made no {png}")
            chk.expect(name[:-4].encode() + b".png: " in drawn.stdout,
                       f"unicode tools: sf11look on {side} did not name {name}: {drawn.stdout!r}")


def check_windows_paths(chk, windows_exe, root, linux_out):
    """Drive-letter paths with backslashes, as a Windows user types them: card 7 holds the path as built."""
    input_dir, out = windows_path(os.path.join(root, "whole")), os.path.join(root, "drive-letter")
    os.makedirs(out)
    r = run([windows_exe, "-di", input_dir, "-do", windows_path(out) + "\\"])
    chk.expect(r.returncode == 0, f"drive-letter paths: exit status {r.returncode}: {r.stdout!r}")
    for name in WHOLE:
        want = f"Reading File : {input_dir}\\{name} ... \r\n".encode()
        chk.expect(want in r.stdout, f"drive-letter paths: no {want!r} in {r.stdout!r}")
        sgy = name[:-4] + "_F3.sgy"
        with open(os.path.join(out, sgy), "rb") as f, open(os.path.join(linux_out, sgy), "rb") as g:
            windows, linux = f.read(), g.read()
        card = ("C 7 " + input_dir + "\\" + name).ljust(80).encode("cp037")
        chk.expect(len(input_dir) + len(name) < 75 and windows[CARD7] == card,
                   f"drive-letter paths: card 7 {windows[CARD7].decode('cp037')!r}")
        chk.expect(windows[:CARD7.start] + windows[CARD7.stop:] == linux[:CARD7.start] + linux[CARD7.stop:],
                   f"drive-letter paths: {sgy} differs from the Linux file beyond card 7")


def check_recording_held_for_writing(chk, linux_exe, windows_exe, hold, sf11synth, root):
    """A recording that the acquisition program still holds open for writing (sharing reads only) converts as
    it does on Linux."""
    input_dir = os.path.join(root, "held", "in")
    os.makedirs(input_dir)
    synth(sf11synth, os.path.join(input_dir, "LINE_002.sbp"), ["--frames", "9", "--seed", "91"])
    linux_out, windows_out = os.path.join(root, "held", "linux"), os.path.join(root, "held", "windows")
    os.makedirs(linux_out)
    os.makedirs(windows_out)
    holder = subprocess.Popen([hold, "w", "r", os.path.join(input_dir, "LINE_002.sbp")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    try:
        if not chk.expect(holder.stdout.readline().strip() == b"held", "held recording: the holder did not hold it"):
            return
        windows = run([windows_exe, "-di", input_dir, "-do", windows_out])
    finally:
        holder.stdin.close()
        holder.wait()
    linux = run([linux_exe, "-di", input_dir, "-do", linux_out])
    compare_run(chk, "held recording", linux, windows, input_dir, linux_out, windows_out)
    sgy = os.path.join(windows_out, "LINE_002_F3.sgy")
    chk.expect(os.path.exists(sgy) and os.path.getsize(sgy) == 3600 + 9 * (240 + 4 * 2048),
               "held recording: the nine frames are not nine traces")


def check_held_outputs(chk, windows_exe, hold, sf11synth, root):
    """A re-run while another program holds the earlier .sgy or .log open (without sharing its removal) fails
    with a line naming it, and leaves the earlier pair as it was: both files, byte for byte."""
    for held in ("LINE_003_F3.sgy", "LINE_003.sbp.log"):
        base = os.path.join(root, "held-output-" + held)
        input_dir, out = os.path.join(base, "in"), os.path.join(base, "out")
        os.makedirs(input_dir)
        os.makedirs(out)
        synth(sf11synth, os.path.join(input_dir, "LINE_003.sbp"), ["--frames", "5", "--seed", "93"])
        first = run([windows_exe, "-di", input_dir, "-do", out])
        chk.expect(first.returncode == 0, f"held {held}: the first run gave {first.returncode}")
        earlier = {}
        for name in ("LINE_003_F3.sgy", "LINE_003.sbp.log"):
            with open(os.path.join(out, name), "rb") as f:
                earlier[name] = f.read()
        holder = subprocess.Popen([hold, "r", "rw", os.path.join(out, held)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            if not chk.expect(holder.stdout.readline().strip() == b"held", f"held {held}: not held"):
                continue
            again = run([windows_exe, "-di", input_dir, "-do", out, "-ibm"])
        finally:
            holder.stdin.close()
            holder.wait()
        chk.expect(again.returncode != 0, f"held {held}: the re-run gave status 0")
        chk.expect(b"Unable to write : " in again.stdout, f"held {held}: console {again.stdout!r}")
        for name, data in earlier.items():
            with open(os.path.join(out, name), "rb") as f:
                chk.expect(f.read() == data, f"held {held}: the earlier {name} was not kept")


def check_bare_drive_temporaries(chk, windows_dir, sf11synth, root):
    """-di Z: -do Z: from cmd.exe in the folder: the recording converts there, and a killed run's temporary of
    its output goes from there too."""
    folder = os.path.join(root, "bare-drive")
    os.makedirs(folder)
    synth(sf11synth, os.path.join(folder, "a.sbp"), ["--frames", "3", "--seed", "97"])
    stale = os.path.join(folder, "a_F3.sgy.sf11segy-part-9-00ff")
    open(stale, "wb").close()
    # Wine quotes an argument that holds quotes with backslashes, which cmd.exe keeps: the paths have no blanks.
    exe = windows_path(os.path.join(windows_dir, "sf11segy.exe"))
    r = run(["wine", "cmd", "/c", f"cd /d {windows_path(folder)} & {exe} -di Z: -do Z: < NUL"])
    chk.expect(r.returncode == 0 and b"Reading File : Z:a.sbp ... " in r.stdout, f"bare drive: {r.stdout!r}")
    chk.expect(os.path.exists(os.path.join(folder, "a_F3.sgy")), f"bare drive: no output {os.listdir(folder)}")
    chk.expect(not os.path.exists(stale), f"bare drive: the stale temporary was kept: {os.listdir(folder)}")


def check_device_names(chk, windows_exe, sf11synth, root):
    """A recording whose log would be a Windows device (aux.sbp.log) is refused on one line naming it, status
    -1 when it is the last; the recording before it converts."""
    input_dir, out = os.path.join(root, "devices", "in"), os.path.join(root, "devices", "out")
    os.makedirs(input_dir)
    os.makedirs(out)
    for name in ("a.sbp", "aux.sbp"):
        synth(sf11synth, os.path.join(input_dir, name), ["--frames", "3", "--seed", "95"])
    r = run([windows_exe, "-di", input_dir, "-do", out])
    chk.expect(r.returncode != 0, f"device names: status {r.returncode}")
    chk.expect(b"aux.sbp not converted : " in r.stdout and b"aux.sbp.log is a device name" in r.stdout,
               f"device names: console {r.stdout!r}")
    chk.expect(outputs_in(out) == ["a.sbp.log", "a_F3.sgy"], f"device names: files {outputs_in(out)}")


# ---- sf11look.exe against the Linux sf11look

# The SEG-Y files that the quick-looks are drawn from: sf11synth recordings converted by the Linux sf11segy.
LOOK_RECORDINGS = {
    "line": (["--survey", "--frames", "120", "--seed", "101"], []),
    "padded": (["--frames", "60", "--seed", "102", "--delays", "0.1,0.13,0.11"], ["-pad"]),
    "ibm_big": (["--survey", "--frames", "80", "--seed", "103", "--seafloor-slope", "0.0004"], ["-ibm", "-big"]),
}

# What each side is given, in a folder of its own holding the SEG-Y files above, cut.sgy (line.sgy with its
# last trace cut short) and not_segy.sgy (its first 2000 bytes), run in that folder. A case whose third field
# is set compares its console without the system's words for an error.
LOOK_CASES = [
    ("default", ["line.sgy"], False),
    ("seismic-agc", ["line.sgy", "-o", "agc.png", "--cmap", "seismic", "--agc", "20"], False),
    ("window-all-small", ["padded.sgy", "--window", "all", "--width", "80", "--height", "200"], False),
    ("ibm-big-window-clip", ["ibm_big.sgy", "--tmin", "120", "--tmax", "220", "--clip", "99.5"], False),
    ("big-endian-forced", ["ibm_big.sgy", "--endian", "big", "--cmap", "gray"], False),
    ("wrong-endian", ["line.sgy", "--endian", "big"], False),
    ("cut-short", ["cut.sgy"], False),
    ("three-one-bad", ["line.sgy", "not_segy.sgy", "padded.sgy"], False),
    ("missing", ["missing.sgy"], True),
    ("usage", ["line.sgy", "--width", "0"], False),
    ("version", ["--version"], False),
    ("help", ["--help"], False),
]


def make_look_files(sf11synth, linux_sf11segy, folder):
    """The SEG-Y files of LOOK_RECORDINGS in `folder`, and cut.sgy and not_segy.sgy made from line.sgy."""
    work = os.path.join(folder, "work")
    for name, (synth_options, convert_options) in LOOK_RECORDINGS.items():
        os.makedirs(os.path.join(work, name))
        synth(sf11synth, os.path.join(work, name, name + ".sbp"), synth_options)
        made = run([linux_sf11segy, "-di", os.path.join(work, name), "-do", work] + convert_options)
        if made.returncode != 0:
            sys.exit(f"sf11segy {name}: {made.stdout.decode(errors='replace')}")
        os.rename(os.path.join(work, name + "_F3.sgy"), os.path.join(folder, name + ".sgy"))
    with open(os.path.join(folder, "line.sgy"), "rb") as f:
        line = f.read()
    with open(os.path.join(folder, "cut.sgy"), "wb") as f:
        f.write(line[:-1000])
    with open(os.path.join(folder, "not_segy.sgy"), "wb") as f:
        f.write(line[:2000])
    return sorted(name for name in os.listdir(folder) if name.endswith(".sgy"))


def png_chunks(data):
    """The chunks of a PNG file as (type, data), or None when it is no PNG."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    chunks, at = [], 8
    while at + 12 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + size]))
        at += 12 + size
    return chunks


def png_pixels(chunks):
    """The rows of an 8-bit grey or RGB PNG as bytes, its filters undone."""
    width, height, depth, colour = struct.unpack(">IIBB", dict(chunks)[b"IHDR"][:10])
    step = {0: 1, 2: 3}[colour] * depth // 8
    raw = zlib.decompress(b"".join(data for kind, data in chunks if kind == b"IDAT"))
    stride, rows, above = width * step, [], bytearray(width * step)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = row[x - step] if x >= step else 0
            up, corner = above[x], above[x - step] if x >= step else 0
            if kind == 1:
                row[x] = (row[x] + left) & 0xFF
            elif kind == 2:
                row[x] = (row[x] + up) & 0xFF
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[x] = (row[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(row))
        above = row
    return (width, height, colour), rows


def compare_images(chk, label, name, linux, windows):
    """The same image: the same pixels and text chunks, and, as both libpng builds encode alike, the same
    bytes."""
    linux_chunks, windows_chunks = png_chunks(linux), png_chunks(windows)
    if not chk.expect(linux_chunks is not None and windows_chunks is not None, f"look {label}: {name}: no PNG"):
        return
    texts = [[data for kind, data in chunks if kind == b"tEXt"] for chunks in (linux_chunks, windows_chunks)]
    chk.expect(texts[0] == texts[1], f"look {label}: {name}: text chunks {texts[1]!r}, not {texts[0]!r}")
    (linux_shape, linux_rows), (windows_shape, windows_rows) = png_pixels(linux_chunks), png_pixels(windows_chunks)
    differing = [y for y in range(min(len(linux_rows), len(windows_rows))) if linux_rows[y] != windows_rows[y]]
    if chk.expect(linux_shape == windows_shape and not differing,
                  f"look {label}: {name}: {windows_shape} (width, height, colour type) under Wine, {linux_shape} on "
                  f"Linux; {len(differing)} rows differ, the first {differing[:1]}"):
        chk.expect(linux == windows, f"look {label}: {name}: the same pixels, encoded otherwise "
                                     f"({len(windows)} bytes under Wine, {len(linux)} on Linux)")


def check_look(chk, linux_look, windows_look, sf11synth, linux_sf11segy, root):
    """sf11look.exe draws what the Linux sf11look draws of the same SEG-Y files: the same images, the same
    console lines (with CR LF) and exit status; it expands wildcards itself, and draws beside a file named
    with a drive-letter path. Returns the number of runs compared."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(os.cpu_count() or 2, 8)) as pool:
        return look_runs(chk, pool, linux_look, windows_look, sf11synth, linux_sf11segy, root)


def look_runs(chk, pool, linux_look, windows_look, sf11synth, linux_sf11segy, root):
    files_dir = os.path.join(root, "look", "files")
    os.makedirs(files_dir)
    files = make_look_files(sf11synth, linux_sf11segy, files_dir)
    cases = [(label, args, args, reasons) for label, args, reasons in LOOK_CASES]
    cases.append(("wildcards", files, ["*.sgy"], False))
    # The null device, named as each host names it.
    cases.append(("null-device", ["line.sgy", "-o", "/dev/null"], ["line.sgy", "-o", "NUL"], False))
    runs = []
    for label, linux_args, windows_args, reasons in cases:
        folders = [os.path.join(root, "look", label, side) for side in ("linux", "windows")]
        for folder in folders:
            os.makedirs(folder)
            for name in files:
                os.link(os.path.join(files_dir, name), os.path.join(folder, name))
        runs.append((label, folders, reasons, pool.submit(run, [linux_look] + linux_args, cwd=folders[0]),
                     pool.submit(run, [windows_look] + windows_args, cwd=folders[1])))
    drive = os.path.join(root, "look", "drive-letter")
    os.makedirs(drive)
    os.link(os.path.join(files_dir, "line.sgy"), os.path.join(drive, "line.sgy"))
    drive_sgy = windows_path(os.path.join(drive, "line.sgy"))
    drive_run = pool.submit(run, [windows_look, drive_sgy])
    for label, (linux_folder, windows_folder), reasons, linux_run, windows_run in runs:
        linux = linux_run.result()
        linux.stdout = linux.stdout.replace(b"/dev/null: ", b"NUL: ")
        compare_run_of_look(chk, label, linux, windows_run.result(), reasons)
        names = sorted(set(os.listdir(linux_folder)) - set(files)), sorted(set(os.listdir(windows_folder)) - set(files))
        if chk.expect(names[0] == names[1], f"look {label}: files {names[1]} under Wine, {names[0]} on Linux"):
            for name in names[0]:
                with open(os.path.join(linux_folder, name), "rb") as f, \
                        open(os.path.join(windows_folder, name), "rb") as g:
                    compare_images(chk, label, name, f.read(), g.read())
    # The image beside the file, named on the console as the file was given.
    r = drive_run.result()
    want = f"{drive_sgy[:-4]}.png: 120 traces, IEEE little-endian".encode()
    chk.expect(r.returncode == 0 and r.stdout.startswith(want), f"look drive-letter: {r.returncode} {r.stdout!r}")
    with open(os.path.join(drive, "line.png"), "rb") as f, \
            open(os.path.join(root, "look", "default", "linux", "line.png"), "rb") as g:
        compare_images(chk, "drive-letter", "line.png", g.read(), f.read())
    return len(runs) + 1


def compare_run_of_look(chk, label, linux_run, windows_run, reasons):
    chk.expect(linux_run.returncode == windows_run.returncode,
               f"look {label}: exit status {linux_run.returncode} on Linux, {windows_run.returncode} under Wine")
    for stream in ("stdout", "stderr"):
        want = getattr(linux_run, stream).replace(b"\n", b"\r\n")
        got = getattr(windows_run, stream)
        if reasons:
            want, got = without_reasons(want), without_reasons(got)
        chk.expect(got == want, f"look {label}: {stream} {got[:300]!r}, not {want[:300]!r}")


def main():
    linux_exe, windows_exe, sf11synth = sys.argv[1:4]
    windows_dir = sys.argv[4] if len(sys.argv) > 4 else None
    hold = sys.argv[5] if len(sys.argv) > 5 else None
    looks = sys.argv[6:8] if len(sys.argv) > 7 else None
    chk = Checker()
    with tempfile.TemporaryDirectory(prefix="sf11windows.") as root:
        whole = os.path.join(root, "whole")
        os.makedirs(whole)
        for name, options in WHOLE.items():
            synth(sf11synth, os.path.join(whole, name), options)
        damage_kinds = run([sf11synth, "--list-damage"]).stdout.decode().split()
        chk.expect(len(damage_kinds) >= 10, f"damage kinds: {damage_kinds}")
        for kind in damage_kinds:
            # The damaged recording first, a whole one after it: whether the run goes on shows too.
            folder = os.path.join(root, "damaged", kind.replace(":", "-"))
            os.makedirs(folder)
            synth(sf11synth, os.path.join(folder, "a_damaged.sbp"),
                  ["--frames", "20", "--seed", "61", "--damage", kind])
            synth(sf11synth, os.path.join(folder, "b_whole.sbp"), ["--frames", "7", "--seed", "62"])

        # What a folder may hold besides recordings: a folder named as one, an empty file, another extension,
        # the extension in capitals.
        odd = os.path.join(root, "odd")
        os.makedirs(os.path.join(odd, "c_folder.sbp"))
        open(os.path.join(odd, "d_empty.sbp"), "wb").close()
        synth(sf11synth, os.path.join(odd, "a_whole.sbp"), ["--frames", "6", "--seed", "71"])
        synth(sf11synth, os.path.join(odd, "B_CAPITALS.SBP"), ["--frames", "4", "--seed", "72"])
        synth(sf11synth, os.path.join(odd, "e_other.sbp.txt"), ["--frames", "3", "--seed", "73"])

        large = os.path.join(root, "large")
        os.makedirs(large)
        chk.expect(make_large_recording(sf11synth, os.path.join(large, "big.sbp")) > 1 << 32, "large: not large")

        out = os.path.join(root, "out")
        compares = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(os.cpu_count() or 2, 8)) as pool:
            for mode, args in MODES.items():
                compares.append(both(pool, linux_exe, windows_exe, whole, out, f"whole-{mode}", args))
                for kind in damage_kinds:
                    folder = os.path.join(root, "damaged", kind.replace(":", "-"))
                    compares.append(both(pool, linux_exe, windows_exe, folder, out,
                                         f"{kind.replace(':', '-')}-{mode}", args))
            # An output directory given with its separator: "/" on both, "\" under Windows.
            compares.append(both(pool, linux_exe, windows_exe, whole, out, "do-slash", ["-pad"], "/", "/"))
            compares.append(both(pool, linux_exe, windows_exe, whole, out, "do-backslash", ["-pad"], "\\", "/"))
            compares.append(both(pool, linux_exe, windows_exe, whole + "/", out, "di-slash", []))
            compares.append(both(pool, linux_exe, windows_exe, "", out, "di-empty", [], reasons=True))
            compares.append(both(pool, linux_exe, windows_exe, large, out, "large", []))
            compares.append(both(pool, linux_exe, windows_exe, large, out, "large-pad", ["-pad"]))
            compares.append(both(pool, linux_exe, windows_exe, odd, out, "odd-names", []))
            compares.append(both(pool, linux_exe, windows_exe, os.path.join(odd, "a_whole.sbp"), out, "di-file", []))
            compares.append(both(pool, linux_exe, windows_exe, os.path.join(root, "missing"), out, "di-missing", [],
                                 reasons=True))
            for compare in compares:
                compare(chk)
        big = os.path.join(out, "large", "windows", "big_F3.sgy")
        chk.expect(os.path.exists(big) and os.path.getsize(big) == 3600 + 7 * (240 + 4 * 2048),
                   "large: the seven frames are not seven traces")
        check_windows_paths(chk, windows_exe, root, os.path.join(out, "whole-default", "linux"))
        check_case_collisions(chk, windows_exe, sf11synth, root)
        check_long_paths(chk, linux_exe, windows_exe, sf11synth, root)
        check_unicode_names(chk, linux_exe, windows_exe, sf11synth, root)
        check_unicode_tools(chk, linux_exe, windows_exe, sf11synth, root)
        if windows_dir:
            check_errorlevel(chk, windows_dir, sf11synth, root)
            check_bare_drive_temporaries(chk, windows_dir, sf11synth, root)
        check_device_names(chk, windows_exe, sf11synth, root)
        if hold:
            check_recording_held_for_writing(chk, linux_exe, windows_exe, hold, sf11synth, root)
            check_held_outputs(chk, windows_exe, hold, sf11synth, root)
        look_runs_compared = check_look(chk, *looks, sf11synth, linux_exe, root) if looks else 0

    chk.print_failures()
    if STARTS_RETRIED:
        print(f"{len(STARTS_RETRIED)} starts that gave nothing tried again, the first: {STARTS_RETRIED[0]}")
    print(f"{len(compares) + look_runs_compared} runs compared, {len(chk.failures)} of {chk.checks} checks failed")
    sys.exit(1 if chk.failures else 0)


if __name__ == "__main__":
    main()
