"""rhofac's survey commands: the table as rows (long, udf, xyz) placed on the
ground, the plan, and apparent resistivity from field readings. Every
output is read back by a parser written here, from the format's own rules,
and checked against the library's float bits (the tool's hex output) and
arithmetic done here.

Usage: test_survey.py RHOFAC_EXECUTABLE"""
import csv
import io
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
SAMPLE = {"ab": 2400.0, "mn": 40.0, "first": -2, "last": 194, "step": 40.0, "unit": 20.0,
          "a_station": -25, "lines": 2, "line_spacing": 200.0}


def run(*args, check_status=0, stdin=None):
    result = subprocess.run([TOOL, *args], capture_output=True, input=stdin)
    if check_status is not None and result.returncode != check_status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def as_float(pattern):
    return struct.unpack("<f", struct.pack("<I", pattern))[0]


def layout_args(layout):
    names = {"ab": "--ab", "mn": "--mn", "first": "--first", "last": "--last", "step": "--step",
             "unit": "--unit", "a_station": "--a-station", "lines": "--lines",
             "line_spacing": "--line-spacing"}
    return [a for key, value in layout.items() for a in (names[key], str(value))]


def k_table(layout):
    """{(station, line): K bits} from the tool's hex table, and the stations."""
    text = run("--format", "hex", "--quiet", *layout_args(layout)).stdout.decode()
    records = [[int(w, 16) for w in line.split()] for line in text.splitlines()]
    step = int(layout["step"] / layout["unit"])
    stations = [layout["first"] + i * step for i in range(len(records) - 1)]
    k = {}
    for station, record in zip(stations, records[1:]):
        for line, pattern in enumerate(record[2:]):
            k[station, line] = pattern
    return k, stations


def from_bits(pattern):
    """The float of a bit pattern."""
    return struct.unpack("<f", struct.pack("<I", pattern))[0]


