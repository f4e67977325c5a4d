"""rhofac plan --survey and rhofac apparent --survey of a block of several
setups: the crew's grid and names, each setup's K from its own table, the
setups' readings merged and levelled. The block and its faults are made by
survey_block.py.

Usage: test_setups.py RHOFAC_EXECUTABLE"""
import csv
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

import pictures_checked  # noqa: F401  (checks every picture a run makes)
import survey_block

TOOL = None


def run(*args, status=0):
    result = subprocess.run([TOOL, *args], capture_output=True)
    if result.returncode != status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def rows(result):
    return list(csv.DictReader(io.StringIO(result.stdout.decode())))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)


class Plan(Scratch):
    def test_every_setup_planned_in_the_crews_names_with_its_own_table(self):
        survey = self.path("block.toml")
        with open(survey, "w") as f:
            f.write(survey_block.survey_text(survey_block.three_setups()))
        result = run("plan", "--survey", survey)
        got = rows(result)
        self.assertEqual(len(got), 5 * (33 + 37 + 37))
        # Setup S1 as a layout of its own: A at 8600, stations 9100 to 9900,
        # lines on both sides of 10000N; its K is the table's, bit for bit.
        alone = rows(run("plan", "--quiet", "--current", "2", "--rho", "100", "--ab", "1800",
                         "--mn", "25", "--first", "9100", "--last", "9900", "--step", "25",
                         "--unit", "1", "--a-station", "8600", "--lines", "2",
                         "--line-spacing", "100", "--side", "both"))
        table = {(r["station"], r["line"]): r["k"] for r in alone}
        s1 = [r for r in got if r["setup"] == "S1"]
        self.assertEqual(len(s1), len(table))
        for r in s1:
            line = (int(r["line"][:-1]) - 10000) // 100
            self.assertEqual(r["k"], table[r["station"][:-1], str(line)], r)
            self.assertEqual((r["x"], r["y"]), (r["station"][:-1], r["line"][:-1]))
            self.assertEqual(float(r["easting"]), 500000 + int(r["x"]))
        said = result.stderr.decode()
        self.assertIn("plan: setup S1: 165 readings on 5 lines, 125 inside its useful area", said)
        self.assertIn("coverage: 375 of 485 stations and lines inside a setup's useful area, "
                      "0 inside two or more", said)
        self.assertIn("coverage: 110 inside none: 9100E 9800N, 9125E 9800N", said)

    def test_the_ip_voltage_of_every_setup_is_planned(self):
        survey = self.path("block.toml")
        with open(survey, "w") as f:
            f.write(survey_block.survey_text(survey_block.three_setups()))
        result = run("plan", "--survey", survey, "--chargeability", "10", "--min-voltage",
                     "0.00002")
        got = rows(result)
        unread = {"S1": 0, "S2": 0, "S3": 0}
        for r in got:
            dv, ip = float(r["dv"]), float(r["dv_ip"])
            # m dV, m in mV/V, and read where it is above the receiver's limit.
            self.assertAlmostEqual(ip, dv * 10 / 1000, delta=1e-12 * abs(dv))
            self.assertEqual(r["ip_readable"], "true" if abs(ip) >= 0.00002 else "false", r)
            unread[r["setup"]] += r["ip_readable"] == "false"
        self.assertGreater(unread["S1"], 0)
        for setup, count in unread.items():
            self.assertIn(f"plan: setup {setup}: ", result.stderr.decode())
            self.assertIn(f", {count} whose IP voltage (at 10 mV/V) is below it",
                          result.stderr.decode())
        # Without a chargeability the plan has no IP columns.
        self.assertNotIn("dv_ip", rows(run("plan", "--survey", survey, "--quiet"))[0])

    def test_a_dipole_on_a_current_electrode_is_said(self):
        setups = survey_block.three_setups()
        setups[0].stations = (8550, 9900)  # 8600E: A itself
        survey = self.path("block.toml")
        with open(survey, "w") as f:
            f.write(survey_block.survey_text(setups))
        said = run("plan", "--survey", survey, "-o", self.path("plan.csv")).stderr.decode()
        self.assertIn("warning: setup S1: the dipole touches or straddles A or B at 8600E "
                      "10000N (A); readings there are dominated by the current electrode", said)

    def test_setups_whose_useful_areas_overlap_are_counted(self):
        setups = survey_block.three_setups()
        setups[1].a, setups[1].b = 9200, 11000  # useful 9800E to 10400E: 9800E shared
        survey = self.path("block.toml")
        with open(survey, "w") as f:
            f.write(survey_block.survey_text(setups))
        plot = self.path("cover.svg")
        said = run("plan", "--survey", survey, "-o", self.path("plan.csv"), "--plot",
                   plot).stderr.decode()
        self.assertIn("5 inside two or more (S1 and S2: 5)", said)
        # The profiles count the setups along each line, named as the crew names it.
        ns = "{http://www.w3.org/2000/svg}"
        root = ET.parse(plot).getroot()
        texts = {"".join(t.itertext()) for t in root.iter(ns + "text")}
        self.assertIn("line 10000N", texts)
        self.assertIn("A S2", texts)


