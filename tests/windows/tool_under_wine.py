"""rhofac.exe under Wine against the Linux rhofac: for every command and
format, the same bytes on standard output and in every file written, the
same messages (line ends aside: standard error is a text stream on Windows)
and the same exit statuses. Then what only Windows has: devices written in
place, files replaced through a move, nothing left behind on failure.

Usage: tool_under_wine.py LINUX_RHOFAC WINDOWS_RHOFAC_EXE"""
import os
import shutil
import subprocess
import sys
import tempfile

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")

READINGS = """# field book, line 0 and 1
station,line,voltage,current,chargeability,note
-2,0,12.5,2000,3.1,ok
0,1,11.8,2000,3.4,"wind; rain"
94,0,0.1,2000,2.2,next to B
2,-1,9.5,1500,4.0,
"""

SURVEY = ["--ab", "1000", "--mn", "10", "--first", "0", "--last", "60", "--step", "10",
          "--unit", "10", "--a-station", "20", "--lines", "3", "--line-spacing", "50"]
CASES = [
    [],
    ["--format", "csv"],
    ["--format", "json", "--lines", "1", "--last", "10"],
    ["--format", "hex", "--exact-dipole"],
    ["--format", "long", "--side", "both", "--origin", "500000,6000000", "--azimuth", "30"],
    ["--format", "udf", *SURVEY],
    ["--format", "xyz", "--side", "right", *SURVEY],
    ["--format", "long", "--compare"],
    ["--format", "csv", "--verbose", "--max-k", "1000"],
    ["plan", "--current", "2", "--rho", "50", "--useful-width", "300"],
    ["plan", "--current", "2", "--rho", "50", "--format", "json", "--side", "both", *SURVEY],
    ["plan", "--current", "1", "--rho", "100", "--format", "udf", "--origin", "10,20"],
    ["apparent", "--readings", "r.csv", "--side", "both", "--voltage-unit", "mV",
     "--current-unit", "mA"],
    ["apparent", "--readings", "r.csv", "--side", "both", "--format", "xyz"],
    ["--quiet", "-o", "t.csv", "--format", "csv", "--map", "m.svg", "--plot", "p.svg",
     "--report", "r.html"],
    ["plan", "--current", "2", "--rho", "50", "--side", "both", "-o", "plan.json",
     "--format", "json", "--map", "m.svg", "--report", "r.html", "--plot-x", "station"],
    ["apparent", "--readings", "r.csv", "--side", "both", "-o", "a.csv", "--map", "m.svg",
     "--map-quantity", "chargeability", "--report", "r.html"],
    # Errors: usage (2) and output (1).
    ["--ab", "abc"],
    ["--lines", "-1"],
    ["--mn", "0"],
    ["--format", "nonsense"],
    ["--first", "5", "--last", "1", "--step", "40"],
    ["plan", "--rho", "10"],
    ["apparent", "--readings", "missing.csv"],
    ["apparent", "--readings", "bad.csv"],
    ["-o", "no/such/folder/t.txt"],
    ["-o", "folder"],
    ["--map-quantity", "rhoa", "--map", "m.svg"],
]


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=300)
    files = {}
    for name in sorted(os.listdir(cwd)):
        path = os.path.join(cwd, name)
        if os.path.isfile(path) and name not in ("r.csv", "bad.csv"):
            with open(path, "rb") as f:
                files[name] = f.read()
    return result.returncode, result.stdout, result.stderr.replace(b"\r\n", b"\n"), files


def scratch(root, name):
    path = os.path.join(root, name)
    os.mkdir(path)
    with open(os.path.join(path, "r.csv"), "w", newline="") as f:
        f.write(READINGS)
    with open(os.path.join(path, "bad.csv"), "w", newline="") as f:
        f.write("station,line,resistance\n0,0,1.5\n2,0,x\n")
    os.mkdir(os.path.join(path, "folder"))
    return path


def main():
    linux, windows = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    root = tempfile.mkdtemp()
    failures = 0
    # A new Wine prefix says so on standard error at its first run.
    boot = subprocess.run([WINE, "wineboot", "-i"], capture_output=True, timeout=300)
    if boot.returncode != 0:
        print(f"wineboot failed ({boot.returncode}): {boot.stderr[-500:]!r}")
        sys.exit(1)
    try:
        for i, args in enumerate(CASES):
            a = run([linux, *args], scratch(root, f"linux{i}"))
            b = run([WINE, windows, *args], scratch(root, f"windows{i}"))
            what = "rhofac " + " ".join(args)
            for name, x, y in (("exit status", a[0], b[0]), ("standard output", a[1], b[1]),
                               ("standard error", a[2], b[2]), ("files", a[3], b[3])):
                if x != y:
                    failures += 1
                    print(f"FAIL {what}: {name} differs\n  linux:   {x!r:.300}\n"
                          f"  windows: {y!r:.300}")
            print(f"same: {what} (exit {a[0]}, {len(a[1])} bytes out, {len(a[3])} files)")

        # Windows's own: a device is written in place, an existing file is
        # replaced whole, and a failed run leaves the folder as it was.
        here = scratch(root, "devices")
        status, _, err, files = run([WINE, windows, "-o", "NUL", "--format", "csv"], here)
        if status != 0 or "NUL" in files:
            failures += 1
            print(f"FAIL -o NUL: exit {status}, {err!r}, files {sorted(files)}")
        with open(os.path.join(here, "t.csv"), "wb") as f:
            f.write(b"an old, longer table\n" * 1000)
        status, _, err, files = run([WINE, windows, "-o", "t.csv", "--format", "csv"], here)
        expected = run([linux, "--format", "csv"], scratch(root, "expected"))[1]
        if status != 0 or files.get("t.csv") != expected or sorted(files) != ["t.csv"]:
            failures += 1
            print(f"FAIL replacing t.csv: exit {status}, {err!r}, files {sorted(files)}")
        status, _, err, files = run([WINE, windows, "-o", "t.csv", "--map", "m.svg", "--report",
                                     "no/such/r.html"], here)
        if status != 1 or files.get("t.csv") != expected or sorted(files) != ["t.csv"]:
            failures += 1
            print(f"FAIL a failed run: exit {status}, {err!r}, files {sorted(files)}")
        print("devices written in place, files replaced whole, nothing left on failure"
              if failures == 0 else "")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print(f"{failures} differences")
        sys.exit(1)


if __name__ == "__main__":
    main()
