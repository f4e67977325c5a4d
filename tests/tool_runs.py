"""Records what the rhofac tool writes for a fixed set of representative runs,
and compares a build against such a record: every byte of standard output,
standard error, the exit status and every file a run writes.

It guards a rework of the tool's insides: record with the build before the
change, compare with the build after it, and every difference is listed.

Usage:
  tool_runs.py record RHOFAC_EXECUTABLE DIR
  tool_runs.py compare RHOFAC_EXECUTABLE DIR   (exit 1 when anything differs)
  tool_runs.py list"""
import base64
import difflib
import json
import os
import subprocess
import sys
import tempfile

READINGS_VI = (
    "station,line,voltage,current,ip,remark\n"
    "# morning setup\n"
    "-2,0,0.0118,1.5,4.2,ok\n"
    "0,0,0.0121,1.5,4.0,\"re-read, noisy\"\n"
    "2,1,0.0132,1.5,3.9,ok\n"
    "4,2,0.0101,1.5,,ok\n"
    "0,0,0.0122,1.5,4.1,repeat\n"
)
READINGS_R = "station;line;resistance;k\n-2;0;0,0079;x\n0;1;0,0081;y\n2;2;0,0085;z\n"
READINGS_MV = "Station\tLine\tVoltage\tCurrent\n10\t0\t11.8\t1500\n12\t1\t12.1\t1500\n14\t2\t9.9\t1500\n"
READINGS_BAD = {
    "no_station": "line,voltage,current\n0,1,1\n",
    "no_current": "station,line,voltage\n0,0,1\n",
    "two_lines": "station,line,line,voltage,current\n0,0,0,1,1\n",
    "bad_number": "station,line,voltage,current\n0,0,1.2.3,1\n",
    "bad_station": "station,line,voltage,current\n1,0,1,1\n",
    "off_line": "station,line,voltage,current\n0,9,1,1\n",
    "short_row": "station,line,voltage,current\n0,0,1\n",
    "empty": "",
    "unterminated_quote": "station,line,voltage,current,remark\n0,0,1,1,\"open\n",
    "zero_current": "station,line,voltage,current\n0,0,1,0\n",
}

SMALL = ["--last", "6", "--lines", "2"]
TENTH = ["--ab", "24", "--mn", "0.4", "--first", "-2", "--last", "8", "--step", "0.2",
         "--unit", "0.1", "--a-station", "-25", "--lines", "1", "--line-spacing", "2"]
PLAN = ["plan", "--current", "1.5", "--rho", "100"]


