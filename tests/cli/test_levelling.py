"""rhofac apparent --level: readings at surveyed positions of several
setups of one block, each setup's rho_a and chargeability brought to the
reference setup's level on the readings two setups share. The files are
made here, from a ground and setups whose errors are known.

Usage: test_levelling.py RHOFAC_EXECUTABLE"""
import csv
import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None


def run(*args, status=0, stdin=None):
    result = subprocess.run([TOOL, "apparent", *args], capture_output=True, input=stdin)
    if result.returncode != status:
        raise AssertionError(f"rhofac apparent {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def rows(result):
    return list(csv.DictReader(io.StringIO(result.stdout.decode())))


def factor(a, b, m, n):
    g = lambda p, q: 1.0 / math.dist(p, q)  # noqa: E731
    return 2 * math.pi / (g(a, m) - g(b, m) - g(a, n) + g(b, n))


def ground(x, y):
    return 120.0 * (1.4 + math.sin(x / 90.0) * math.cos(y / 130.0))


def chargeability(x, y):
    return 9.0 + 3.0 * math.sin((x - y) / 150.0)


# (id, A's x, stretch read along the lines, rho_a error factor, chargeability
# error): AB 1200 m on y = 0, readings every 20 m on nine lines 50 m apart.
SETUPS = [("S1", 0.0, (400, 900), 1.0, 0.0),
          ("S2", 800.0, (800, 1500), 1.12, 1.5),
          ("S3", 1400.0, (1400, 2100), 0.9, -2.0)]


def survey_file(path, setups=SETUPS, bad_every=0, header=None):
    """Writes the readings of the setups; every bad_every-th reading of S2
    off by a factor of 2.5 (a bad contact). Returns the readings' count."""
    count = 0
    with open(path, "w", newline="") as out:
        w = csv.writer(out, lineterminator="\n")
        w.writerow(header or ["setup", "xa", "ya", "xb", "yb", "xm", "ym", "xn", "yn",
                              "voltage", "current", "chargeability"])
        for number, (name, ax, (start, end), error, shift) in enumerate(setups):
            a, b = (ax, 0.0), (ax + 1200.0, 0.0)
            for x in range(start, end + 1, 20):
                for y in range(-200, 201, 50):
                    count += 1
                    # Centimetres of GPS scatter, a percent of noise.
                    jitter = 0.02 * math.sin(count * 12.9898)
                    noise = 1.0 + 0.006 * math.sin(count * 78.233 + number)
                    m, n = (x - 10 + jitter, y + jitter), (x + 10 - jitter, y)
                    wrong = 2.5 if bad_every and name == "S2" and count % bad_every == 0 else 1.0
                    rho = ground(x, y) * error * noise * wrong
                    current = 1.5
                    voltage = rho * current / factor(a, b, m, n)
                    w.writerow([name, a[0], a[1], b[0], b[1], m[0], m[1], n[0], n[1],
                                repr(voltage), current,
                                round(chargeability(x, y) + shift + 0.05 * (noise - 1) * 100, 3)])
    return count


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)


class Levels(Scratch):
    def check_levels(self, got, reference, tolerance):
        by_setup = {}
        for row in got:
            by_setup.setdefault(row["setup"], row)
            # Each row's levelled values follow from its own and its
            # setup's correction, in double.
            self.assertEqual(float(row["rhoa_levelled"]),
                             float(row["rhoa"]) * float(row["level_factor"]))
            self.assertEqual(float(row["chargeability_levelled"]),
                             float(row["chargeability"]) + float(row["level_offset"]))
        self.assertEqual(by_setup[reference]["level_factor"], "1")
        self.assertEqual(by_setup[reference]["level_offset"], "0")
        _, _, _, error_of, shift_of = next(s for s in SETUPS if s[0] == reference)
        for name, _, _, error, shift in SETUPS:
            self.assertAlmostEqual(float(by_setup[name]["level_factor"]) * error / error_of, 1.0,
                                   delta=tolerance, msg=name)
            self.assertAlmostEqual(float(by_setup[name]["level_offset"]), shift_of - shift,
                                   delta=10 * tolerance, msg=name)

    def test_every_setup_levelled_on_the_reference_and_said(self):
        readings = self.path("block.csv")
        count = survey_file(readings)
        result = run("--readings", readings, "--level")
        got = rows(result)
        self.assertEqual(len(got), count)
        self.assertEqual(list(got[0])[list(got[0]).index("rhoa") + 1:][:4],
                         ["rhoa_levelled", "level_factor", "chargeability_levelled",
                          "level_offset"])
        self.check_levels(got, "S2", 2e-3)
        said = result.stderr.decode()
        # S2 and S3 read as many as each other and more than S1: the first
        # of them is the reference unless one is named.
        self.assertIn("rhofac: setup S2: the reference, left as it is", said)
        self.assertIn("rhofac: setups S1 and S2: 54 overlap pairs; rho_a of S1 over S2 0.89", said)
        named = run("--readings", readings, "--level", "--reference-setup", "S1")
        self.check_levels(rows(named), "S1", 2e-3)
        self.assertIn("rhofac: setup S1: the reference", named.stderr.decode())
        self.assertRegex(named.stderr.decode(), r"setup S3: rho_a x 1\.11\d*, chargeability "
                                                r"\+(1\.99|2\.00)\d*, 54 overlap pairs")
        # The same rows on one thread, and in json.
        self.assertEqual(run("--readings", readings, "--level", "--reference-setup", "S1",
                             "--threads", "1").stdout, named.stdout)
        as_json = json.loads(run("--readings", readings, "--level", "--reference-setup", "S1",
                                 "--format", "json").stdout)
        self.assertEqual(as_json["rows"][0]["level_factor"], 1)
        self.assertEqual(as_json["columns"][18:22], ["rhoa_levelled", "level_factor",
                                                     "chargeability_levelled", "level_offset"])

    def test_a_bad_contact_does_not_move_the_levels(self):
        readings = self.path("block.csv")
        survey_file(readings, bad_every=6)
        got = rows(run("--readings", readings, "--level", "--reference-setup", "S1",
                       "--quiet"))
        for row in got:
            if row["setup"] == "S3":
                self.assertAlmostEqual(float(row["level_factor"]) * 0.9, 1.0, delta=3e-3)
                break

    def test_a_setup_out_of_reach_is_left_as_it_is(self):
        readings = self.path("apart.csv")
        survey_file(readings, SETUPS + [("far", 6000.0, (6400, 6600), 3.0, 0.0)])
        result = run("--readings", readings, "--level", "--reference-setup", "S1")
        self.assertIn("setup far: no reading overlaps another setup's; left as it is",
                      result.stderr.decode())
        far = [row for row in rows(result) if row["setup"] == "far"]
        self.assertTrue(far)
        for row in far:
            self.assertEqual((row["level_factor"], row["rhoa_levelled"]), ("1", row["rhoa"]))
        self.assertNotIn("setup", run("--readings", readings, "--level", "--quiet").stderr.decode())