def f32(value):
    """value rounded to single precision, as the library stores it."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def reference_k(layout, station, line):
    """K of a station on a line from the published formulas, written here
    independently of the library: double arithmetic, rounded to single
    precision exactly where a value is stored."""
    pi = as_float(0x40490FDA)
    ab, mn, unit = f32(layout["ab"]), f32(layout["mn"]), f32(layout["unit"])
    ck = f32(pi * 2 / mn)
    if line == 0:
        h = mn / 2
        x = f32((station - layout["a_station"]) * unit)
        v = f32((x + h) * (ab - x + h) * (ab - x - h) * (x - h) * ck)
        return f32(v / ((x + h) * (x - h) + (ab - x + h) * (ab - x - h)))
    xp = f32((station - layout["a_station"]) * unit - ab / 2)
    y = f32(abs(line) * f32(layout["line_spacing"]))
    a_sum = y * y + f32(ab / 2 + xp) ** 2
    q1 = f32(a_sum)
    r1 = f32(math.sqrt(a_sum * q1 * q1))
    b = ab / 2 - xp
    b_sum = b * f32(b) + y * y
    q2 = f32(b_sum)
    r2 = f32(math.sqrt(b_sum * q2 * q2))
    return f32(ck / ((ab / 2 + xp) / r1 + (ab / 2 - xp) / r2))


def x_of(layout, station):
    return (station - layout["a_station"]) * layout["unit"]


def parse_udf(text):
    """The unified data format: electrode count, '# x y z', positions, data
    count, '# a b m n ...', rows, then the topography count."""
    lines = text.splitlines()
    n = int(lines[0])
    assert lines[1].split() == ["#", "x", "y", "z"], lines[1]
    electrodes = [tuple(float(v) for v in line.split()) for line in lines[2:2 + n]]
    at = 2 + n
    count = int(lines[at])
    header = lines[at + 1].split()
    assert header[0] == "#", header
    rows = [line.split() for line in lines[at + 2:at + 2 + count]]
    assert lines[at + 2 + count:] == ["0"], lines[at + 2 + count:]
    return electrodes, header[1:], rows


def parse_xyz(text):
    """'/' comments, 'Line N' sections, rows of one token a column, parted
    by blanks (as grid packages read them, quotes or not): the column names
    (from the last comment) and {line: [rows]} in file order."""
    names, sections, order = None, {}, []
    for line in text.splitlines():
        if line.startswith("/"):
            names = line[1:].split()
        elif line.startswith("Line "):
            current = int(line.split()[1])
            assert current not in sections, f"line {current} twice"
            sections[current] = []
            order.append(current)
        else:
            row = line.split()
            assert len(row) == len(names), line
            sections[current].append(row)
    return names, sections, order


class Rows(unittest.TestCase):
    def test_long_csv_and_json_carry_the_library_bits_for_every_station_and_line(self):
        k, stations = k_table(SAMPLE)
        for side, lines in (("left", range(0, 3)), ("right", range(0, 3)),
                            ("both", range(-2, 3))):
            text = run("--format", "long", "--side", side, "--quiet").stdout.decode()
            rows = list(csv.DictReader(io.StringIO(text)))
            self.assertEqual(len(rows), len(stations) * len(lines))
            for row in rows:
                station, line = int(row["station"]), int(row["line"])
                self.assertEqual(bits(float(row["k"])), k[station, abs(line)], row)
                self.assertEqual(float(row["x"]), x_of(SAMPLE, station))
                y = line * SAMPLE["line_spacing"] * (-1 if side == "right" else 1)
                self.assertEqual(float(row["y"]), y)
                self.assertNotIn("-0", row["y"][:2] if y == 0 else "")
        doc = json.loads(run("plan", "--current", "1", "--rho", "50", "--format", "json",
                             "--quiet").stdout)
        self.assertEqual(doc["columns"][:5], ["station", "line", "x", "y", "k"])
        for row in doc["rows"]:
            pattern = k[row["station"], row["line"]]
            if math.isfinite(as_float(pattern)):
                self.assertEqual(bits(row["k"]), pattern)

    def test_ground_coordinates_of_a_b_and_a_station(self):
        # A stands on station 0 and B on station 100; station 30 of line 1.
        layout = {"ab": 1000.0, "mn": 10.0, "first": 0, "last": 100, "step": 10.0,
                  "unit": 10.0, "a_station": 0, "lines": 1, "line_spacing": 50.0}
        e0, n0 = 512345.5, 6012345.25
        for azimuth in (0, 90, 217):
            text = run("--format", "long", "--origin", f"{e0},{n0}", "--azimuth",
                       str(azimuth), "--quiet", *layout_args(layout)).stdout.decode()
            rows = {(int(r["station"]), int(r["line"])): r
                    for r in csv.DictReader(io.StringIO(text))}
            s, c = math.sin(math.radians(azimuth)), math.cos(math.radians(azimuth))
            expected = {(0, 0): (e0, n0), (100, 0): (e0 + 1000 * s, n0 + 1000 * c),
                        (30, 1): (e0 + 300 * s - 50 * c, n0 + 300 * c + 50 * s)}
            for key, (east, north) in expected.items():
                got = float(rows[key]["easting"]), float(rows[key]["northing"])
                if azimuth in (0, 90):
                    self.assertEqual(got, (east, north), (azimuth, key))  # exact
                else:
                    self.assertAlmostEqual(got[0], east, delta=1e-6)
                    self.assertAlmostEqual(got[1], north, delta=1e-6)
                # Plain digits, as a surveyor writes coordinates.
                self.assertNotIn("e", rows[key]["easting"] + rows[key]["northing"])

    def test_udf_numbers_shared_electrodes_at_their_positions(self):
        # MN equal to, twice and half the station step; steps and units of
        # either sign; a negative dipole; both sides; lines on line 0.
        cases = [
            {},
            {"mn": 80.0},
            {"mn": 20.0},
            {"step": -40.0, "first": 194, "last": -2},
            {"unit": -20.0, "first": 194, "last": -2},
            {"mn": -40.0},
            {"line_spacing": 0.0},
            {"lines": 0},
        ]
        for change in cases:
            for side in ("left", "both"):
                layout = dict(SAMPLE, **change)
                with self.subTest(change=change, side=side):
                    self.check_udf(layout, side)

    def check_udf(self, layout, side):
        k, stations = k_table(layout)
        text = run("--format", "udf", "--side", side, "--quiet", *layout_args(layout)).stdout
        electrodes, columns, rows = parse_udf(text.decode())
        self.assertEqual(columns, ["a", "b", "m", "n", "k"])
        positions = [(x, y) for x, y, z in electrodes]
        self.assertTrue(all(z == 0 for _, _, z in electrodes))
        self.assertEqual(positions[0], (0.0, 0.0))
        self.assertEqual(positions[1], (layout["ab"], 0.0))
        # Shared: no position twice (A and B apart).
        self.assertEqual(len(set(positions[2:])), len(positions) - 2)
        self.assertNotIn((0.0, 0.0), positions[2:])
        self.assertNotIn((layout["ab"], 0.0), positions[2:])
        lines = range(-layout["lines"] if side == "both" else 0, layout["lines"] + 1)
        half = layout["mn"] / 2

        def beyond(station, line):
            """On line 0 beyond A or B, K is of signed differences: the
            loaders' K of distances differs, and the datum is left out."""
            x = x_of(layout, station)
            ends = (x - half, x + half)
            return line == 0 and (min(ends) < 0 or max(ends) > layout["ab"])

        # The loaders read numbers only: no datum where K is zero or not
        # finite (there is no apparent resistivity).
        def kept(s, line):
            value = from_bits(k[s, abs(line)])
            return math.isfinite(value) and value != 0 and not beyond(s, line)

        expected = [(s, line) for s in stations for line in lines if kept(s, line)]
        self.assertEqual(len(rows), len(expected))
        used = set()
        for (station, line), row in zip(expected, rows):
            a, b, m, n = (int(v) for v in row[:4])
            self.assertEqual((a, b), (1, 2))
            x, y = x_of(layout, station), line * layout["line_spacing"]
            self.assertEqual(positions[m - 1], (x - half, y), (station, line))
            self.assertEqual(positions[n - 1], (x + half, y), (station, line))
            self.assertEqual(bits(float(row[4])), k[station, abs(line)])
            used.update((m, n))
        # Every electrode listed is one a datum uses (A and B apart), or
        # one of a station left out.
        for station, line in ((s, line) for s in stations for line in lines
                              if not kept(s, line)):
            x, y = x_of(layout, station), line * layout["line_spacing"]
            for end in (x - half, x + half):
                if (end, y) in positions:
                    used.add(positions.index((end, y)) + 1)
        self.assertEqual(used | {1, 2}, set(range(1, len(positions) + 1)))

    def test_xyz_sections_each_line_once_in_order(self):
        k, stations = k_table(SAMPLE)
        text = run("--format", "xyz", "--side", "both", "--quiet").stdout.decode()
        names, sections, order = parse_xyz(text)
        self.assertEqual(names, ["X", "Y", "STATION", "K"])
        self.assertEqual(order, [-2, -1, 0, 1, 2])
        for line, rows in sections.items():
            self.assertEqual(len(rows), len(stations))
            for station, (x, y, number, value) in zip(stations, rows):
                self.assertEqual(int(number), station)
                self.assertEqual(float(x), x_of(SAMPLE, station))
                self.assertEqual(float(y), line * SAMPLE["line_spacing"])
                self.assertEqual(bits(float(value)), k[station, abs(line)])