def runs():
    """(name, arguments, files to create, standard input)."""
    r = []

    def add(name, args, files=None, stdin=None):
        r.append((name, args, files or {}, stdin))

    # The table in every format, the default layout and smaller ones.
    add("table_default", [])
    add("table_explicit", ["table"])
    for fmt in ["list", "csv", "json", "hex", "long", "udf", "xyz"]:
        add(f"table_{fmt}", ["--format", fmt, *SMALL])
        add(f"table_{fmt}_tenth", ["--format", fmt, *TENTH])
    add("table_csv_full", ["--format", "csv"])
    add("table_exact_csv", ["--format", "csv", "--exact-dipole", *SMALL])
    add("table_exact_long", ["--format", "long", "--exact-dipole", *SMALL])
    add("table_compare_csv", ["--format", "csv", "--compare", *SMALL])
    add("table_compare_long", ["--format", "long", "--compare", *SMALL])
    add("table_compare_json", ["--format", "json", "--compare", *SMALL])
    for side in ["right", "both"]:
        for fmt in ["long", "udf", "xyz"]:
            add(f"table_{fmt}_side_{side}", ["--format", fmt, "--side", side, *SMALL])
    for fmt in ["long", "udf", "xyz", "json"]:
        add(f"table_{fmt}_origin", ["--format", fmt, "--origin", "500000,6000000",
                                    "--azimuth", "30", *SMALL])
    add("table_long_tenth_origin", ["--format", "long", "--origin", "1000.5,2000.25",
                                    "--azimuth", "90", *TENTH])
    add("table_descending", ["--format", "csv", "--first", "194", "--last", "-2",
                             "--step", "-40"])
    add("table_lines_0", ["--format", "csv", "--lines", "0", "--last", "4"])
    add("table_lines_neg", ["--format", "list", "--lines", "-1", "--last", "4"])
    add("table_nan_values", ["--format", "json", "--ab", "100", "--mn", "100", "--a-station",
                             "0", "--unit", "10", "--first", "0", "--last", "10",
                             "--step", "10", "--lines", "1"])
    add("table_inf_values", ["--format", "csv", "--ab", "8", "--mn", "10", "--a-station", "0",
                             "--unit", "1", "--first", "0", "--last", "3", "--step", "1",
                             "--lines", "1"])
    add("table_warnings_verbose", ["--format", "csv", "--verbose", "--first", "-40",
                                   "--last", "200", "--lines", "3"])
    add("table_quiet", ["--format", "csv", "--quiet", "--first", "-40", "--last", "200"])
    add("table_max_k", ["--format", "csv", "--max-k", "50000", *SMALL])
    add("table_max_k_none", ["--format", "csv", "--max-k", "none", "--first", "-40"])
    add("table_max_dipole", ["--format", "csv", "--max-dipole-error", "0.001", *SMALL])
    add("table_short_step", ["--format", "csv", "--step", "50", *SMALL])
    add("table_out_file", ["--format", "csv", "-o", "table.csv", *SMALL])
    add("table_map", ["--format", "csv", "--map", "map.svg", *SMALL])
    add("table_map_full", ["--quiet", "-o", "t.txt", "--map", "map.svg"])
    add("table_map_origin", ["--format", "long", "--map", "map.svg", "--origin", "1000,2000",
                             "--azimuth", "45", "--side", "both", *SMALL])
    add("table_map_compare", ["--format", "csv", "--compare", "--map", "m.svg", *SMALL])
    add("table_plot", ["--format", "csv", "--plot", "plot.svg", *SMALL])
    add("table_plot_station", ["--plot", "plot.svg", "--plot-x", "station", "--side", "both",
                               "--format", "long", *SMALL])
    add("table_report", ["--format", "csv", "--report", "r.html", *SMALL])
    add("table_report_exact", ["--format", "csv", "--exact-dipole", "--report", "r.html",
                               "--quiet", *SMALL])
    add("table_all_figures", ["-o", "t.csv", "--format", "csv", "--map", "m.svg", "--plot",
                              "p.svg", "--report", "r.html", *TENTH])
    # Errors of the table command.
    add("err_mn_zero", ["--mn", "0"])
    add("err_unit_zero", ["--unit", "0"])
    add("err_step_short", ["--step", "10"])
    add("err_no_station", ["--first", "10", "--last", "0"])
    add("err_max_values", ["--max-values", "10"])
    add("err_format", ["--format", "pdf"])
    add("err_option", ["--frist", "3"])
    add("err_twice", ["--first", "3", "--first", "4"])
    add("err_placement_csv", ["--format", "csv", "--side", "both"])
    add("err_compare_udf", ["--format", "udf", "--compare"])
    add("err_map_quantity", ["--format", "csv", "--map", "m.svg", "--map-quantity", "rhoa"])
    add("err_output_dir", ["--format", "csv", "-o", "missing/dir/t.csv"])
    add("err_same_output", ["--format", "csv", "-o", "x.svg", "--map", "x.svg"])
    add("err_udf_big", ["--format", "udf", "--last", "20000000", "--step", "20", "--lines", "0",
                        "--max-values", "1000000000", "--quiet"])
    add("err_ab_nan", ["--ab", "nan"])
    add("err_lines_text", ["--lines", "two"])
    add("help", ["--help"])
    add("version", ["--version"])
    # The plan.
    for fmt in ["csv", "json", "udf", "xyz"]:
        add(f"plan_{fmt}", [*PLAN, "--format", fmt, *SMALL])
    add("plan_default", PLAN)
    add("plan_tenth", [*PLAN, *TENTH])
    add("plan_useful", [*PLAN, "--useful-length", "0.5", "--useful-width", "200",
                        "--min-voltage", "0.001", *SMALL])
    add("plan_map", [*PLAN, "--map", "m.svg", "-o", "p.csv"])
    add("plan_map_k", [*PLAN, "--map", "m.svg", "--map-quantity", "k", "-o", "p.csv"])
    add("plan_plot_report", [*PLAN, "--plot", "p.svg", "--report", "r.html", "-o", "p.csv",
                             "--origin", "500000,6000000", "--azimuth", "120"])
    add("plan_exact", [*PLAN, "--exact-dipole", *SMALL])
    add("plan_side_both_xyz", [*PLAN, "--format", "xyz", "--side", "both", *SMALL])
    add("err_plan_no_current", ["plan", "--rho", "100"])
    add("err_plan_format_hex", [*PLAN, "--format", "hex"])
    add("err_plan_negative_rho", ["plan", "--current", "1", "--rho", "-5"])
    # Apparent resistivity.
    vi = {"r.csv": READINGS_VI}
    for fmt in ["csv", "json", "udf", "xyz"]:
        add(f"apparent_{fmt}", ["apparent", "--readings", "r.csv", "--format", fmt], vi)
    add("apparent_resistance", ["apparent", "--readings", "r.csv"], {"r.csv": READINGS_R})
    add("apparent_resistance_json", ["apparent", "--readings", "r.csv", "--format", "json"],
        {"r.csv": READINGS_R})
    add("apparent_units", ["apparent", "--readings", "r.tsv", "--voltage-unit", "mV",
                           "--current-unit", "mA"], {"r.tsv": READINGS_MV})
    add("apparent_stdin", ["apparent", "--readings", "-"], None, READINGS_VI)
    add("apparent_exact", ["apparent", "--readings", "r.csv", "--exact-dipole"], vi)
    add("apparent_side_both", ["apparent", "--readings", "r.csv", "--side", "both",
                               "--format", "xyz"], vi)
    add("apparent_origin", ["apparent", "--readings", "r.csv", "--origin", "500000,6000000",
                            "--azimuth", "60"], vi)
    add("apparent_tenth", ["apparent", "--readings", "r.csv", *TENTH],
        {"r.csv": "station,line,voltage,current\n-2,0,0.5,1\n4,1,0.25,1\n8,0,0.1,2\n"})
    add("apparent_threads_1", ["apparent", "--readings", "r.csv", "--threads", "1"], vi)
    add("apparent_verbose", ["apparent", "--readings", "r.csv", "--verbose"], vi)
    add("apparent_quiet", ["apparent", "--readings", "r.csv", "--quiet"], vi)
    add("apparent_map", ["apparent", "--readings", "r.csv", "--map", "m.svg", "-o", "a.csv"], vi)
    add("apparent_map_ip", ["apparent", "--readings", "r.csv", "--map", "m.svg",
                            "--map-quantity", "ip", "-o", "a.csv"], vi)
    add("apparent_plot", ["apparent", "--readings", "r.csv", "--plot", "p.svg",
                          "--map-quantity", "k", "-o", "a.csv"], vi)
    add("apparent_report", ["apparent", "--readings", "r.csv", "--report", "r.html",
                            "-o", "a.csv"], vi)
    add("apparent_report_units", ["apparent", "--readings", "r.tsv", "--voltage-unit", "mV",
                                  "--current-unit", "mA", "--report", "r.html", "-o", "a.csv"],
        {"r.tsv": READINGS_MV})
    add("err_apparent_no_file", ["apparent", "--readings", "absent.csv"])
    add("err_apparent_no_readings", ["apparent"])
    for name, text in READINGS_BAD.items():
        add(f"err_apparent_{name}", ["apparent", "--readings", "r.csv"], {"r.csv": text})
    add("err_apparent_same_output", ["apparent", "--readings", "r.csv", "-o", "o.csv",
                                     "--map", "o.csv"], vi)
    add("err_apparent_format", ["apparent", "--readings", "r.csv", "--format", "hex"], vi)
    add("err_apparent_threads", ["apparent", "--readings", "r.csv", "--threads", "3"], vi)
    return r


