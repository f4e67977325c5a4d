"""rhofac apparent with readings at surveyed electrode positions: K of each
reading from where its four electrodes stood, against the geometric factor
written out here, on the synthetic field fixtures (an instrument's export
and the same survey in plain columns) and small files that show one fault
each.

Usage: test_positions.py RHOFAC_EXECUTABLE"""
import csv
import io
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "field")


def run(*args, status=0):
    result = subprocess.run([TOOL, "apparent", *args], capture_output=True)
    if result.returncode != status:
        raise AssertionError(f"rhofac apparent {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def rows(result):
    return list(csv.DictReader(io.StringIO(result.stdout.decode())))


def warnings(result):
    return [line[len("rhofac: warning: "):] for line in result.stderr.decode().splitlines()
            if line.startswith("rhofac: warning: ")]


def factor(a, b, m, n):
    """The geometric factor of a flat half-space, from distances."""
    g = lambda p, q: 1.0 / math.dist(p, q)  # noqa: E731
    return 2 * math.pi / (g(a, m) - g(b, m) - g(a, n) + g(b, n))


def positions(row, dims=2):
    axes = "xyz"[:dims]
    return [tuple(float(row[f"{axis}{e}"]) for axis in axes) for e in "abmn"]


class Fixtures(unittest.TestCase):
    def test_the_export_and_the_plain_file_give_the_same_survey(self):
        export = run("--readings", os.path.join(FIXTURES, "instrument-export.csv"))
        plain = run("--readings", os.path.join(FIXTURES, "gradient-coordinates.csv"))
        export_rows, plain_rows = rows(export), rows(plain)
        self.assertEqual(len(export_rows), 189)
        self.assertEqual(len(plain_rows), 189)
        for got in (export_rows, plain_rows):
            for row in got:
                k = factor(*positions(row))
                self.assertAlmostEqual(float(row["k"]) / k, 1.0, delta=1e-12)
                self.assertAlmostEqual(float(row["rhoa"]),
                                       k * float(row["voltage"]) / float(row["current"]),
                                       delta=1e-9 * abs(float(row["rhoa"])))
                # x and y: the middle of MN.
                self.assertAlmostEqual(float(row["x"]), (float(row["xm"]) + float(row["xn"])) / 2)
        # The middle of MN in decimal, as a surveyor would write it.
        self.assertEqual((plain_rows[0]["x"], plain_rows[0]["y"]), ("399.978", "-199.824"))
        self.assertEqual((plain_rows[1]["x"], plain_rows[1]["y"]), ("419.98", "-199.6615"))
        for e, p in zip(export_rows, plain_rows):
            # Positions to 1 cm against 1 mm: K and rho_a within a few parts
            # in ten thousand (the ground is 150 ohm-m).
            self.assertAlmostEqual(float(e["k"]) / float(p["k"]), 1.0, delta=1e-3)
            self.assertAlmostEqual(float(e["rhoa"]) / float(p["rhoa"]), 1.0, delta=1e-3)
            # The instrument's own K and rho_a, kept beside ours.
            self.assertAlmostEqual(float(e["file_k"]) / float(e["k"]), 1.0, delta=1e-3)
            self.assertAlmostEqual(float(e["file_rhoa"]), float(e["rhoa"]), delta=0.1)
        # The export: voltages in mV and currents in mA read as V and A,
        # the Latin-1 header as UTF-8, the global positions as eastings and
        # northings, the IP windows and the rest passed through as written.
        first = export_rows[0]
        self.assertEqual((first["voltage"], first["current"]), ("0.0041376", "1.475632"))
        self.assertIn("N\u00b0 electrode A", first)
        self.assertAlmostEqual(float(first["easting"]), (512668.10 + 512677.98) / 2)
        self.assertEqual((first["M (mV/V)"], first["M20 (mV/V)"], first["TM1 (ms)"]),
                         ("6.00", "2.81", "40"))
        # Nothing to say but of the decays: the fixture's M is not its
        # windows' mean.
        self.assertEqual([w.split(" (decay_flag")[0] for w in warnings(export)],
                         ["189 readings have IP decays their windows judge doubtful"])

    def test_pictures_are_titled_by_the_files_name_not_its_path(self):
        export = os.path.join(FIXTURES, "instrument-export.csv")
        with tempfile.TemporaryDirectory() as folder:
            picture, report = os.path.join(folder, "m.svg"), os.path.join(folder, "r.html")
            run("--readings", export, "--map", picture, "--report", report, "--quiet",
                "-o", os.devnull)
            with open(picture, encoding="utf-8") as f:
                svg = f.read()
            with open(report, encoding="utf-8") as f:
                html = f.read()
        self.assertIn("from instrument-export.csv</text>", svg)
        self.assertNotIn(FIXTURES, svg)
        self.assertIn("<h1>Apparent resistivity from instrument-export.csv, at surveyed "
                      "positions</h1>", html)

    def test_elevations_and_json(self):
        path = os.path.join(FIXTURES, "instrument-export.csv")
        flat = json.loads(run("--readings", path, "--format", "json").stdout)
        steep = json.loads(run("--readings", path, "--format", "json", "--k-distances",
                               "3d").stdout)
        for row, row3 in zip(flat["rows"], steep["rows"]):
            a, b, m, n = [(row[f"x{e}"], row[f"y{e}"], row[f"z{e}"]) for e in "abmn"]
            self.assertAlmostEqual(row3["k"] / factor(a, b, m, n), 1.0, delta=1e-12)
            self.assertAlmostEqual(row["k"] / factor(*(p[:2] for p in (a, b, m, n))), 1.0,
                                   delta=1e-12)
        self.assertIn("3-D distances", steep["description"])


class Snap(unittest.TestCase):
    LAYOUT = ["--ab", "1200", "--mn", "20", "--first", "400", "--last", "800", "--step", "20",
              "--unit", "1", "--a-station", "0", "--lines", "4", "--line-spacing", "50",
              "--side", "both"]

    def test_each_reading_on_its_nearest_station_and_line(self):
        path = os.path.join(FIXTURES, "gradient-coordinates.csv")
        result = run("--readings", path, "--snap", *self.LAYOUT)
        got = rows(result)
        table = {(int(r["station"]), int(r["line"])): r["k"] for r in csv.DictReader(io.StringIO(
            subprocess.run([TOOL, "--format", "long", "--quiet", *self.LAYOUT],
                           capture_output=True, check=True).stdout.decode()))}
        for row in got:
            station, line = int(row["station"]), int(row["line"])
            self.assertEqual(station, 20 * round(float(row["x"]) / 20))
            self.assertEqual(line, round(float(row["y"]) / 50))
            self.assertEqual(row["table_k"], table[station, line])
        self.assertEqual(warnings(result), [])
        # Every other station: half the readings stand 20 m from theirs.
        coarse = list(self.LAYOUT)
        coarse[coarse.index("--step") + 1] = "40"
        said = warnings(run("--readings", path, "--snap", *coarse))
        self.assertEqual(len(said), 1)
        self.assertTrue(said[0].startswith("90 readings stand more than MN/2 from the stations"),
                        said)


    def test_maps_and_profiles_on_the_snapped_grid(self):
        from xml.etree import ElementTree
        with tempfile.TemporaryDirectory() as folder:
            figures = [os.path.join(folder, name) for name in ("m.svg", "p.svg", "r.html")]
            run("--readings", os.path.join(FIXTURES, "gradient-coordinates.csv"), "--snap",
                *self.LAYOUT, "--map", figures[0], "--plot", figures[1], "--report", figures[2],
                "-o", os.path.join(folder, "rows.csv"))
            svg = ElementTree.parse(figures[0]).getroot()
            # One cell a station and line read, 21 stations on 9 lines: the
            # cells of a colour are one path of unit squares and runs (each
            # grown by a fraction of a cell, so that turned cells meet).
            cells = next(g for g in svg.iter() if g.get("class") == "cells")
            area = sum(round(float(w)) * round(float(h)) for path in cells
                       for w, h in re.findall(r"h([0-9.]+)v([0-9.]+)", path.get("d")))
            self.assertEqual(area, 189)
            ElementTree.parse(figures[1])
            with open(figures[2]) as report:
                self.assertIn("at surveyed positions", report.read())


    def test_xyz_has_the_csv_rows_in_their_order(self):
        path = os.path.join(FIXTURES, "instrument-export.csv")
        table = rows(run("--readings", path, "--quiet"))
        lines = run("--readings", path, "--quiet", "--format", "xyz").stdout.decode().splitlines()
        channels = lines[2].split()[1:]
        self.assertEqual(channels[:4], ["XA", "YA", "ZA", "XB"])
        self.assertIn("M_(mV/V)", channels)  # as written: not megavolts
        # One token a channel on every row, split at blanks as the grid
        # packages split: a text of several words has _ for its blanks; each
        # of the nine survey lines after a header naming where it lies
        # across A->B.
        headers = [line for line in lines[3:] if line.startswith("Line ")]
        self.assertEqual(headers, [f"Line {y}" for y in range(-200, 201, 50)])
        data = [line.split() for line in lines[3:] if not line.startswith("Line ")]
        self.assertEqual(len(data), len(table))
        names = list(table[0].keys())
        self.assertEqual(len(channels), len(names))
        for row, values in zip(table, data):
            self.assertEqual([row[n].replace(" ", "_") if row[n] != "" else "*" for n in names],
                             values)


    def test_xyz_lines_by_the_files_own_line_ids(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "ids.csv")
            with open(path, "w") as f:
                f.write("xa,ya,xb,yb,xm,ym,xn,yn,v,i,Line\n"
                        "0,0,1200,0,400,0,420,0,0.004,1.5,10100N\n"
                        "0,0,1200,0,420,0,440,0,0.004,1.5,10100N\n"
                        "0,0,1200,0,400,3,420,3,0.004,1.5,10150N\n")
            lines = run("--readings", path, "--quiet", "--format", "xyz").stdout.decode().splitlines()
        self.assertEqual([l for l in lines if l.startswith("Line ")], ["Line 10100N", "Line 10150N"])
        self.assertEqual(lines.index("Line 10150N"), lines.index("Line 10100N") + 3)


class OwnGrid(unittest.TestCase):
    """Pictures without a layout: the readings on a grid of their own."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def svg(self, name):
        from xml.etree import ElementTree
        return ElementTree.parse(os.path.join(self.folder.name, name)).getroot()

    def curves(self, name):
        return [p for p in self.svg(name).iter() if p.get("class") == "curve"]

    def test_the_export_drawn_on_its_own_spacing_and_turned_on_its_global_positions(self):
        figures = [os.path.join(self.folder.name, n) for n in ("m.svg", "p.svg", "r.html")]
        run("--readings", os.path.join(FIXTURES, "instrument-export.csv"), "--quiet",
            "--map", figures[0], "--plot", figures[1], "--report", figures[2],
            "-o", os.devnull)
        svg = self.svg("m.svg")
        # 21 stations on 9 lines, one cell each: 20 m along, 50 m across.
        cells = next(g for g in svg.iter() if g.get("class") == "cells")
        area = sum(round(float(w)) * round(float(h)) for path in cells
                   for w, h in re.findall(r"h([0-9.]+)v([0-9.]+)", path.get("d")))
        self.assertEqual(area, 189)
        texts = ["".join(t.itertext()) for t in svg.iter() if t.tag.endswith("text")]
        azimuth = next(float(t.split()[1].rstrip("\u00b0")) for t in texts
                       if t.startswith("A\u2192B "))
        # The global positions are the local ones turned by 30 degrees.
        self.assertAlmostEqual(azimuth, 30.0, delta=0.1)
        self.assertIn("easting", " ".join(texts))
        self.assertEqual(len(self.curves("p.svg")), 9)
        with open(figures[2], encoding="utf-8") as report:
            # The fixture's 20 m and 50 m, to within the scatter of its GPS.
            spacing = re.search(r"median spacing along and across the lines \(([0-9.]+) and "
                                r"([0-9.]+)\)", report.read())
            self.assertAlmostEqual(float(spacing.group(1)), 20, delta=0.1)
            self.assertAlmostEqual(float(spacing.group(2)), 50, delta=0.1)

    def test_positions_beyond_a_picture_are_refused_with_the_files_line(self):
        # What a picture cannot draw is the file's doing: the message names
        # its line, never a layout option the run was not given.
        good = "0,0,1200,0,400,0,420,0,0.004,1.5\n"
        cases = [  # rows after the header, message
            (good + "0,0,1200,0,1e300,0,2e300,0,0.004,1.5\n",
             "far.csv:3: the middle of MN stands more than 1e30 from A, too far to draw"),
            ("0,0,1e300,0,400,0,420,0,0.004,1.5\n" + good,
             "far.csv:2: A and B stand 1e300 apart, too far to draw"),
            ("0,0,1200,0,400,0,400,0,0.004,1.5\n0,0,1200,0,420,0,420,0,0.004,1.5\n",
             "far.csv:2: M and N stand at one place in this reading and every other"),
        ]
        path = os.path.join(self.folder.name, "far.csv")
        picture = os.path.join(self.folder.name, "m.svg")
        for rows, message in cases:
            with self.subTest(message=message):
                with open(path, "w") as f:
                    f.write("xa,ya,xb,yb,xm,ym,xn,yn,v,i\n" + rows)
                result = run("--readings", path, "--map", picture, "-o", os.devnull, status=2)
                said = result.stderr.decode()
                self.assertIn(message, said)
                self.assertNotIn(" --mn", said)
                self.assertNotIn("--step", said)
                self.assertFalse(os.path.exists(picture))

    def test_a_line_id_column_groups_the_readings_of_a_line(self):
        # Line "north" drifts 60 m across as it goes; by position alone its
        # end would join the next line, 80 m away.
        text = "xa,ya,xb,yb,xm,ym,xn,yn,v,i,line\n"
        for name, y0, drift in (("north", 0, 60), ("mid", 80, 0), ("south", 160, 0)):
            for k in range(11):
                x, y = 400 + 20 * k, y0 + drift * k / 10
                text += f"0,0,1200,0,{x - 10},{y},{x + 10},{y},0.004,1.5,{name}\n"
        path = os.path.join(self.folder.name, "r.csv")
        with open(path, "w") as f:
            f.write(text)
        run("--readings", path, "--quiet", "--plot", os.path.join(self.folder.name, "p.svg"),
            "-o", os.devnull)
        curves = self.curves("p.svg")
        self.assertEqual(len(curves), 3)
        for curve in curves:
            self.assertEqual(len(re.findall(r"[-0-9.]+ [-0-9.]+", curve.get("d"))), 11)

        # Without the ids the drifting line is split by where it runs.
        with open(path, "w") as f:
            f.write(text.replace(",line\n", ",note\n"))
        run("--readings", path, "--quiet", "--plot", os.path.join(self.folder.name, "p.svg"),
            "-o", os.devnull)
        points = [len(re.findall(r"[-0-9.]+ [-0-9.]+", c.get("d")))
                  for c in self.curves("p.svg")]
        self.assertLess(points[0], 11)  # its far end went to the next line


class Files(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def file(self, text, name="r.csv"):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_the_older_export_along_one_line(self):
        path = self.file("El-array,xA(m),xB(m),xM(m),xN(m),Rho (Ohm.m),Dev.,M (mV/V),"
                         "SP (mV) ,VMN (mV),IAB (mA)\n"
                         "Gradient,0,1200,390,410,150.1,0.1,6,20,4.5,1500\n"
                         "Gradient,0,1200,590,610,150.2,0.1,6,20,3.9,1500\n")
        got = rows(run("--readings", path))
        for row, xm in zip(got, (390, 590)):
            k = factor((0, 0), (1200, 0), (xm, 0), (xm + 20, 0))
            self.assertAlmostEqual(float(row["k"]) / k, 1.0, delta=1e-12)
            self.assertEqual((row["ym"], row["file_rhoa"], row["SP (mV)"]), ("0", row["file_rhoa"],
                                                                              "20"))
        self.assertEqual(got[0]["file_rhoa"], "150.1")

    def test_a_and_b_given_outright(self):
        path = self.file("xm,ym,xn,yn,v,i\n400,10,420,10,0.004,1.5\n")
        got = rows(run("--readings", path, "--a-position", "0,0", "--b-position", "1200,0,2"))
        k = factor((0, 0), (1200, 0), (400, 10), (420, 10))
        self.assertAlmostEqual(float(got[0]["k"]) / k, 1.0, delta=1e-12)
        self.assertEqual(got[0]["zb"], "2")
        result = run("--readings", path, status=2)
        self.assertIn("no position of A: a column xa (and ya), or --a-position X,Y",
                      result.stderr.decode())

    def test_findings_said_once_with_their_places(self):
        path = self.file("xa,ya,xb,yb,xm,ym,zm,xn,yn,zn,v,i,coef k\n"
                         "0,0,1200,0,400,0,0,420,0,0,0.004,1.5,53000\n"    # file's K off
                         "0,0,1200,0,400,0,0,400,0,0,0.004,1.5,\n"         # M on N
                         "0,0,1200,0,400,0,0,420,0,0,-0.004,1.5,\n"        # negative
                         "0,0,1200,0,300,0,0,320,0,40,0.004,1.5,\n"        # steep
                         "0,0,1200,0,500,0,0,520,0,0,NA,1.5,\n")           # not taken
        result = run("--readings", path, "--max-k", "40000")
        said = "\n".join(warnings(result))
        for words in ("1 reading has a K computed from its positions that differs from the "
                      "file's own K by more than 0.1 % (are the positions or the file's K "
                      "wrong?): file line 2 (41583.26276024313 against 53000)",
                      "1 reading has no usable K, two of its electrodes standing at one place",
                      "1 reading has a negative apparent resistivity",
                      "1 reading stands on ground uneven enough",
                      "1 reading was not taken",
                      "above 40000 (--max-k)"):
            self.assertIn(words, said)
        got = rows(result)
        self.assertEqual(len(got), 5)
        self.assertEqual((got[1]["k"], got[1]["rhoa"], got[4]["rhoa"]), ("", "", ""))

    def test_bad_rows_and_what_is_not_written_yet(self):
        path = self.file("xa,ya,xb,yb,xm,ym,xn,yn,v,i\n0,0,1200,0,4o0,0,420,0,0.004,1.5\n"
                         "0,0,1200,0,400,0,420,0,0.004\n")
        result = run("--readings", path, status=2)
        lines = result.stderr.decode().splitlines()
        self.assertIn(f"rhofac: {path}:2:5: xm '4o0' is not a number; every row needs where its "
                      "electrodes stood", lines)
        self.assertIn(f"rhofac: {path}:3: 9 fields where the header has 10; one a column", lines)
        self.assertEqual(result.stdout, b"")
        for option, words in ((["--format", "protocol", "-o",
                                os.path.join(self.folder.name, "p.dat")],
                               "protocol takes readings by station"),
                              (["--map", os.path.join(self.folder.name, "m.svg")],
                               "no reading to draw (--map, --plot, --report)")):
            result = run("--readings", self.file("xa,ya,xb,yb,xm,ym,xn,yn,v,i\n"), *option,
                         status=2)
            self.assertIn(words, result.stderr.decode())

    def test_a_long_file_in_order_with_every_bad_row_on_one_thread_and_two(self):
        # Thousands of rows are read and worked out a part at a time, the
        # parts side by side: rows, bad rows and remarks (quoted, and in
        # Latin-1) must come out in the file's order however they are cut.
        lines, bad = [b"xa,ya,xb,yb,xm,ym,xn,yn,v,i,remark"], []
        for i in range(6000):
            number = len(lines) + 1
            x = 100 + i % 500
            if i % 250 == 7:
                lines.append(b"0,0,1200,0,%d,0,%d,0,0.0o4,1.5,bad" % (x, x + 20))
                bad.append(f"{number}:9: voltage '0.0o4' is not a number")
                continue
            if i % 250 == 131:
                lines.append(b'0,0,1200,0,"%d,0,0.004,1.5,open' % x)
                bad.append(f"{number}: a quoted field has no closing quote")
                continue
            remark = (b'"row %d, re-read"' % i if i % 3 == 0 else
                      b"r\xe9p %d" % i if i % 3 == 1 else b"row %d" % i)
            lines.append(b"0,0,1200,0,%d,%d.5,%d,%d.5,0.004,1.5,%s" % (x, i % 7, x + 20, i % 7,
                                                                     remark))
        path = os.path.join(self.folder.name, "long.csv")
        with open(path, "wb") as out:
            out.write(b"\n".join(lines) + b"\n")
        self.assertGreater(os.path.getsize(path), 250_000)
        said = {}
        for threads in ("1", "2", "7"):
            for form in ("csv", "json"):
                result = run("--readings", path, "--skip-bad-rows", "--threads", threads,
                             "--format", form)
                said[threads, form] = result
            stderr = result.stderr.decode()
            for line, words in zip(stderr.splitlines(), bad[:20]):
                self.assertIn(f"{path}:{words}", line)
            self.assertIn(f"and {len(bad) - 20} more bad rows", stderr)
            self.assertIn(f"{len(bad)} bad rows skipped", stderr)
        for form in ("csv", "json"):
            for threads in ("2", "7"):
                self.assertEqual(said["1", form].stdout, said[threads, form].stdout)
        got = rows(said["2", "csv"])
        good = [i for i in range(6000) if i % 250 not in (7, 131)]
        self.assertEqual(len(got), len(good))
        for row, i in zip(got, good):
            x = 100 + i % 500
            self.assertEqual((row["xm"], row["y"]), (str(x), f"{i % 7}.5"))
            self.assertEqual(row["remark"], f"row {i}, re-read" if i % 3 == 0 else
                             f"r\u00e9p {i}" if i % 3 == 1 else f"row {i}")
        self.assertEqual(json.loads(said["2", "json"].stdout)["rows"][-1]["remark"], "row 5999")


class Chargeability(unittest.TestCase):
    # The chargeability of both kinds of readings by any of its names: a
    # number in every format (a decimal comma too), a mark of none kept as
    # one, anything else a bad row; and a quantity of the map and the
    # profiles, in mV/V, by its role's name or its column's.
    def test_read_checked_and_drawn_by_any_of_its_names(self):
        placed = ("xa;ya;xb;yb;xm;ym;xn;yn;voltage;current;{name}\n"
                  "0;0;1200;0;590;0;610;0;0,012;1,5;{first}\n"
                  "0;0;1200;0;610;0;630;0;0,011;1,5;NA\n"
                  "0;0;1200;0;630;0;650;0;0,011;1,5;{last}\n")
        by_station = ("station;line;voltage;current;{name}\n40;0;0,012;1,5;{first}\n"
                      "42;0;0,011;1,5;NA\n44;0;0,011;1,5;{last}\n")
        with tempfile.TemporaryDirectory() as folder:
            path, picture = os.path.join(folder, "r.csv"), os.path.join(folder, "m.svg")
            for kind, text in (("placed", placed), ("by station", by_station)):
                for name in ("M (mV/V)", "Charg. (mV/V)", "ip", "chargeability"):
                    with self.subTest(kind=kind, name=name):
                        with open(path, "w") as f:
                            f.write(text.format(name=name, first="4,1", last="12"))
                        doc = json.loads(run("--readings", path, "--format", "json",
                                             "--quiet").stdout)
                        self.assertEqual([r[name] for r in doc["rows"]], [4.1, "NA", 12])
                        for quantity in ("chargeability", name):
                            run("--readings", path, "--map", picture, "--plot", picture + "p",
                                "--map-quantity", quantity, "--quiet", "-o", os.devnull)
                            with open(picture, encoding="utf-8") as f:
                                self.assertIn("chargeability (mV/V)" if quantity != name
                                              else name, f.read())
                        with open(path, "w") as f:
                            f.write(text.format(name=name, first="4,1", last="abc"))
                        said = run("--readings", path, status=2).stderr.decode()
                        self.assertIn(":4:", said)
                        self.assertIn("chargeability 'abc' is not a number", said)

    def test_stacking_deviations_above_their_limits_are_said(self):
        export = os.path.join(FIXTURES, "instrument-export.csv")
        with open(export, encoding="latin-1") as f:
            table = list(csv.DictReader(f))
        for rho, m in ((1.0, 0.3), (0.5, 0.1), (5.0, 1.0)):
            with self.subTest(rho=rho, m=m):
                said = run("--readings", export, "-o", os.devnull, "--max-dev-rho", str(rho),
                           "--max-dev-m", str(m)).stderr.decode()
                for column, limit, words in (("Dev. Rho (%)", rho, "of rho_a above"),
                                             ("Dev. M", m, "of their chargeability above")):
                    count = sum(float(r[column]) > limit for r in table)
                    if count:
                        self.assertIn(f"{count} readings have a stacking deviation {words} "
                                      f"{limit:g} ", said)
                    else:
                        self.assertNotIn(words, said)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.csv")
            with open(path, "w") as f:
                f.write("station,line,voltage,current,Dev. Rho (%),Dev. M\n"
                        "40,0,0.012,1.5,7.5,0.2\n42,0,0.011,1.5,1,NA\n44,0,0.01,1.5,,2.5\n")
            said = run("--readings", path, "-o", os.devnull).stderr.decode()
            self.assertIn("1 reading has a stacking deviation of rho_a above 5 % (--max-dev-rho)"
                          ": a noisy reading, to be read again or weighted down: station 40 "
                          "line 0 (file line 2)", said)
            self.assertIn("above 1 mV/V (--max-dev-m): a noisy decay: station 44 line 0", said)

    def test_the_chargeability_of_repeated_readings_in_the_report(self):
        with tempfile.TemporaryDirectory() as folder:
            path, report = os.path.join(folder, "r.csv"), os.path.join(folder, "r.html")
            with open(path, "w") as f:
                f.write("station,line,voltage,current,chargeability\n40,0,0.012,1.5,4.0\n"
                        "42,0,0.011,1.5,5.0\n40,0,0.0121,1.5,4.5\n42,0,0.0112,1.5,7.0\n"
                        "40,0,0.0119,1.5,3.0\n")
            run("--readings", path, "--report", report, "--quiet", "-o", os.devnull)
            with open(report, encoding="utf-8") as f:
                text = f.read()
            # Against the first of each place: 0.5, 2 and 1 mV/V.
            self.assertIn("Their chargeability: 3 repeated readings, each against the first of "
                          "its station and line. Median difference 1 mV/V, largest 2 mV/V "
                          "(station 42, line 0, file lines 3 and 5: 5 and 7 mV/V).", text)

    def test_the_decay_of_every_reading_from_its_windows(self):
        export = os.path.join(FIXTURES, "instrument-export.csv")
        result = run("--readings", export)
        got = rows(result)
        with open(export, encoding="latin-1") as f:
            table = list(csv.DictReader(f))
        self.assertEqual(len(got), len(table))
        flags = {}
        for row, source in zip(got, table):
            m = [float(source[f"M{i} (mV/V)"]) for i in range(1, 21)]
            w = [float(source[f"TM{i} (ms)"]) for i in range(1, 21)]
            mean = sum(a * b for a, b in zip(m, w)) / sum(w)
            self.assertAlmostEqual(float(row["m_windows"]), mean, delta=1e-9 * mean)
            # The exponent of the power law through the windows' centres.
            t = [float(source["Mdly (mV/V)"]) + sum(w[:i]) + w[i] / 2 for i in range(20)]
            lt, lm = [math.log10(x) for x in t], [math.log10(x) for x in m]
            mt, mm = sum(lt) / 20, sum(lm) / 20
            b = -sum((x - mt) * (y - mm) for x, y in zip(lt, lm)) / sum((x - mt) ** 2 for x in lt)
            self.assertAlmostEqual(float(row["decay_b"]), b, delta=1e-9)
            flags[row["decay_flag"]] = flags.get(row["decay_flag"], 0) + 1
        # The fixture's windows are not the mean its M says: every reading
        # is flagged so, and the count said.
        self.assertEqual(flags, {"m_differs": len(got)})
        self.assertTrue(any(w.startswith(f"{len(got)} readings have IP decays their windows "
                                         "judge doubtful") for w in warnings(result)))
        # A file without windows has no decay columns.
        plain = rows(run("--readings", os.path.join(FIXTURES, "gradient-coordinates.csv")))
        self.assertNotIn("decay_flag", plain[0])

    def test_each_decay_against_its_setups_master_decay(self):
        # Setup A's decays follow one power law, B's a steeper one; A's last
        # reading is of B's shape: off A's master, though B's readings are not.
        head = ("setup,xa,ya,xb,yb,xm,ym,xn,yn,v,i,Mdly," + ",".join(f"M{i}" for i in range(1, 7))
                + "," + ",".join(f"TM{i}" for i in range(1, 7)))
        lines = [head]
        for n in range(14):
            setup = "A" if n < 7 else "B"
            b = 0.6 if n < 6 else 3.0
            w = [(40 + 10 * n) * 140 ** b * (140 + 40 * i) ** -b for i in range(6)]
            x = 400 + 20 * n
            lines.append(f"{setup},0,0,1200,0,{x},0,{x + 20},0,0.004,1.5,120," +
                         ",".join(repr(v) for v in w) + ",40,40,40,40,40,40")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.csv")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            got = rows(run("--readings", path, "--master-decay", "--quiet"))
            self.assertEqual([r["decay_flag"] for r in got], [""] * 6 + ["off_master"] + [""] * 7)
            self.assertLess(max(float(r["decay_deviation"]) for r in got[:6] + got[7:]), 0.01)
            self.assertEqual(list(got[0]).index("decay_deviation"),
                             list(got[0]).index("decay_flag") - 1)
            # Read in many parts on many threads, the same bytes as on one.
            with open(path, "w") as f:
                f.write("\n".join([head] + lines[1:] * 1000) + "\n")
            one = run("--readings", path, "--master-decay", "--quiet", "--threads", "1")
            self.assertEqual(run("--readings", path, "--master-decay", "--quiet", "--threads",
                                 "5").stdout, one.stdout)
            self.assertEqual(rows(one)[6]["decay_flag"], "off_master")

    def test_repeated_readings_of_the_same_electrodes(self):
        # Twelve quadrupoles read twice, 2 % and 0.4 mV/V apart: the report
        # pairs them, and udf takes the error of every datum from them.
        lines = ["xa,ya,xb,yb,xm,ym,xn,yn,v,i,chargeability"]
        for n in range(12):
            x = 400 + 20 * n
            for v, m in (("0.0099", "3.0"), ("0.0101", "3.4")):
                lines.append(f"0,0,1200,0,{x},0,{x + 20},0,{v},1.5,{m}")
        with tempfile.TemporaryDirectory() as folder:
            path, report = os.path.join(folder, "r.csv"), os.path.join(folder, "r.html")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            run("--readings", path, "--report", report, "--quiet", "-o", os.devnull)
            with open(report, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("12 repeated readings (the same four electrodes read again), each "
                          "against the first reading of them", text)
            self.assertIn("Median 2 %", text)
            self.assertIn("Their chargeability: 12 repeated readings. Median difference 0.4 mV/V",
                          text)
            said = run("--readings", path, "--format", "udf", "-o",
                       os.path.join(folder, "r.udf")).stderr.decode()
            self.assertIn("udf: 24 data without an error of their own take a resistance error "
                          "of 2.097 %, from the spread of 12 repeated readings", said)
            self.assertIn("a chargeability error of 0.4193 mV/V, from the spread of 12", said)

    def test_normalised_chargeability_and_metal_factor(self):
        export = os.path.join(FIXTURES, "instrument-export.csv")
        for row in rows(run("--readings", export, "--quiet")):
            normalised = float(row["M (mV/V)"]) / float(row["rhoa"])
            self.assertEqual(float(row["m_normalised"]), normalised)
            self.assertEqual(float(row["metal_factor"]), 1000.0 * normalised)
            # The instrument's own, from its own rho_a.
            self.assertAlmostEqual(float(row["metal_factor"]), float(row["Metal factor"]),
                                   delta=0.2)
        with tempfile.TemporaryDirectory() as folder:
            picture = os.path.join(folder, "m.svg")
            for quantity, label in (("m_normalised", "(mS/m)"), ("metal_factor", "1000 M/")):
                run("--readings", export, "--quiet", "-o", os.devnull, "--map", picture,
                    "--map-quantity", quantity)
                with open(picture, encoding="utf-8") as f:
                    self.assertIn(label, f.read())
        plain = rows(run("--readings", os.path.join(FIXTURES, "gradient-coordinates.csv")))
        self.assertEqual(float(plain[0]["m_normalised"]),
                         float(plain[0]["chargeability"]) / float(plain[0]["rhoa"]))

    def test_a_chargeability_in_ms_is_kept_in_ms(self):
        with tempfile.TemporaryDirectory() as folder:
            path, picture = os.path.join(folder, "r.csv"), os.path.join(folder, "m.svg")
            with open(path, "w") as f:
                f.write("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current,Mx (ms)\n"
                        "0,0,1200,0,590,0,610,0,0.012,1.5,4.5\n"
                        "0,0,1200,0,610,0,630,0,0.011,1.5,6\n")
            result = run("--readings", path, "--map", picture, "--map-quantity", "chargeability",
                         "--quiet")
            got = rows(result)
            self.assertEqual([r["Mx (ms)"] for r in got], ["4.5", "6"])
            # Nothing derived as if it were mV/V.
            self.assertNotIn("m_normalised", got[0])
            with open(picture, encoding="utf-8") as f:
                text = f.read()
            self.assertIn("chargeability (ms)", text)
            self.assertNotIn("mV/V", text)

    def test_the_report_has_quality_control_and_the_chargeability(self):
        export = os.path.join(FIXTURES, "instrument-export.csv")
        with tempfile.TemporaryDirectory() as folder:
            report = os.path.join(folder, "r.html")
            run("--readings", export, "--report", report, "--quiet", "-o", os.devnull)
            with open(report, encoding="utf-8") as f:
                text = f.read()
        for heading in ("Quality control", "Chargeability"):
            self.assertIn(f"<h2>{heading}</h2>", text)
        for what, count in (("all", 189), ("with a decay flagged (decay_flag)", 189),
                            ("with a negative chargeability", 0)):
            self.assertRegex(text, rf"<td>{re.escape(what)}</td>\s*<td>{count}</td>")
        self.assertIn("chargeability (mV/V)", text)
        # The master decay, and the first flagged decays over it.
        self.assertIn("<h2>IP decays</h2>", text)
        self.assertIn("the median of 189 readings (the master decay), and the first 5 of 189 "
                      "flagged decays", text)
        self.assertIn("master decay, median of 189 readings", text)
        self.assertEqual(text.count(": m_differs</text>"), 5)
        # The normalised chargeability mapped: M / rho_a of the export's
        # readings, 6 to 33 mV/V over 150 to 70 ohm-m.
        section = text.split("<h2>Normalised chargeability</h2>")[1].split("<h2>")[0]
        self.assertIn("normalised chargeability M/\u03c1a (mS/m)", section)
        bar = [float(t.replace("\u2212", "-")) for t in
               re.findall(r'<text x="[\d.]+" y="[\d.]+" font-size="11">([\d.\u2212]+)</text>',
                          section.split('class="colour-bar"')[1].split("</g>")[0])]
        self.assertTrue(bar and 0.03 <= min(bar) and max(bar) <= 0.5, bar)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