class Plan(unittest.TestCase):
    def test_expected_voltage_useful_area_and_readability(self):
        k, stations = k_table(SAMPLE)
        result = run("plan", "--current", "2.5", "--rho", "120", "--min-voltage", "0.002",
                     "--useful-width", "250")
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(len(rows), 297)
        below = 0
        for row in rows:
            station, line = int(row["station"]), int(row["line"])
            kv = as_float(k[station, line])
            x, y = x_of(SAMPLE, station), line * 200.0
            self.assertEqual(row["useful"], "true" if 800 <= x <= 1600 and y <= 250 else "false")
            if kv == 0 or not math.isfinite(kv):
                self.assertEqual((row["dv"], row["readable"]), ("", "false"))
                below += 1
                continue
            dv = 120 * 2.5 / kv
            self.assertEqual(float(row["dv"]), dv)
            self.assertEqual(row["readable"], "true" if abs(dv) >= 0.002 else "false")
            below += abs(dv) < 0.002
        summary = result.stderr.decode()
        self.assertIn("plan: 99 stations on 3 lines, 297 readings to take; 40 inside the "
                      "useful area (x 800 to 1600, |y| up to 250)", summary)
        self.assertIn(f"plan: {below} readings below --min-voltage 0.002 V", summary)
        self.assertGreater(below, 2)

    def test_the_ip_voltage_of_a_chargeable_ground(self):
        # m * dV at every station and line, whether the receiver reads it,
        # counted, hatched, and left out of udf (whose loaders take ip for a
        # chargeability).
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "m.svg")
            result = run("plan", "--current", "2", "--rho", "100", "--min-voltage", "0.0001",
                         "--chargeability", "15", "--map", picture)
            rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
            unread = unread_useful = 0
            for row in rows:
                if row["dv"] == "":
                    self.assertEqual((row["dv_ip"], row["ip_readable"]), ("", "false"))
                    unread += 1
                    unread_useful += row["useful"] == "true"
                    continue
                ip = float(row["dv"]) * (15 / 1000)
                self.assertEqual(float(row["dv_ip"]), ip)
                self.assertEqual(row["ip_readable"], "true" if abs(ip) >= 0.0001 else "false")
                unread += abs(ip) < 0.0001
                unread_useful += abs(ip) < 0.0001 and row["useful"] == "true"
            self.assertGreater(unread, 10)
            self.assertLess(unread, len(rows))
            self.assertIn(f"plan: {unread} readings whose IP voltage (15 mV/V of dV) is below "
                          f"--min-voltage (or with no finite nonzero K), {unread_useful} of them "
                          "inside the useful area", result.stderr.decode())
            with open(picture, encoding="utf-8") as f:
                self.assertIn("or its IP voltage at 15 mV/V", f.read())
        xyz = run("plan", "--current", "2", "--rho", "100", "--chargeability", "15",
                  "--format", "xyz").stdout.decode()
        self.assertIn("DV_IP", xyz)
        udf = run("plan", "--current", "2", "--rho", "100", "--chargeability", "15",
                  "--format", "udf").stdout.decode()
        self.assertNotIn("ip", udf.split("#", 2)[-1].splitlines()[0].lower().split())
        run("plan", "--current", "2", "--rho", "100", "--chargeability", "0", check_status=2)

    def test_rows_to_the_null_device_say_and_draw_the_same(self):
        # The rows thrown away are not made: the summary, the warnings and
        # the pictures are what they are with the rows written.
        with tempfile.TemporaryDirectory() as folder:
            said = {}
            for name, output in (("file", os.path.join(folder, "plan.csv")), ("null", os.devnull)):
                result = run("plan", "--current", "2.5", "--rho", "120", "--min-voltage", "0.002",
                             "-o", output, "--map", os.path.join(folder, name + ".svg"), "--plot",
                             os.path.join(folder, name + "-plot.svg"))
                said[name] = result.stderr
            self.assertEqual(said["null"], said["file"])
            self.assertIn(b"readings below --min-voltage", said["null"])
            for suffix in (".svg", "-plot.svg"):
                with open(os.path.join(folder, "file" + suffix), "rb") as a, \
                        open(os.path.join(folder, "null" + suffix), "rb") as b:
                    self.assertEqual(a.read(), b.read(), suffix)
            self.assertGreater(os.path.getsize(os.path.join(folder, "plan.csv")), 10000)

    def test_exchange_formats_carry_the_plan_columns(self):
        text = run("plan", "--current", "1", "--rho", "100", "--format", "xyz",
                   "--quiet").stdout.decode()
        names, sections, order = parse_xyz(text)
        self.assertEqual(names, ["X", "Y", "STATION", "K", "DV", "USEFUL", "READABLE"])
        self.assertEqual(order, [0, 1, 2])
        self.assertEqual(sum(row[5] == "1" for rows in sections.values() for row in rows), 60)
        result = run("plan", "--current", "1", "--rho", "100", "--format", "udf")
        _, columns, rows = parse_udf(result.stdout.decode())
        self.assertEqual(columns, ["a", "b", "m", "n", "k", "r", "i", "u", "useful", "readable"])
        # The two stations of K = 0 have no expected voltage, and line 0
        # beyond B has K of signed differences: left out, and said.
        self.assertEqual(len(rows), 297 - 2 - 49)
        self.assertIn("udf: 2 data left out where K is zero", result.stderr.decode())
        self.assertIn("udf: 49 data left out on line 0 beyond A or B", result.stderr.decode())

    def test_needs_current_and_resistivity(self):
        for args, message in ((["--rho", "100"], "--current is required"),
                              (["--current", "1", "--rho", "0"], "--rho: must be a positive")):
            result = run("plan", *args, check_status=2)
            self.assertIn(message, result.stderr.decode())


READINGS = """# day 1, receiver 2
Station;Line;Voltage;Current;Chargeability;Note
10;0;12,5;2000;3.1;ok
12;0;11.8;2000;3.0;"wind; rain"
94;0;0.1;2000;9;next to B
12;0;11.9;2000;3.0;repeat
14;2;8.1;1500;2.9;
"""