def run_one(tool, args, files, stdin):
    with tempfile.TemporaryDirectory() as folder:
        for name, text in files.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        result = subprocess.run([tool, *args], cwd=folder, capture_output=True,
                                input=stdin.encode() if stdin is not None else None,
                                env={**os.environ, "TZ": "UTC"}, timeout=120)
        written = {}
        for name in sorted(os.listdir(folder)):
            if name in files:
                continue
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    written[name] = f.read()
        return {"status": result.returncode, "stdout": result.stdout, "stderr": result.stderr,
                "files": written}


def encode(outcome):
    return {"status": outcome["status"],
            "stdout": base64.b64encode(outcome["stdout"]).decode(),
            "stderr": base64.b64encode(outcome["stderr"]).decode(),
            "files": {k: base64.b64encode(v).decode() for k, v in outcome["files"].items()}}


def decode(stored):
    return {"status": stored["status"],
            "stdout": base64.b64decode(stored["stdout"]),
            "stderr": base64.b64decode(stored["stderr"]),
            "files": {k: base64.b64decode(v) for k, v in stored["files"].items()}}


def differences(name, before, after):
    out = []
    if before["status"] != after["status"]:
        out.append(f"{name}: status {before['status']} -> {after['status']}")
    streams = [("stdout", before["stdout"], after["stdout"]),
               ("stderr", before["stderr"], after["stderr"])]
    for file in sorted(set(before["files"]) | set(after["files"])):
        if file not in after["files"]:
            out.append(f"{name}: {file} no longer written")
        elif file not in before["files"]:
            out.append(f"{name}: {file} now written")
        else:
            streams.append((file, before["files"][file], after["files"][file]))
    for what, old, new in streams:
        if old == new:
            continue
        old_lines = old.decode("utf-8", "replace").splitlines()
        new_lines = new.decode("utf-8", "replace").splitlines()
        diff = list(difflib.unified_diff(old_lines, new_lines, lineterm="", n=0))[2:]
        shown = "\n    ".join(line[:200] for line in diff[:12])
        more = f"\n    ... {len(diff) - 12} more diff lines" if len(diff) > 12 else ""
        out.append(f"{name}: {what} differs\n    {shown}{more}")
    return out