class Readings(Scratch):
    def block(self, factor=1.0, offset=0.0, setups=3):
        return survey_block.write_block(TOOL, self.folder.name,
                                        survey_block.three_setups(factor, offset)[:setups])

    def test_the_same_bytes_on_any_number_of_threads(self):
        # Files of several batches each, so that a thread's batches change
        # file; in every format, levelled too, the findings said alike. A
        # setup id that CSV must quote.
        setups = survey_block.three_setups()
        setups[1].id = "S2, east"
        survey, truth = survey_block.write_block(TOOL, self.folder.name, setups, repeats=12)
        got = rows(run("apparent", "--survey", survey, "--quiet"))
        self.assertEqual(len(got), 12 * len(truth))
        self.assertEqual({(r["setup"], r["station"], r["line"]) for r in got}, set(truth))
        for form in ("csv", "xyz", "udf", "json"):
            level = ("--level",) if form in ("csv", "json") else ()
            said = {threads: run("apparent", "--survey", survey, "--format", form, *level,
                                 "--verbose", "--threads", threads)
                    for threads in ("1", "3", "16")}
            self.assertGreater(len(said["1"].stdout), 200_000)
            for threads in ("3", "16"):
                self.assertEqual((said[threads].stdout, said[threads].stderr),
                                 (said["1"].stdout, said["1"].stderr), (form, threads))

    def test_chargeabilities_in_ms_and_mv_per_v_are_never_mixed(self):
        survey, _ = self.block(setups=2)
        second = os.path.join(self.folder.name, "s2.csv")
        with open(second) as f:
            text = f.read()
        with open(second, "w") as f:
            f.write(text.replace("chargeability", "chargeability (ms)", 1))
        said = run("apparent", "--survey", survey, status=2).stderr.decode()
        self.assertRegex(said, r"s1\.csv: its chargeability is in mV/V, that of \S*s2\.csv in "
                               r"ms; the two are never mixed")

    def test_decays_deviations_and_derived_figures_of_a_block(self):
        # S1's file gets six IP windows of a power law m = c t^-0.6 (M their
        # mean), its third reading's fourth window doubled, and a stacking
        # deviation over the limit on its second; S2's has no windows.
        survey, truth = self.block(setups=2)
        first = os.path.join(self.folder.name, "s1.csv")
        with open(first) as f:
            table = list(csv.reader(f))
        head = table[0] + ["Mdly (ms)", "Dev. Rho (%)"] + [f"M{i}" for i in range(1, 7)] + \
            [f"TM{i}" for i in range(1, 7)]
        with open(first, "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(head)
            for n, row in enumerate(table[1:]):
                m = float(row[4])
                shape = [(140 + 40 * i) ** -0.6 for i in range(6)]
                c = m / (sum(shape) / 6)
                windows = [c * v * (2 if n == 2 and i == 3 else 1) for i, v in enumerate(shape)]
                row[4] = repr(sum(windows) / 6)
                w.writerow(row + ["120", "7.5" if n == 1 else "0.5"] +
                           [repr(v) for v in windows] + ["40"] * 6)
        result = run("apparent", "--survey", survey)
        got = rows(result)
        self.assertEqual(list(got[0])[10:17], ["rhoa", "m_normalised", "metal_factor",
                                               "m_windows", "decay_b", "decay_rms",
                                               "decay_flag"])
        by_setup = {s: [r for r in got if r["setup"] == s] for s in ("S1", "S2")}
        for r in got:
            normalised = float(r["chargeability"]) / float(r["rhoa"])
            self.assertAlmostEqual(float(r["m_normalised"]) / normalised, 1.0, delta=1e-12)
            self.assertAlmostEqual(float(r["metal_factor"]) / normalised, 1000.0, delta=1e-9)
        self.assertEqual([r["decay_flag"] for r in by_setup["S1"][:4]], ["", "", "jump", ""])
        for r in by_setup["S1"][:2]:
            self.assertAlmostEqual(float(r["decay_b"]), 0.6, delta=0.012)
            self.assertAlmostEqual(float(r["m_windows"]), float(r["chargeability"]), delta=1e-9)
        self.assertEqual({(r["m_windows"], r["decay_flag"]) for r in by_setup["S2"]}, {("", "")})
        said = result.stderr.decode()
        self.assertIn("1 reading has an IP decay its windows judge doubtful", said)
        self.assertRegex(said, r"setup S1 \S+ \S+ \(\S*s1\.csv line 4\) \(jump\)")
        self.assertRegex(said, r"1 reading has a stacking deviation of rho_a above 5 %.*"
                               r"s1\.csv line 3")
        # The same bytes on more threads; the figures mapped; the report's decays.
        self.assertEqual(run("apparent", "--survey", survey, "--threads", "3").stdout,
                         result.stdout)
        page = self.path("r.html")
        run("apparent", "--survey", survey, "--quiet", "-o", os.devnull, "--map-quantity",
            "m_normalised", "--map", self.path("m.svg"), "--report", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertIn(f"the median of {len(by_setup['S1'])} readings (the master decay)", html)
        # Against S1's master decay: its decays of one shape near it, the
        # jump kept as flagged; S2's not judged.
        judged = rows(run("apparent", "--survey", survey, "--master-decay", "--quiet"))
        self.assertEqual(list(judged[0])[14:18], ["decay_b", "decay_rms", "decay_deviation",
                                                  "decay_flag"])
        s1 = [r for r in judged if r["setup"] == "S1"]
        self.assertLess(max(float(r["decay_deviation"]) for r in s1 if not r["decay_flag"]),
                        0.01)
        self.assertEqual([r["decay_flag"] for r in s1].count("jump"), 1)
        self.assertEqual({r["decay_deviation"] for r in judged if r["setup"] == "S2"}, {""})

    def test_repeated_readings_of_a_block_give_its_errors(self):
        # Every station and line of two setups read twice: paired in the
        # report, and the exchange files' errors taken from their spread.
        setups = survey_block.three_setups()[:2]
        survey, truth = survey_block.write_block(TOOL, self.folder.name, setups, repeats=2)
        page = self.path("r.html")
        said = run("apparent", "--survey", survey, "--format", "udf", "-o", self.path("b.udf"),
                   "--report", page).stderr.decode()
        pairs = len(truth)
        self.assertIn(f"udf: {2 * pairs:,} data without an error of their own take a resistance "
                      f"error of ", said)
        self.assertIn(f"from the spread of {pairs:,} repeated readings' \u03c1a", said)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        self.assertIn(f"{pairs:,} repeated readings (a setup&#39;s station and line read again)",
                      html)
        self.assertRegex(html, r"largest [0-9.]+ % \(setup S[12] \d+E \d+N, \S*s[12]\.csv, file "
                               r"lines \d+ and \d+")
        with open(self.path("b.udf")) as f:
            text = f.read().splitlines()
        at = next(i for i, l in enumerate(text) if l.startswith("# a b m n"))
        errors = {line.split()[-2] for line in text[at + 1:-1]}
        self.assertEqual(len(errors), 1)
        self.assertLess(float(errors.pop()), 0.03)  # the noise is 0.4 % at most

    def test_each_reading_has_its_setups_k_and_the_grounds_rho_a(self):
        survey, truth = self.block()
        plan = survey_block.plan_rows(TOOL, survey)
        both = run("apparent", "--survey", survey, "--quiet")
        self.assertEqual(run("apparent", "--survey", survey, "--quiet", "--threads", "1").stdout,
                         both.stdout)
        got = rows(both)
        self.assertEqual(len(got), len(truth))
        self.assertEqual(list(got[0])[:11], ["setup", "station", "line", "x", "y", "easting",
                                             "northing", "k", "voltage", "current", "rhoa"])
        for r in got:
            key = (r["setup"], r["station"], r["line"])
            self.assertEqual(r["k"], plan[key]["k"])
            self.assertAlmostEqual(float(r["rhoa"]) / truth[key][0], 1.0, delta=0.005)

    def test_levelling_finds_the_fault_put_on_one_setup(self):
        for setups, factor, offset in [(3, 1.0, 0.0), (3, 1.15, 2.0), (2, 1.15, 2.0)]:
            survey, truth = self.block(factor, offset, setups)
            result = run("apparent", "--survey", survey, "--level", "--reference-setup", "S1")
            got = rows(result)
            level = {r["setup"]: (float(r["level_factor"]), float(r["level_offset"]))
                     for r in got}
            self.assertEqual(level["S1"], (1.0, 0.0))
            self.assertEqual(len(level), setups)
            for setup in ("S2", "S3")[:setups - 1]:
                expected = 1 / factor if setup == "S2" else 1.0
                self.assertAlmostEqual(level[setup][0] / expected, 1.0, delta=0.01)
                self.assertAlmostEqual(level[setup][1], -offset if setup == "S2" else 0.0,
                                       delta=0.1)
            # The levelled block joins without a step: where two setups read
            # one station and line, their levelled rho_a agree.
            by_place = {}
            for r in got:
                by_place.setdefault((r["station"], r["line"]), []).append(r)
            shared = [v for v in by_place.values() if len(v) == 2]
            self.assertEqual(len(shared), 25 * (setups - 1))
            for a, b in shared:
                self.assertAlmostEqual(float(a["rhoa_levelled"]) / float(b["rhoa_levelled"]),
                                       1.0, delta=0.012)
            self.assertIn("setups S1 and S2: 25 overlap pairs", result.stderr.decode())
        # The survey file's own choice of the reference.
        with open(survey) as f:
            text = f.read()
        with open(survey, "w") as f:
            f.write(text.replace('id = "S1"', 'id = "S1"\nreference = true'))
        said = run("apparent", "--survey", survey, "--level", "-o", self.path("o.csv")).stderr
        self.assertIn(b"setup S1: the reference, left as it is", said)

    def test_what_a_setups_readings_show_is_said_by_name(self):
        survey, _ = self.block()
        with open(self.path("s2.csv"), "a") as f:
            f.write("10000E,10000N,-0.004,2,5\n10025E,10000N,NA,2,5\n")
        said = run("apparent", "--survey", survey, "-o", self.path("o.csv")).stderr.decode()
        self.assertRegex(said, r"warning: setup S2: 1 reading with a negative apparent "
                               r"resistivity \(reversed potential leads\?\): 10000E 10000N "
                               r"\(.*s2\.csv line 187\)")
        self.assertRegex(said, r"warning: setup S2: 1 reading not taken \(an empty or NA cell\), "
                               r"kept without rho_a: 10025E 10000N")
        self.assertNotIn("warning: setup S1", said)
        # Four more: the first three said, and how many more.
        with open(self.path("s2.csv"), "a") as f:
            for x in range(10050, 10150, 25):
                f.write(f"{x}E,10000N,-0.004,2,5\n")
        said = run("apparent", "--survey", survey, "-o", self.path("o.csv"), "--force").stderr
        self.assertIn(b"5 readings with a negative apparent resistivity", said)
        self.assertIn(b"and 2 more (--verbose lists them all)", said)
        said = run("apparent", "--survey", survey, "-o", self.path("o.csv"), "--force",
                   "--verbose").stderr
        self.assertIn(b"10125E 10000N", said)
        self.assertNotIn(b"more (--verbose", said)

    def test_udf_has_every_setups_own_current_electrodes(self):
        survey, truth = self.block()
        udf = self.path("block.udf")
        run("apparent", "--survey", survey, "--format", "udf", "-o", udf, "--quiet")
        with open(udf) as f:
            lines = [l for l in f.read().splitlines() if l.strip()]
        count = int(lines[0].split()[0])
        electrodes = [tuple(float(v) for v in l.split()[:2]) for l in lines[2:2 + count]]
        data_count = int(lines[2 + count].split()[0])
        data = [l.split() for l in lines[4 + count:4 + count + data_count]]
        self.assertEqual(len(data), len(truth))
        csv_rows = rows(run("apparent", "--survey", survey, "--quiet"))
        for datum, row in zip(data, csv_rows):
            a, b = (electrodes[int(datum[i]) - 1] for i in (0, 1))
            # x and y from the first setup's A (8600E 10000N).
            expected_a = {"S1": 8600, "S2": 9400, "S3": 10200}[row["setup"]] - 8600
            self.assertEqual((a, b), ((expected_a, 0.0), (expected_a + 1800, 0.0)), row)
            m, n = (electrodes[int(datum[i]) - 1] for i in (2, 3))
            self.assertEqual(m, (int(row["x"]) - 8600 - 12.5, int(row["y"]) - 10000))
            self.assertEqual(n[0] - m[0], 25.0)
            # The table's float K, whole.
            as_float = struct.unpack("<f", struct.pack("<f", float(row["k"])))[0]
            self.assertEqual(float(datum[4]), as_float)

    def test_protocol_has_each_setups_a_and_b_on_their_line(self):
        survey, truth = self.block()
        out = self.path("block.dat")
        run("apparent", "--survey", survey, "--format", "protocol", "-o", out, "--quiet")
        with open(self.path("block-electrodes.csv")) as f:
            electrodes = {r["label"]: (float(r["x"]), float(r["y"])) for r in csv.DictReader(f)}
        # Lines in order from 1, each numbered along x without gaps.
        by_line = {}
        for label, (x, _) in electrodes.items():
            line, number = map(int, label.split())
            by_line.setdefault(line, []).append((number, x))
        self.assertEqual(sorted(by_line), list(range(1, 6)))
        for numbers in by_line.values():
            self.assertEqual([n for n, _ in sorted(numbers)], list(range(1, len(numbers) + 1)))
            self.assertEqual(sorted(numbers), sorted(numbers, key=lambda p: p[1]))
        with open(out) as f:
            lines = f.read().splitlines()
        self.assertEqual(int(lines[0]), len(truth))
        csv_rows = rows(run("apparent", "--survey", survey, "--quiet"))
        for measurement, row in zip(lines[1:], csv_rows):
            f = measurement.split()
            a, b = electrodes[f"{f[1]} {f[2]}"], electrodes[f"{f[3]} {f[4]}"]
            expected_a = {"S1": 8600, "S2": 9400, "S3": 10200}[row["setup"]] - 8600
            self.assertEqual((a, b), ((expected_a, 0.0), (expected_a + 1800, 0.0)))
            self.assertEqual(float(f[9]), float(row["voltage"]) / float(row["current"]))
            # The second package's phase of a chargeability (mrad), and the
            # errors of R (ohms) and of the phase: the stated ones here.
            r = float(f[9])
            self.assertEqual(float(f[10]), -1.2 * float(row["chargeability"]))
            self.assertEqual([float(v) for v in f[11:]], [0.03 * abs(r), 1.2 * 1.0])

    def test_the_block_mapped_in_the_crews_names(self):
        survey, _ = self.block(1.15, 2.0)
        svg_map, svg_plot, report = self.path("m.svg"), self.path("p.svg"), self.path("r.html")
        run("apparent", "--survey", survey, "--level", "--quiet", "--map-quantity",
            "rhoa_levelled", "--map", svg_map, "--plot", svg_plot, "--report", report, "-o",
            self.path("o.csv"))
        ns = "{http://www.w3.org/2000/svg}"
        root = ET.parse(svg_map).getroot()
        texts = {"".join(t.itertext()) for t in root.iter(ns + "text")}
        for name in ("9800N", "10200N", "A S1", "B S3"):
            self.assertIn(name, texts)
        self.assertFalse(any(t.startswith("L-") for t in texts), texts)
        # North up: the northern line above the southern.
        labels = {"".join(t.itertext()): float(t.get("y")) for t in root.iter(ns + "text")
                  if "".join(t.itertext()) in ("9800N", "10200N")}
        self.assertLess(labels["10200N"], labels["9800N"])
        plot = {"".join(t.itertext()) for t in ET.parse(svg_plot).getroot().iter(ns + "text")}
        self.assertIn("line 10100N", plot)
        with open(report, encoding="utf-8") as f:
            html = f.read()
        for part in ("<h2>Setups and levelling</h2>", "<td>S3</td><td>10200E 10000N</td>",
                     "Where the setups overlap: setups reading each station and line"):
            self.assertIn(part, html)


class Refused(Scratch):
    def test_bad_survey_files_and_readings_are_said_where_they_are(self):
        survey, _ = survey_block.write_block(TOOL, self.folder.name, survey_block.three_setups())
        with open(survey) as f:
            good = f.read()
        cases = [
            (good.replace('id = "S3"', 'id = "S2"'), r"block\.toml:36:6: two setups are named S2"),
            (good.replace('b = "10400E 10000N"', 'b = "10400E 10100N"'),
             r":\d+:1: setup S1: A and B stand on two lines"),
            (good.replace('mn = 25\nstations = "9800E', 'mn = 25\nstatoins = "9800E'),
             r":\d+:1: a survey file's setup has no key 'statoins'; did you mean stations\?"),
            (good.replace('a = "9400E 10000N"', 'a = "9400X 10000N"'),
             r":\d+:5: setup\.a: '9400X' is no station name; stations are named as 9500E"),
            (good.replace('id = "S1"', 'id = "S1"\nreference = true').replace(
                'id = "S2"', 'id = "S2"\nreference = true'),
             r"block\.toml:\d+:13: two setups are the reference"),
            (good[:good.index("[[setup]]")],
             r"block\.toml:\d+:1: the crew's grid is a block's of several setups; add a "
             r"\[\[setup\]\] for each"),
            (good.replace("[grid]", "[gird]"),
             r"block\.toml:9:2: a survey file has no table \[gird\]; did you mean \[grid\]\?"),
        ]
        for text, message in cases:
            with open(survey, "w") as f:
                f.write(text)
            result = run("apparent", "--survey", survey, "-o", self.path("out.csv"), status=2)
            self.assertRegex(result.stderr.decode(), message)
            self.assertFalse(os.path.exists(self.path("out.csv")))
        with open(survey, "w") as f:
            f.write(good)
        # Readings: a line the grid's rule does not name, a station the setup
        # does not read, a setup the survey has not.
        with open(self.path("s2.csv"), "a") as f:
            f.write("10000E,10100X,0.01,2,5\n12000E,10100N,0.01,2,5\n")
        with open(self.path("all.csv"), "w") as f:
            f.write("setup,station,line,voltage,current\nS9,10000E,10000N,0.01,2\n")
        result = run("apparent", "--survey", survey, "--readings", self.path("all.csv"), "-o",
                     self.path("out.csv"), status=2)
        said = result.stderr.decode()
        self.assertRegex(said, r"s2\.csv:\d+:2: '10100X' is no line name; lines are named as "
                               r"10100N")
        self.assertRegex(said, r"s2\.csv:\d+:1: station 12000E is not one setup S2 reads "
                               r"\(9800E to 10700E every 25\)")
        self.assertRegex(said, r"all\.csv:2:1: setup 'S9' is not one of .*block\.toml "
                               r"\(S1, S2 and S3\)")
        self.assertIn("3 bad rows", said)
        self.assertFalse(os.path.exists(self.path("out.csv")))
        # The table is one layout's.
        self.assertIn("the table is one layout's",
                      run("--survey", survey, status=2).stderr.decode())


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
