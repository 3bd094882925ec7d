"""Names outside ASCII on a Windows console, under Wine: the lines of sf11segy.exe (standard output, and the
progress and summary on standard error) and of sf11info.exe show Profil_é, Линия and 測線 as they are in code
pages 437, 850 and 65001, and so does the system's reason in French ("Accès refusé", a SEG-Y file held open
by another program).

Usage: console.py BUILD_WINDOWS SF11SYNTH

The host layer's own probe (tests/platform/print_probe.exe) prints names in pieces cut inside their characters:
whole characters on the console, the bytes unchanged into pipes.

Wine gives a program started in a pseudo-terminal a console, which it draws on that terminal in UTF-8: what
the terminal received (the typescript of `script`) is what the console showed. The batch file that runs the
programs is ASCII (cmd.exe reads it in the console's code page); the paths reach it through the environment.
French comes from Wine's own messages, in a French locale made for this run (localedef, into the run's own
folder: the machine's locales stay as they are).
"""

import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checker import Checker  # noqa: E402

CODE_PAGES = (437, 850, 65001)
RECORDINGS = ["Profil_é.sbp", "Линия_2.sbp", "測線3.sbp"]
HELD = "Profil_é_F3.sgy"

BATCH = """@echo off
chcp %SF11_CODE_PAGE% >NUL
"%SF11SEGY%" -di "%SF11_IN%" -do "%SF11_OUT%" <NUL
"%SF11SEGY%" -di "%SF11_IN%" -do "%SF11_HELD%" <NUL
"%SF11INFO%" "%SF11_SEGY_FILE%" "%SF11_ABSENT%" <NUL
"%SF11_PRINT_PROBE%"
"""


def windows_path(path):
    """The Windows path of an ASCII path, as Wine maps it."""
    return subprocess.run(["winepath", "-w", path], capture_output=True, check=True).stdout.decode().strip()


def shown(typescript):
    """The rows that the terminal shows: Wine's moves of the cursor to the right as blanks, its other escape
    sequences left out, and of each row what was drawn after its last carriage return, without the blanks at
    its end (which a console does not tell from empty cells)."""
    text = typescript.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)
    rows = []
    for row in text.split("\n"):
        drawn = [part for part in row.split("\r") if part]
        rows.append(drawn[-1].rstrip(" ") if drawn else "")
    return rows


def french_locale(root):
    """The environment of a French Wine whose file names and terminal are UTF-8; None without one."""
    folder = os.path.join(root, "locales")
    os.makedirs(folder)
    made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8", os.path.join(folder, "fr_FR.UTF-8")],
                          capture_output=True)
    if made.returncode not in (0, 1):  # 1: made, with warnings
        return None
    return {"LOCPATH": folder, "LC_ALL": "fr_FR.UTF-8"}


def run_in_console(root, batch, env):
    """Runs the batch file in cmd.exe in a pseudo-terminal wide enough for every line; returns what it showed."""
    typescript = os.path.join(root, "typescript")
    command = f"stty cols 400 rows 60; wine cmd /c '{windows_path(batch)}'"
    subprocess.run(["script", "-qec", command, typescript], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   env=env, timeout=300)
    with open(typescript, "rb") as f:
        return shown(f.read())


def expected_lines(folders):
    """The lines that must show, whole: each recording read, its progress line left standing, the held file
    refused with the system's French reason, sf11info's lines for a SEG-Y file and a missing recording."""
    lines = [f"Reading File : {folders['in']}\\{name} ..." for name in RECORDINGS]
    lines += [re.compile(re.escape(name) + r" : 7 frames, 100 %, \d+ MB/s") for name in RECORDINGS]
    lines.append(f"Unable to write : {folders['held']}\\{HELD} : Accès refusé")
    lines.append(f"{folders['out']}\\Линия_2_F3.sgy")
    lines.append(f"sf11info: {folders['in']}\\absent_測線.sbp: Fichier introuvable")
    # The probe's names, printed in pieces cut inside their characters.
    lines += ["Profil_é.sbp", "Линия_2.sbp"]
    return lines