class Apparent(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_subnormal_readings_keep_their_value_whatever_the_build_flags(self):
        # A program linked with -ffast-math would flush these to zero.
        k, _ = k_table(SAMPLE)
        path = self.file("tiny.csv", "station,line,voltage,current\n0,0,5e-324,1\n"
                                     "2,1,2.5e-310,0.5\n")
        rows = list(csv.DictReader(io.StringIO(run("apparent", "--readings", path,
                                                   "--quiet").stdout.decode())))
        for row, (v, i) in zip(rows, ((5e-324, 1.0), (2.5e-310, 0.5))):
            kv = as_float(k[int(row["station"]), int(row["line"])])
            self.assertNotEqual(float(row["rhoa"]), 0.0)
            self.assertEqual(float(row["rhoa"]), kv * v / i)

    def test_ip_decays_of_readings_by_station_are_judged(self):
        # Six windows of 40 ms after 120 ms: a power law m = 200 t^-0.6, the
        # same with its fourth window doubled, and one whose M is not the
        # windows' mean.
        head = ("station,line,voltage,current,M (mV/V),Mdly (ms),"
                + ",".join(f"M{i} (mV/V)" for i in range(1, 7)) + ","
                + ",".join(f"TM{i} (ms)" for i in range(1, 7)))
        rows = []
        for station, jump, m in ((10, None, None), (12, 3, None), (14, None, 99)):
            w = [200 * (140 + 40 * i) ** -0.6 * (2 if i == jump else 1) for i in range(6)]
            rows.append(f"{station},0,0.0125,2,{m or sum(w) / 6!r},120," +
                        ",".join(repr(v) for v in w) + ",40,40,40,40,40,40")
        path = self.file("ip.csv", head + "\n" + "\n".join(rows) + "\n")
        result = run("apparent", "--readings", path)
        got = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(list(got[0])[-4:], ["m_windows", "decay_b", "decay_rms", "decay_flag"])
        self.assertAlmostEqual(float(got[0]["decay_b"]), 0.6, delta=0.012)  # within 2 %
        self.assertAlmostEqual(float(got[0]["m_windows"]), float(got[0]["M (mV/V)"]), delta=1e-9)
        self.assertEqual([r["decay_flag"] for r in got], ["", "jump", "m_differs"])
        self.assertIn("2 readings have IP decays their windows judge doubtful",
                      result.stderr.decode())
        self.assertIn("station 12 line 0 (jump); station 14 line 0 (m_differs)",
                      result.stderr.decode())
        # On any number of threads, the same bytes; the decay a map quantity.
        for threads in ("1", "3"):
            self.assertEqual(run("apparent", "--readings", path, "--threads", threads,
                                 "--quiet").stdout, run("apparent", "--readings", path,
                                                        "--quiet").stdout)
        run("apparent", "--readings", path, "--quiet", "-o", os.devnull, "--map-quantity",
            "decay_b", "--map", self.file("m.svg", ""))
        # The report's master decay, with the flagged decays drawn over it.
        page = self.file("r.html", "")
        run("apparent", "--readings", path, "--quiet", "-o", os.devnull, "--report", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertIn("the median of 3 readings (the master decay), and the first 2 of 2 flagged "
                      "decays", html)
        for title in ("station 12 line 0: jump", "station 14 line 0: m_differs"):
            self.assertIn(f">{title}</text>", html)

    def test_each_decay_is_judged_against_the_files_master_decay(self):
        # Ten decays of one power law at many sizes, one of a far steeper
        # law (smooth: no flag of its own), one with a window doubled.
        head = ("station,line,voltage,current,Mdly (ms)," +
                ",".join(f"M{i} (mV/V)" for i in range(1, 7)) + "," +
                ",".join(f"TM{i} (ms)" for i in range(1, 7)))
        rows = []
        for n in range(12):
            b, size = (3.0, 10 ** 8) if n == 10 else (0.6, 50 + 20 * n)
            w = [size * (140 + 40 * i) ** -b * (2 if n == 11 and i == 3 else 1)
                 for i in range(6)]
            rows.append(f"{10 + 2 * n},0,0.0125,2,120," + ",".join(repr(v) for v in w) +
                        ",40,40,40,40,40,40")
        path = self.file("ip.csv", head + "\n" + "\n".join(rows) + "\n")
        result = run("apparent", "--readings", path, "--master-decay")
        got = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(list(got[0])[-5:], ["m_windows", "decay_b", "decay_rms",
                                             "decay_deviation", "decay_flag"])
        deviation = [float(r["decay_deviation"]) for r in got]
        self.assertLess(max(deviation[:10]), 0.01)  # the median's bins are a hundredth
        self.assertGreater(deviation[10], 0.1)
        self.assertEqual([r["decay_flag"] for r in got], [""] * 10 + ["off_master", "jump"])
        self.assertIn("station 30 line 0 (off_master); station 32 line 0 (jump)",
                      result.stderr.decode())
        # Without the option, neither the column nor the flag; the same
        # bytes on more threads; mapped.
        plain = list(csv.DictReader(io.StringIO(run("apparent", "--readings", path,
                                                    "--quiet").stdout.decode())))
        self.assertNotIn("decay_deviation", plain[0])
        self.assertEqual(plain[10]["decay_flag"], "")
        self.assertEqual(run("apparent", "--readings", path, "--master-decay", "--threads", "3",
                             "--quiet").stdout, result.stdout)
        run("apparent", "--readings", path, "--master-decay", "--quiet", "-o", os.devnull,
            "--map-quantity", "decay_deviation", "--map", self.file("m.svg", ""))
        # Refused: standard input (read twice), and a file without windows.
        with open(path, "rb") as f:
            said = run("apparent", "--readings", "-", "--master-decay", check_status=2,
                       stdin=f.read())
        self.assertIn("--master-decay reads the readings twice", said.stderr.decode())
        bare = self.file("bare.csv", "station,line,voltage,current\n10,0,0.0125,2\n")
        said = run("apparent", "--readings", bare, "--master-decay", check_status=2)
        self.assertIn("--master-decay: the readings have no IP windows", said.stderr.decode())

    def test_rhoa_is_k_v_over_i_with_columns_passed_through(self):
        k, _ = k_table(SAMPLE)
        path = self.file("r.csv", READINGS)
        result = run("apparent", "--readings", path, "--voltage-unit", "mV", "--current-unit",
                     "mA")
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual([r["Note"] for r in rows], ["ok", "wind; rain", "next to B", "repeat", ""])
        # The passed columns, then the figures derived from the chargeability.
        self.assertEqual(list(rows[0])[-4:],
                         ["Chargeability", "Note", "m_normalised", "metal_factor"])
        for row in rows:
            if row["rhoa"] and row["Chargeability"]:
                m_rho = float(row["Chargeability"]) / float(row["rhoa"])
                self.assertEqual(float(row["m_normalised"]), m_rho)
                self.assertEqual(float(row["metal_factor"]), 1000.0 * m_rho)
            else:
                self.assertEqual((row["m_normalised"], row["metal_factor"]), ("", ""))
        for row, (v, i) in zip(rows, (("12.5", "2000"), ("11.8", "2000"), ("0.1", "2000"),
                                      ("11.9", "2000"), ("8.1", "1500"))):
            kv = as_float(k[int(row["station"]), int(row["line"])])
            self.assertEqual(bits(float(row["k"])), bits(kv))
            volts, amperes = float(v + "e-3"), float(i + "e-3")
            self.assertEqual(float(row["voltage"]), volts)
            if kv == 0:
                self.assertEqual(row["rhoa"], "")
            else:
                self.assertEqual(float(row["rhoa"]), kv * volts / amperes)
        warnings = result.stderr.decode()
        self.assertIn("1 reading repeats a station and line read before (each is written): "
                      "station 12 line 0 (line 6)", warnings)
        self.assertIn("1 reading has no apparent resistivity, K being zero or not finite there: "
                      "station 94 line 0 (line 5, K 0)", warnings)
        self.assertIn("293 of the layout's 297 stations and lines have no reading", warnings)

    def test_readings_on_either_side_have_the_k_of_their_distance(self):
        # K depends on the distance from line 0 alone: line -2 of --side
        # both and line 2 of --side right (drawn at negative y) have the K
        # of line 2, as the formulas give it.
        cases = {"both": [(-2, -2), (40, -1), (92, 0), (120, 1), (194, 2), (10, -2)],
                 "right": [(-2, 0), (40, 1), (120, 2), (194, 2)]}
        for side, places in cases.items():
            with self.subTest(side=side):
                text = "station,line,voltage,current\n" + "".join(
                    f"{s},{l},0.0125,2\n" for s, l in places)
                result = run("apparent", "--readings", self.file(f"{side}.csv", text),
                             "--side", side)
                rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
                self.assertEqual([(int(r["station"]), int(r["line"])) for r in rows], places)
                for row, (station, line) in zip(rows, places):
                    expected = reference_k(SAMPLE, station, line)
                    self.assertEqual(bits(float(row["k"])), bits(expected), (station, line))
                    self.assertEqual(float(row["rhoa"]), expected * 0.0125 / 2)
                    distance = abs(line) * SAMPLE["line_spacing"]
                    negative = line < 0 or side == "right"
                    self.assertEqual(float(row["y"]), -distance if negative and line else distance)

    def test_many_readings_each_once_in_order_with_its_own_numbers(self):
        # Several thousand readings: far more than the tool reads ahead in
        # one piece, so the rows pass from reading to writing many times.
        # The current changes in runs, as a transmitter's does.
        generator = random.Random(12)
        k, stations = k_table(SAMPLE)
        readings, expected = [], []
        current = "2"
        for index in range(30000):
            station, line = generator.choice(stations), generator.randrange(3)
            if index % 700 == 0:
                current = f"{generator.randint(1, 5000) / 1000:g}"
            voltage = f"{generator.randint(1, 999999) / 10000:.4f}"
            readings.append(f"{station},{line},{voltage},{current},{index}\n")
            expected.append((station, line, float(voltage), float(current), str(index)))
        path = self.file("many.csv", "station,line,voltage,current,n\n" + "".join(readings))
        result = run("apparent", "--readings", path)
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(len(rows), len(expected))
        repeats, seen = 0, set()
        for row, (station, line, volts, amperes, index) in zip(rows, expected):
            self.assertEqual(row["n"], index)
            self.assertEqual((int(row["station"]), int(row["line"])), (station, line))
            self.assertEqual((float(row["voltage"]), float(row["current"])), (volts, amperes))
            kv = as_float(k[station, line])
            self.assertEqual(bits(float(row["k"])), bits(kv), index)
            if kv == 0:
                self.assertEqual(row["rhoa"], "", index)
            else:
                self.assertEqual(float(row["rhoa"]), kv * volts / amperes, index)
            repeats += (station, line) in seen
            seen.add((station, line))
        self.assertIn(f"{repeats:,} readings repeat a station and line", result.stderr.decode())
        # On one thread and on any other count, the same bytes, in every
        # format, the findings said as they are found too.
        for form in ("csv", "json", "xyz", "udf"):
            said = {threads: run("apparent", "--readings", path, "--format", form, "--verbose",
                                 "--threads", threads) for threads in ("1", "2", "5", "16")}
            for threads in ("2", "5", "16"):
                self.assertEqual((said[threads].stdout, said[threads].stderr),
                                 (said["1"].stdout, said["1"].stderr), (form, threads))
        self.assertEqual(run("apparent", "--readings", path, "--threads", "1").stdout,
                         result.stdout)

    def test_resistance_instead_of_voltage_and_current_and_json_nulls(self):
        k, _ = k_table(SAMPLE)
        path = self.file("r.csv", "station\tline\tresistance\tip\n40\t1\t0.25\t4.5\n"
                                  "94\t0\t1\tn/a\n")
        doc = json.loads(run("apparent", "--readings", path, "--format", "json",
                             "--quiet").stdout)
        first, second = doc["rows"]
        self.assertEqual(first["rhoa"], as_float(k[40, 1]) * 0.25)
        self.assertEqual((first["ip"], second["ip"], second["rhoa"]), (4.5, "n/a", None))
        # A voltage column with no current column beside it is passed through,
        # under a name of its own.
        path = self.file("v.csv", "station,line,voltage,resistance\n40,1,0.5,0.25\n")
        rows = list(csv.DictReader(io.StringIO(run("apparent", "--readings", path,
                                                   "--quiet").stdout.decode())))
        self.assertEqual((rows[0]["input_voltage"], float(rows[0]["rhoa"])),
                         ("0.5", as_float(k[40, 1]) * 0.25))

    def test_exchange_formats_of_readings(self):
        path = self.file("r.csv", READINGS)
        text = run("apparent", "--readings", path, "--format", "udf", "--quiet").stdout.decode()
        electrodes, columns, rows = parse_udf(text)
        # Numbers only: the chargeability as ip, the notes (text) left out,
        # and the reading where K = 0 (no rho_a) too.
        self.assertEqual(columns, ["a", "b", "m", "n", "k", "r", "u", "i", "rhoa", "ip", "err",
                                   "iperr"])
        self.assertEqual(len(rows), 4)
        self.assertEqual(electrodes[int(rows[0][2]) - 1][:2], (x_of(SAMPLE, 10) - 20, 0.0))
        self.assertEqual([r[9] for r in rows], ["3.1", "3.0", "3.0", "2.9"])
        names, sections, order = parse_xyz(
            run("apparent", "--readings", path, "--format", "xyz", "--quiet").stdout.decode())
        # The readings' own names as written: M (mV/V) must not read as megavolts.
        self.assertEqual(names, ["X", "Y", "STATION", "K", "RHOA", "Chargeability", "Note",
                                 "M_NORMALISED", "METAL_FACTOR"])
        self.assertEqual(order, [0, 2])
        self.assertEqual(sections[0][1][2], "12")
        self.assertEqual(sections[0][1][-3], "wind;_rain")

    def test_bad_readings_name_file_line_and_column_and_write_nothing(self):
        header = "station,line,voltage,current\n"
        cases = [
            (header + "10,0,1.2.3,2\n", ":2:3: voltage '1.2.3' is not a number; a decimal such "
                                     "as 12.5 is wanted"),
            (header + "10,0,1,2\n11,0,1,2\n",
             ":3:1: station 11 is not a station of the layout (-2 to 194 in steps of 2); the "
             "nearest are 10 and 12"),
            (header + "10,3,1,2\n", ":2:2: line 3 is not a line of the layout (0 to 2)"),
            (header + "10,-1,1,2\n", ":2:2: line -1 is on the other side"),
            (header + "10,0,1,0\n", ":2:4: the current is zero"),
            (header + "10,0,1\n", ":2: 3 fields where the header has 4"),
            (header + '10,0,"1,2\n', ":2: a quoted field has no closing quote"),
            ("station,line,voltage\n10,0,1\n", ":1: no 'current' column; the header has "
                                               "station, line, voltage"),
            ("Station,Volts,current\n", ":1: no 'line' column"),
            ("# nothing\n", ": no header row"),
            # Late: after far more output than any buffer holds.
            (header + "10,0,1,2\n" * 20000 + "10,0,x,2\n",
             ":20002:3: voltage 'x' is not a number"),
        ]
        target = os.path.join(self.dir.name, "out.csv")
        for text, message in cases:
            with self.subTest(message=message):
                path = self.file("bad.csv", text)
                result = run("apparent", "--readings", path, "-o", target, check_status=2)
                self.assertIn(path + message, result.stderr.decode())
                self.assertFalse(os.path.exists(target))
                # Standard output too stays empty, though the error comes late.
                result = run("apparent", "--readings", "-", stdin=text.encode(), check_status=2)
                self.assertEqual(result.stdout, b"")

    @unittest.skipIf(os.environ.get("RHOFAC_MEMORY_UNMEASURED"), "sanitizer or emulator build")
    def test_memory_does_not_grow_with_the_readings(self):
        # 400,000 readings on standard input; a bound far below what holding
        # them would take (the benchmark measures 10 million).
        rows = "".join(f"{s},{l},1.5,2\n" for s in range(-2, 195, 2) for l in range(3))
        path = self.file("many.csv", "station,line,voltage,current\n" + rows * 1347)
        # Measured from a fresh interpreter: a child started from this one
        # would count this one's peak (its memory until it runs the tool),
        # and the other tests leave that high.
        measure = ("import os, subprocess, sys\n"
                   "with open(sys.argv[2], 'rb') as readings, open(os.devnull, 'wb') as sink:\n"
                   "    child = subprocess.Popen([sys.argv[1], 'apparent', '--readings', '-',\n"
                   "                              '--quiet'], stdin=readings, stdout=sink)\n"
                   "    _, status, usage = os.wait4(child.pid, 0)\n"
                   "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)\n")
        result = subprocess.run([sys.executable, "-c", measure, TOOL, path], capture_output=True,
                                check=True)
        status, peak = (int(word) for word in result.stdout.split())
        self.assertEqual(status, 0)
        self.assertLess(peak, 32 * 1024)  # KiB


class FieldFiles(unittest.TestCase):
    """Readings as crews keep them: spreadsheet exports, missing cells, typos."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def apparent(self, data, *options, status=0):
        path = os.path.join(self.dir.name, "r.csv")
        with open(path, "wb") as f:
            f.write(data)
        result = run("apparent", "--readings", path, *options, check_status=status)
        return result, path

    def rows(self, result):
        return list(csv.DictReader(io.StringIO(result.stdout.decode())))

    def test_a_spreadsheet_export_reads_as_written(self):
        # "CSV UTF-8" with a byte-order mark, CR LF, semicolons and decimal
        # commas, blank and padded rows, cells left empty or NA.
        data = ("\ufeffstation;line;voltage;current;remark;;\r\n"
                "10;0;12,5;2000;ok;;\r\n"
                ";;;;;;\r\n"
                "\r\n"
                "12;1;NA;2000;\u00e9cart;;\r\n"
                "14;2;;n/a;;;\r\n").encode()
        result, _ = self.apparent(data, "--voltage-unit", "mV", "--current-unit", "mA")
        rows = self.rows(result)
        self.assertEqual([r["station"] for r in rows], ["10", "12", "14"])
        self.assertEqual(list(rows[0]), ["station", "line", "x", "y", "k", "voltage", "current",
                                         "rhoa", "remark"])
        self.assertEqual((rows[0]["voltage"], rows[0]["current"]), ("0.0125", "2"))
        self.assertEqual((rows[1]["voltage"], rows[1]["rhoa"], rows[1]["remark"]),
                         ("", "", "\u00e9cart"))
        self.assertEqual((rows[2]["voltage"], rows[2]["current"], rows[2]["rhoa"]), ("", "", ""))
        self.assertIn("2 readings were not taken (empty or NA cells)", result.stderr.decode())
        # Left out of udf; --strict refuses them.
        udf = self.apparent(data, "--format", "udf", "--quiet")[0].stdout.decode().splitlines()
        self.assertEqual(int(udf[2 + int(udf[0])]), 1)
        result, path = self.apparent(data, "--strict", status=2)
        self.assertIn(path + ":5:3: voltage 'NA' is not a number", result.stderr.decode())

    def test_instrument_column_names_and_their_units(self):
        k, _ = k_table(SAMPLE)
        data = b"Stn;Profile;Vp (mV);In_mA;M (mV/V)\n10;0;12,5;2000;4,1\n"
        result, _ = self.apparent(data, "--quiet")
        row = self.rows(result)[0]
        self.assertEqual((row["station"], row["voltage"], row["current"]), ("10", "0.0125", "2"))
        self.assertEqual(float(row["rhoa"]), as_float(k[10, 0]) * 0.0125 / 2)
        self.assertEqual(list(row)[-3:], ["M (mV/V)", "m_normalised", "metal_factor"])
        # The chargeability's decimal comma read as the readings are.
        self.assertEqual(float(row["m_normalised"]), 4.1 / float(row["rhoa"]))
        xyz = self.apparent(data, "--quiet", "--format", "xyz")[0].stdout.decode()
        self.assertIn("M_(mV/V)", xyz.splitlines()[-3])
        cases = [  # options, data, status, message part
            (["--voltage-unit", "V"], data, 2,
             b":1: --voltage-unit V and the header's 'Vp (mV)' disagree"),
            (["--voltage-unit", "mV"], data, 0, None),
            (["--column", "voltage=a", "--column", "current=B"],
             b"station,line,a,b\n10,0,0.0125,2\n", 0, None),
            (["--column", "voltage=zz"], data, 2,
             b"--column voltage=zz: the header has no such column"),
            ([], b"station,line,v,voltage,current\n10,0,1,1,1\n", 2,
             b"two 'voltage' columns (3, v, and 4, voltage); --column voltage=NAME says which"),
            ([], b"station,line,V (A),current\n10,0,1,1\n", 2,
             b"the voltage column 'V (A)' is in A, not a unit of voltage"),
        ]
        for options, rows, status, message in cases:
            with self.subTest(options=options, message=message):
                result, _ = self.apparent(rows, "--quiet", *options, status=status)
                if message:
                    self.assertIn(message, result.stderr)
                else:
                    self.assertEqual(float(self.rows(result)[0]["rhoa"]),
                                     as_float(k[10, 0]) * 0.0125 / 2)

    def test_implausible_readings_are_said_once(self):
        header = b"station,line,voltage,current\n"
        cases = [  # rows, warning part
            (b"0,0,-0.0125,2\n2,0,0.011,2\n",
             b"1 reading has a negative apparent resistivity (reversed potential leads?): "
             b"station 0 line 0 (line 2)"),
            # Millivolts read as volts: rho_a a thousand times too large.
            (b"0,0,12.5,2\n2,0,11.8,2\n4,1,9.1,2\n",
             b"the median apparent resistivity is about 2.5e+05"),
            (b"0,0,0.0000125,2\n2,0,0.0000118,2\n",
             "the median apparent resistivity is about 0.23 \u03a9\u00b7m, below 0.5: are the "
             "voltages in mV or the currents in mA".encode()),
        ]
        for rows, warning in cases:
            with self.subTest(warning=warning):
                result, _ = self.apparent(header + rows)
                self.assertIn(b"rhofac: warning: " + warning, result.stderr)
        result, _ = self.apparent(header + b"0,0,0.0125,2\n")
        self.assertNotIn(b"median", result.stderr)

    def test_every_bad_row_at_once_or_skipped(self):
        header = b"station,line,voltage,current\n"
        faults = [  # row, what the message says of it
            (b"1,0,1,1", b":2:1: station 1 is not a station of the layout (-2 to 194 in steps "
                         b"of 2); the nearest are 0 and 2"),
            (b"196,0,1,1", b":3:1: station 196 is not a station of the layout (-2 to 194 in "
                           b"steps of 2); did the layout end early? --last 196 takes it in"),
            (b"0,-1,1,1", b":4:2: line -1 is on the other side of line 0"),
            (b",0,1,1", b":5:1: station '' is not a whole number; every row needs its station"),
            (b'0,0,"1,5",1', b":6:3: voltage '1,5' is not a number; in a comma-separated file "
                             b"decimals take a point"),
            (b"0,0,1,0", b":7:4: the current is zero"),
            (b'0,0,"1,1', b":8: a quoted field has no closing quote"),
            (b"0,0,1", b":9: 3 fields where the header has 4"),
        ]
        good = b"2,0,1,1\n"
        data = header + b"".join(row + b"\n" for row, _ in faults) + good
        result, path = self.apparent(data, "-o", os.path.join(self.dir.name, "out.csv"),
                                     status=2)
        said = result.stderr
        for _, message in faults:
            self.assertIn(path.encode() + message, said)
        self.assertIn(b"8 bad rows in", said)
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "out.csv")))
        # --skip-bad-rows: the good row written, the bad ones as warnings.
        result, path = self.apparent(data, "--skip-bad-rows")
        self.assertEqual([r["station"] for r in self.rows(result)], ["2"])
        for _, message in faults:
            self.assertIn(b"rhofac: warning: " + path.encode() + message, result.stderr)
        self.assertIn(b"8 bad rows skipped (--skip-bad-rows)", result.stderr)
        # At most 20 listed, the rest counted.
        many = header + b"1,0,1,1\n" * 25
        result, _ = self.apparent(many, status=2)
        self.assertEqual(result.stderr.count(b"is not a station"), 20)
        self.assertIn(b"and 5 more bad rows", result.stderr)


class SurveyFile(unittest.TestCase):
    """A survey file gives every option of its keys; the command line wins."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.template = os.path.join(self.dir.name, "block.toml")
        run("survey", "init", "-o", self.template)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_the_template_stands_for_the_options_it_names(self):
        typed = ["--current", "2", "--rho", "100", "--min-voltage", "0.002",
                 "--useful-length", "0.3333333333333333", "--useful-width", "400",
                 "--side", "left", "--origin", "500000,6000000", "--azimuth", "30",
                 "--crs", "EPSG:32633", "--length-unit", "m", "--udf-coordinates", "local"]
        for command, extra in (("plan", []), ("plan", ["--format", "udf"]),
                               ("table", ["--format", "long"])):
            options = typed if command == "plan" else typed[10:]
            want = run(*([command] if command == "plan" else []), *options, *extra, "--quiet")
            got = run(*([command] if command == "plan" else []), "--survey", self.template,
                      *extra, "--quiet")
            self.assertEqual(got.stdout, want.stdout, (command, extra))
        # The command line wins over the file.
        fewer = run("plan", "--survey", self.template, "--lines", "0", "--rho", "50", "--quiet")
        rows = list(csv.DictReader(io.StringIO(fewer.stdout.decode())))
        self.assertEqual({r["line"] for r in rows}, {"0"})
        self.assertEqual(len(rows), 99)
        # A table without positions takes the file's ground as no fault.
        table = run("--survey", self.template, "--format", "csv", "--quiet")
        self.assertTrue(table.stdout.startswith(b"station,position,K(y=0)"))

    def test_readings_named_by_the_file_are_found_beside_it(self):
        self.write("day1.csv", "station,line,voltage,current\n10,0,12.5,2000\n")
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        result = subprocess.run([TOOL, "apparent", "--survey", self.template, "--quiet"],
                                capture_output=True, cwd=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(rows[0]["voltage"], "0.0125")  # the file's mV

    def test_the_survey_file_is_never_an_output(self):
        self.write("day1.csv", "station,line,voltage,current\n10,0,12.5,2000\n")
        with open(self.template, "rb") as f:
            before = f.read()
        spelled = os.path.join(self.dir.name, ".", "block.toml")
        for command in (["plan"], [], ["apparent"]):
            for outputs in (["-o", spelled], ["-o", "-", "--map", spelled]):
                result = run(*command, "--survey", self.template, *outputs, "--quiet",
                             check_status=2)
                self.assertIn(b"the same file as the input --survey", result.stderr)
        with open(self.template, "rb") as f:
            self.assertEqual(f.read(), before)
        folder = run("plan", "--survey", self.dir.name, check_status=2)
        self.assertIn(b": is a directory", folder.stderr)

    def test_a_file_that_cannot_be_read_says_where(self):
        cases = [
            ("[layout]\nabb = 2400\n",
             "bad.toml:2:1: a survey file has no key 'layout.abb'; did you mean layout.ab?"),
            ("[layout]\nfirst = 2.5\n", "bad.toml:2:9: layout.first must be a whole number"),
            ("[ground]\norigin = [1, \"x\"]\n",
             "bad.toml:2:10: ground.origin must be two numbers, [easting, northing]"),
            ("[survey]\ntitle = 7\n", "bad.toml:2:9: survey.title must be a text in quotes"),
            ("[layout\nab = 1\n", "bad.toml:1:8: "),
            ("ab = 1\n", "bad.toml:1:1: a survey file has no key 'ab'"),
            ("[plans]\ncurrent = 1\n", "bad.toml:1:2: a survey file has no table [plans]; did "
                                         "you mean [plan]?"),
            ("[plan]\ncurent = 1\n", "bad.toml:2:1: a survey file has no key 'plan.curent'; "
                                        "did you mean plan.current?"),
        ]
        out = os.path.join(self.dir.name, "plan.csv")
        for text, message in cases:
            path = self.write("bad.toml", text)
            result = run("plan", "--survey", path, "--current", "1", "--rho", "1", "-o", out,
                         check_status=2)
            said = result.stderr.decode()
            self.assertIn("rhofac: " + path[:-len("bad.toml")] + message, said)
            self.assertFalse(os.path.exists(out), text)
        missing = run("--survey", os.path.join(self.dir.name, "none.toml"), check_status=2)
        self.assertIn(b"rhofac: --survey ", missing.stderr)
        self.assertEqual(missing.stdout, b"")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