def main(argv):
    if len(argv) == 2 and argv[1] == "list":
        for name, args, _, _ in runs():
            print(name, " ".join(args))
        return 0
    if len(argv) != 4 or argv[1] not in ("record", "compare"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, tool, folder = argv[1], os.path.abspath(argv[2]), argv[3]
    record = os.path.join(folder, "runs.json")
    outcomes = {name: run_one(tool, args, files, stdin) for name, args, files, stdin in runs()}
    if mode == "record":
        os.makedirs(folder, exist_ok=True)
        with open(record, "w", encoding="utf-8") as f:
            json.dump({name: encode(o) for name, o in outcomes.items()}, f, indent=0)
        print(f"recorded {len(outcomes)} runs in {record}")
        return 0
    with open(record, encoding="utf-8") as f:
        stored = {name: decode(o) for name, o in json.load(f).items()}
    found = []
    for name in sorted(set(stored) | set(outcomes)):
        if name not in outcomes:
            found.append(f"{name}: no longer run")
        elif name not in stored:
            found.append(f"{name}: not in the record")
        else:
            found.extend(differences(name, stored[name], outcomes[name]))
    for line in found:
        print(line)
    changed = len({line.split(":")[0] for line in found})
    print(f"{len(outcomes)} runs compared, {changed} differ")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