def check_code_page(chk, build, sf11synth, root, code_page, french):
    base = os.path.join(root, str(code_page))
    names = {"in": "Données", "out": "Сегменты", "held": "測線"}
    for name in names.values():
        os.makedirs(os.path.join(base, name))
    for i, name in enumerate(RECORDINGS):
        made = subprocess.run([sf11synth, "--frames", "7", "--seed", str(70 + i),
                               os.path.join(base, names["in"], name)], capture_output=True)
        if not chk.expect(made.returncode == 0, f"sf11synth: {made.stderr!r}"):
            return
    windows_base = windows_path(base)
    folders = {key: windows_base + "\\" + name for key, name in names.items()}
    segy = os.path.join(build, "convert", "sf11segy.exe")
    env = dict(os.environ, **french, SF11_CODE_PAGE=str(code_page), SF11SEGY=windows_path(segy),
               SF11_PRINT_PROBE=windows_path(os.path.join(build, "tests", "platform", "print_probe.exe")),
               SF11INFO=windows_path(os.path.join(build, "tools", "sf11info", "sf11info.exe")),
               SF11_SEGY_FILE=folders["out"] + "\\Линия_2_F3.sgy", SF11_ABSENT=folders["in"] + "\\absent_測線.sbp",
               **{"SF11_" + key.upper(): folder for key, folder in folders.items()})
    # The earlier outputs of the held folder, one of them held open by another program without sharing.
    subprocess.run(["wine", segy, "-di", folders["in"], "-do", folders["held"]], stdin=subprocess.DEVNULL,
                   capture_output=True, env=env)
    batch = os.path.join(base, "names.cmd")
    with open(batch, "w", newline="\r\n", encoding="ascii") as f:
        f.write(BATCH)
    hold = os.path.join(build, "tests", "windows", "hold.exe")
    holder = subprocess.Popen(["wine", hold, "r", "-", folders["held"] + "\\" + HELD], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=env)
    try:
        if not chk.expect(holder.stdout.readline().strip() == b"held", f"code page {code_page}: nothing held"):
            return
        rows = run_in_console(base, batch, env)
    finally:
        holder.stdin.close()
        holder.wait()
    shown_all = True
    for line in expected_lines(folders):
        found = any(line.fullmatch(row) if isinstance(line, re.Pattern) else row == line for row in rows)
        shown_all &= chk.expect(found, f"code page {code_page}: no line "
                                       f"{line if isinstance(line, str) else line.pattern!r} on the console")
    if not shown_all:
        print(f"code page {code_page}: the console showed:\n" + "\n".join(rows))


def check_pipes(chk, build):
    """Into pipes the probe's pieces pass as they are: the UTF-8 bytes, each line end CR LF (text streams)."""
    r = subprocess.run(["wine", os.path.join(build, "tests", "platform", "print_probe.exe")],
                       stdin=subprocess.DEVNULL, capture_output=True)
    chk.expect(r.returncode == 0, f"print probe into pipes: exit status {r.returncode}")
    chk.expect(r.stdout == "Profil_é.sbp\r\n".encode(), f"print probe into a pipe: stdout {r.stdout!r}")
    chk.expect(r.stderr == "Линия_2.sbp\r\n".encode(), f"print probe into a pipe: stderr {r.stderr!r}")


def main():
    build, sf11synth = sys.argv[1:3]
    chk = Checker()
    with tempfile.TemporaryDirectory(prefix="sf11console.") as root:
        check_pipes(chk, build)
        french = french_locale(root)
        if chk.expect(french is not None, "no French locale could be made (localedef, Debian's locales)"):
            for code_page in CODE_PAGES:
                check_code_page(chk, build, sf11synth, root, code_page, french)
    chk.print_failures(most=6)
    print(f"{len(CODE_PAGES)} code pages, {len(chk.failures)} of {chk.checks} checks failed")
    sys.exit(1 if chk.failures else 0)


if __name__ == "__main__":
    main()