class Pictures(Scratch):
    def test_every_setups_electrodes_drawn_and_the_levelled_values_mapped(self):
        import xml.etree.ElementTree as ET
        readings, svg_map, svg_plot, report = (self.path(n) for n in
                                               ("block.csv", "map.svg", "plot.svg", "r.html"))
        survey_file(readings)
        run("--readings", readings, "--level", "--map-quantity", "rhoa_levelled", "--map",
            svg_map, "--plot", svg_plot, "--report", report, "--quiet", "-o", self.path("o.csv"))
        ns = "{http://www.w3.org/2000/svg}"
        for picture in (svg_map, svg_plot):
            root = ET.parse(picture).getroot()
            group = next(g for g in root.iter(ns + "g") if g.get("class") == "electrodes")
            names = sorted("".join(t.itertext()) for t in group.iter(ns + "text"))
            self.assertEqual(names, ["A S1", "A S2", "A S3", "B S1", "B S2", "B S3"], picture)
            width = float(root.get("width"))
            for circle in group.iter(ns + "circle"):
                self.assertLess(float(circle.get("cx")), width)
        root = ET.parse(svg_map).getroot()
        areas = [p for p in root.iter(ns + "polygon") if p.get("class") == "useful-area"]
        self.assertEqual(len(areas), 3)
        self.assertIn("levelled apparent resistivity", ET.tostring(root, encoding="unicode"))
        with open(report, encoding="utf-8") as f:
            html = f.read()
        for part in ("<h2>Setups and levelling</h2>", "<h3>Setups</h3>", "<h3>Overlaps</h3>",
                     "<td>S3</td><td>1400, 0</td><td>2600, 0</td><td>324</td><td>54</td>"):
            self.assertTrue(part in html, part)


class Refused(Scratch):
    def test_what_cannot_be_levelled_is_said(self):
        readings = self.path("block.csv")
        survey_file(readings)
        plain = self.path("plain.csv")
        survey_file(plain, header=["id", "xa", "ya", "xb", "yb", "xm", "ym", "xn", "yn",
                                   "voltage", "current", "chargeability"])
        by_station = self.path("stations.csv")
        with open(by_station, "w") as out:
            out.write("station,line,voltage,current,setup\n10,0,0.01,1,S1\n")
        with open(readings, "rb") as file:
            piped = run("--readings", "-", "--level", status=2, stdin=file.read())
        self.assertIn("give them as a file, not standard input", piped.stderr.decode())
        for args, message in [
                (["--readings", plain, "--level"], "no 'setup' column says which setup"),
                (["--readings", readings, "--level", "--format", "udf"],
                 "udf takes the readings as measured"),
                (["--readings", readings, "--level", "--reference-setup", "S9"],
                 "--reference-setup S9: no reading of " + readings +
                 " is of that setup; its setups are S1, S2, S3"),
                (["--readings", readings, "--reference-setup", "S1"],
                 "--reference-setup is the reference of --level"),
                (["--readings", by_station, "--level", "--ab", "1200", "--mn", "20", "--first",
                  "0", "--last", "20", "--step", "20", "--a-station", "0", "--unit", "1"],
                 "--level takes readings at surveyed positions")]:
            result = run(*args, status=2)
            self.assertIn(message, result.stderr.decode(), args)
            self.assertEqual(result.stdout, b"", args)
        # Another name for the setup column.
        got = rows(run("--readings", plain, "--level", "--column", "setup=id", "--quiet"))
        self.assertEqual({row["level_factor"] != "1" for row in got}, {True, False})


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
