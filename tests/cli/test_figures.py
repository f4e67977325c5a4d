"""rhofac's pictures as a person sees them: maps, profile plots and the survey
report are rendered (rsvg-convert for SVG, headless Chromium for the HTML
report) and the pixels checked against the K table the tool's hex output
gives, read independently of the drawing code.

Usage: test_figures.py RHOFAC_EXECUTABLE"""
import csv
import io
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

from PIL import Image

import test_survey as survey
from test_survey import SAMPLE, as_float, k_table, run

import pictures_checked  # noqa: F401  (checks every picture a run makes)

NS = "{http://www.w3.org/2000/svg}"
MAGENTA = (255, 0, 255)
NO_READING = (128, 128, 128)


def close(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class Picture:
    """An SVG written by the tool, parsed and rendered to pixels."""

    def __init__(self, path):
        subprocess.run(["xmllint", "--noout", path], check=True)
        self.root = ElementTree.parse(path).getroot()
        png = path + ".png"
        subprocess.run(["rsvg-convert", path, "-o", png], check=True)
        self.image = Image.open(png).convert("RGB")

    def pixel(self, x, y):
        return self.image.getpixel((int(round(x)), int(round(y))))

    def group(self, name):
        return self.root.find(f".//{NS}g[@class='{name}']")

    def texts(self, group=None):
        where = self.root if group is None else self.group(group)
        return ["".join(t.itertext()) for t in where.iter(NS + "text")]

    def cell(self, record, line_index, u=0.5, v=0.5):
        """Page position inside the cell of station record (1 ...) and line
        index (0 for the first line drawn), from the cells' own transform."""
        a, b, c, d, e, f = map(float, re.findall(
            r"[-+0-9.eE]+", self.group("cells").get("transform")))
        uu, vv = record - 1 + u, line_index + v
        return a * uu + c * vv + e, b * uu + d * vv + f

    def cell_pixels(self, record, line_index):
        """Every pixel inside the cell, clear of its edges."""
        (x0, y0), (x1, y1) = self.cell(record, line_index, 0, 0), self.cell(record, line_index, 1, 1)
        xs = range(int(min(x0, x1)) + 2, int(max(x0, x1)) - 1)
        ys = range(int(min(y0, y1)) + 2, int(max(y0, y1)) - 1)
        return [self.image.getpixel((x, y)) for x in xs for y in ys]

    def colour_bar_ends(self):
        """The colour bar's colours a pixel in from its ends: within 10 of
        the ends' own on a bar 160 pixels tall or more."""
        rect = self.group("colour-bar").find(NS + "rect")
        x, y = float(rect.get("x")), float(rect.get("y"))
        w, h = float(rect.get("width")), float(rect.get("height"))
        # One pixel in, clear of the outline.
        return self.pixel(x + w / 2, y + 1), self.pixel(x + w / 2, y + h - 2)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)


class Map(Scratch):
    def test_a_picture_of_another_kind_is_refused_with_the_way_to_make_it(self):
        for name, made in (("k.png", "-f png 'K.svg' -o 'K.png'"),
                           ("k.JPG", "-f png 'K.svg' -o 'K.png'"),
                           ("k.pdf", "-f pdf 'K.svg' -o 'K.pdf'")):
            target = self.path(name)
            result = run("--map", target, check_status=2)
            said = result.stderr.decode().replace(self.path("k"), "K")
            self.assertIn("figures are written as SVG; give 'K.svg'", said)
            self.assertIn(made, said)
            self.assertFalse(os.path.exists(target))

    def test_table_map_cells_extremes_and_flags_follow_the_k_table(self):
        k, stations = k_table(SAMPLE)
        run("--quiet", "-o", os.devnull, "--map", self.path("k.svg"))
        picture = Picture(self.path("k.svg"))
        colours = {}
        for (station, line), pattern in k.items():
            record = stations.index(station) + 1
            # The cell's own colour: the most of its pixels (B's marker and
            # the station numbers cover a few on line 0).
            pixels = picture.cell_pixels(record, line)
            colours[station, line] = max(set(pixels), key=pixels.count)
        finite = {key: as_float(p) for key, p in k.items() if as_float(p) != 0}
        self.assertGreater(len({colours[key] for key in finite}), 20)
        top, bottom = picture.colour_bar_ends()
        self.assertNotEqual(top, bottom)
        self.assertTrue(close(colours[max(finite, key=finite.get)], top))
        self.assertTrue(close(colours[min(finite, key=finite.get)], bottom))
        for key in (key for key, p in k.items() if as_float(p) == 0):
            self.assertEqual(colours[key], MAGENTA, key)
        self.assertIn("K zero or not finite", picture.texts("legend"))
        self.assertTrue({"A", "B"} <= set(picture.texts("electrodes")))

    def test_plan_map_shows_expected_voltage_and_hatches_what_cannot_be_read(self):
        args = ["plan", "--current", "1", "--rho", "100", "--side", "both", "--lines", "6",
                "--useful-width", "500", "--quiet"]
        rows = list(csv.DictReader(io.StringIO(run(*args, "--map", self.path("dv.svg"))
                                               .stdout.decode())))
        picture = Picture(self.path("dv.svg"))
        self.assertIn("expected \u0394V (mV)", picture.texts("colour-bar"))

        def darkest(row):
            record = int(row["station"]) // 2 + 2  # stations -2, 0, 2, ...
            index = int(row["line"]) + 6
            return min(sum(p) for p in picture.cell_pixels(record, index))

        unreadable = [r for r in rows if r["readable"] == "false" and r["dv"]]
        readable = [r for r in rows if r["readable"] == "true" and abs(int(r["line"])) >= 3
                    and int(r["station"]) < 60]
        self.assertTrue(unreadable and readable)
        # Hatch lines are black; the colour maps' darkest colour is not.
        self.assertTrue(all(darkest(r) < 100 for r in unreadable[:10]))
        self.assertTrue(all(darkest(r) > 150 for r in readable[:10]))

        # K is a length: in metres only when the user says the layout is.
        run(*args, "-o", os.devnull, "--map", self.path("k.svg"), "--map-quantity", "k")
        self.assertIn("K (layout units)", Picture(self.path("k.svg")).texts("colour-bar"))
        run(*args, "-o", os.devnull, "--map", self.path("k.svg"), "--map-quantity", "k",
            "--length-unit", "m")
        self.assertIn("K (m)", Picture(self.path("k.svg")).texts("colour-bar"))
        result = run(*args, "--map", self.path("x.svg"), "--map-quantity", "rhoa",
                     check_status=2)
        self.assertIn("--map-quantity: 'rhoa' is not a column of this run; it has dv, k",
                      result.stderr.decode())

    def test_apparent_map_marks_stations_without_reading_and_maps_any_column(self):
        readings = self.path("r.csv")
        with open(readings, "w") as f:
            f.write("station,line,voltage,current,chargeability\n")
            for station in range(-2, 40, 2):
                f.write(f"{station},1,0.01,1,{station + 10}\n")
        run("apparent", "--readings", readings, "--quiet", "-o", os.devnull,
            "--map", self.path("rhoa.svg"))
        picture = Picture(self.path("rhoa.svg"))
        self.assertIn("no reading", picture.texts("legend"))
        self.assertEqual(picture.pixel(*picture.cell(1, 0)), NO_READING)  # line 0
        self.assertEqual(picture.pixel(*picture.cell(40, 1)), NO_READING)  # station 76
        read = [picture.pixel(*picture.cell(r, 1)) for r in range(1, 22)]
        self.assertNotIn(NO_READING, read)

        run("apparent", "--readings", readings, "--quiet", "-o", os.devnull,
            "--map", self.path("m.svg"), "--map-quantity", "chargeability")
        picture = Picture(self.path("m.svg"))
        self.assertIn("chargeability (mV/V)", picture.texts("colour-bar"))
        # Chargeability rises along the line: the first and last read cells
        # are the colour bar's ends.
        top, bottom = picture.colour_bar_ends()
        self.assertTrue(close(picture.pixel(*picture.cell(1, 1)), bottom))
        self.assertTrue(close(picture.pixel(*picture.cell(21, 1)), top))

    def test_origin_and_azimuth_turn_the_grid_on_easting_and_northing(self):
        for azimuth, along in (("0", "north"), ("90", "east"), ("180", "south")):
            run("--quiet", "-o", os.devnull, "--origin", "500000,6000000", "--azimuth", azimuth,
                "--map", self.path("m.svg"), "--length-unit", "m")
            picture = Picture(self.path("m.svg"))
            a, b = [(float(c.get("cx")), float(c.get("cy")))
                    for c in picture.group("electrodes").iter(NS + "circle")]
            east, north = b[0] - a[0], a[1] - b[1]  # page y grows downwards
            expected = {"north": (0, 1), "east": (1, 0), "south": (0, -1)}[along]
            length = (east ** 2 + north ** 2) ** 0.5
            self.assertAlmostEqual(east / length, expected[0], places=2, msg=azimuth)
            self.assertAlmostEqual(north / length, expected[1], places=2, msg=azimuth)
            texts = picture.texts()
            self.assertIn("easting (m)", texts)
            self.assertIn("northing (m)", texts)
            self.assertIn("500000", texts)


    def test_turned_map_reads_on_its_own_north_arrow_scale_bar_and_labels(self):
        ab = 2400
        for azimuth in (30, 135, 250):
            run("--quiet", "-o", os.devnull, "--ab", str(ab), "--lines", "4", "--origin",
                "500000,6000000", "--azimuth", str(azimuth), "--length-unit", "m",
                "--crs", "EPSG:32633", "--map", self.path("m.svg"))
            picture = Picture(self.path("m.svg"))
            # The arrow's red pixels lie along the azimuth from the compass's
            # centre (clockwise from north, page y down).
            circle = picture.group("north-arrow").find(NS + "circle")
            cx, cy = float(circle.get("cx")), float(circle.get("cy"))
            red = [(x - cx, y - cy) for x in range(int(cx) - 40, int(cx) + 41)
                   for y in range(int(cy) - 40, int(cy) + 41)
                   if close(picture.image.getpixel((x, y)), (192, 0, 0), 40)]
            east = sum(x for x, _ in red) / len(red)
            north = -sum(y for _, y in red) / len(red)
            seen = math.degrees(math.atan2(east, north)) % 360
            self.assertLess(abs((seen - azimuth + 180) % 360 - 180), 3, (azimuth, seen))

            # The scale bar's black run is its length at the map's scale,
            # which A and B give: AB apart on the page.
            a, b = [(float(c.get("cx")), float(c.get("cy")))
                    for c in picture.group("electrodes").iter(NS + "circle")]
            per_unit = math.dist(a, b) / ab
            bar = picture.group("scale-bar")
            rect = bar.find(NS + "rect")
            length = float(re.match(r"[0-9.]+", picture.texts("scale-bar")[-1]).group())
            self.assertTrue(picture.texts("scale-bar")[-1].endswith(" m"))
            row = int(float(rect.get("y")) + 2.5)
            dark = [x for x in range(picture.image.width)
                    if sum(picture.image.getpixel((x, row))) < 200]
            run_start = int(float(rect.get("x")))
            run_end = run_start
            while run_end + 1 in dark:
                run_end += 1
            self.assertLessEqual(abs(run_end - run_start + 1 - length * per_unit), 1.0)
            self.assertGreater(length * per_unit, 40)

            texts = picture.texts()
            self.assertIn("coordinate reference system: WGS 84 / UTM zone 33N (EPSG:32633)", texts)
            self.assertTrue(any(t.startswith("its corners (easting, northing): (") for t in texts))
            labels = picture.texts("line-labels")
            self.assertEqual(sorted(labels), sorted(f"L{n}" for n in range(5) for _ in range(2)))
            numbers = [int(t) for t in picture.texts("station-labels")]
            self.assertGreaterEqual(len(numbers), 3)
            self.assertEqual(len({b - a for a, b in zip(numbers, numbers[1:])}), 1)
            # The drawing fills the page's width.
            inked = [x for x in range(picture.image.width)
                     if any(sum(picture.image.getpixel((x, y))) < 700
                            for y in range(0, picture.image.height, 3))]
            self.assertGreater(inked[-1] - inked[0], 0.9 * picture.image.width)

        result = run("--crs", "EPSG:32633", check_status=2)
        self.assertIn("--crs: names the system of the eastings and northings --origin gives",
                      result.stderr.decode())

    def test_turned_cells_leave_no_pinholes_between_them(self):
        for azimuth in ("30", "71.3"):
            run("--quiet", "-o", os.devnull, "--lines", "4", "--origin", "500000,6000000",
                "--azimuth", azimuth, "--map", self.path("m.svg"))
            picture = Picture(self.path("m.svg"))
            _, stations = k_table(dict(SAMPLE, lines=4))
            a, b, c, d, e, f = map(float, re.findall(
                r"[-+0-9.eE]+", picture.group("cells").get("transform")))
            det = a * d - b * c
            holes = []
            for x in range(picture.image.width):
                for y in range(picture.image.height):
                    # Back to cell space: station record - 1 + u, line + v.
                    u = (d * (x + 0.5 - e) - c * (y + 0.5 - f)) / det
                    v = (a * (y + 0.5 - f) - b * (x + 0.5 - e)) / det
                    # Lines 1 to 4, clear of the grid's outer edge; line 0
                    # has labels with white halos.
                    if 1 < u < len(stations) - 1 and 1.2 < v < 4.8:
                        if min(picture.image.getpixel((x, y))) >= 250:
                            holes.append((x, y))
            self.assertEqual(holes, [], azimuth)


class Profile(Scratch):
    def test_compare_has_its_own_axis_and_many_lines_a_colour_scale(self):
        run("--quiet", "--compare", "--lines", "12", "-o", os.devnull,
            "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        title = picture.texts("y-axis")[-1]
        self.assertTrue(title.startswith("relative difference"), title)
        curves = [p for p in picture.root.iter(NS + "path") if p.get("class") == "curve"]
        self.assertEqual(len(curves), 13)
        self.assertEqual(len({c.get("stroke") for c in curves}), 13)
        self.assertIsNotNone(picture.group("colour-bar"))
        self.assertIsNone(picture.group("legend"))
        # A parallel line's differences (about 1e-4 to 1e-2) fill the axis,
        # not a flat line at zero.
        ys = [float(y) for y in re.findall(r"[ML][-0-9.]+ ([-0-9.]+)", curves[1].get("d"))]
        self.assertGreater(max(ys) - min(ys), 150)

    def test_a_hundred_thousand_lines_give_small_files_that_say_they_are_thinned(self):
        run("--quiet", "--lines", "100000", "-o", os.devnull, "--plot", self.path("p.svg"),
            "--map", self.path("m.svg"))
        for name in ("p.svg", "m.svg"):
            self.assertLess(os.path.getsize(self.path(name)), 3_000_000)
        notes = " ".join(Picture(self.path("p.svg")).texts())
        self.assertIn("64 of 100001 lines drawn", notes)
        notes = " ".join(Picture(self.path("m.svg")).texts())
        self.assertIn("99 stations x 100001 lines shown as 99 x 120 bins", notes)

    def test_readings_only_lines_with_data_and_gaps_left_open(self):
        readings = self.path("r.csv")
        with open(readings, "w") as out:
            # Line 0: stations 10 to 16, none at 18, then 20 to 24, and 40 alone.
            # Line 2: two readings. Line 1: none.
            out.write("station,line,voltage,current\n")
            for station in (10, 12, 14, 16, 20, 22, 24, 40):
                out.write(f"{station},0,0.01,1\n")
            out.write("10,2,0.01,1\n12,2,0.01,1\n")
        run("apparent", "--readings", readings, "--quiet", "-o", os.devnull,
            "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        self.assertEqual([t for t in picture.texts("legend") if t.startswith("line")],
                         ["line 0, y = 0", "line 2, y = 400"])
        curves = [p for p in picture.root.iter(NS + "path") if p.get("class") == "curve"]
        self.assertEqual(len(curves), 2)
        pieces = re.split(r" ?M", curves[0].get("d"))[1:]
        self.assertEqual(len(pieces), 3)  # 10-16, 20-24 and 40 alone
        self.assertEqual([len(re.findall("L", p)) for p in pieces], [3, 2, 1])
        alone = re.findall(r"[-0-9.]+ [-0-9.]+", pieces[2])
        self.assertEqual(alone[0], alone[1])  # a dot: a segment of no length

    def test_repeated_readings_are_points_around_the_curve_through_their_mean(self):
        readings = self.path("r.csv")
        with open(readings, "w") as out:
            out.write("station,line,voltage,current\n")
            for station in range(10, 30, 2):
                out.write(f"{station},1,0.0100,1\n")
                if station == 20:  # read again twice, higher and lower
                    out.write("20,1,0.0112,1\n20,1,0.0097,1\n")
        run("apparent", "--readings", readings, "--quiet", "-o", os.devnull,
            "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        curve = next(p for p in picture.root.iter(NS + "path") if p.get("class") == "curve")
        points = [tuple(map(float, xy.split())) for xy in
                  re.findall(r"[-0-9.]+ [-0-9.]+", curve.get("d"))]
        xs = [x for x, _ in points]
        self.assertEqual(xs, sorted(set(xs)))  # no back-step: one point a station
        dots = [(float(c.get("cx")), float(c.get("cy")))
                for c in picture.group("repeats").iter(NS + "circle")]
        self.assertEqual(len(dots), 3)
        self.assertEqual(len({x for x, _ in dots}), 1)
        at = dict(points)[dots[0][0]]
        # The axis is linear here: the mean's height is the mean of heights.
        self.assertAlmostEqual(at, sum(y for _, y in dots) / 3, delta=0.02)
        self.assertIn("repeats (curve: mean)", picture.texts("legend"))

    def test_the_plan_draws_its_expected_voltage_and_the_receiver_limit(self):
        run("plan", "--current", "1", "--rho", "100", "--min-voltage", "0.001", "--quiet",
            "-o", os.devnull, "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        # Tens of millivolts at the most: said in mV.
        self.assertTrue(picture.texts("y-axis")[-1].startswith("expected \u0394V (mV)"))
        limits = picture.group("limit").findall(NS + "line")
        self.assertEqual(len(limits), 2)  # at +1 mV and -1 mV: the plan reaches both signs
        self.assertIn("receiver limit 1 mV", picture.texts("limit"))
        # Each dashed line stands where the axis puts 1 and -1 mV.
        ticks = {"".join(t.itertext()): float(t.get("y"))
                 for t in picture.group("y-axis").iter(NS + "text")}
        for line, tick in zip(limits, ("1", "\u22121")):
            self.assertAlmostEqual(float(line.get("y1")), ticks[tick], delta=6)
        run("plan", "--current", "1", "--rho", "100", "--quiet", "-o", os.devnull,
            "--map", self.path("m.svg"))
        bar = Picture(self.path("m.svg")).texts("colour-bar")
        self.assertIn("expected \u0394V (mV)", bar)
        run("plan", "--current", "100", "--rho", "1000", "--quiet", "-o", os.devnull,
            "--map", self.path("m.svg"))
        self.assertIn("expected \u0394V (V)", Picture(self.path("m.svg")).texts("colour-bar"))

    def test_k_of_one_sign_fills_the_plot(self):
        # Stations between A and B: K positive everywhere. Its curves fill
        # the plot's height, not the top of a scale reaching -K.
        run("--quiet", "--first", "30", "--last", "90", "-o", os.devnull,
            "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        frame = next(r for r in picture.root.iter(NS + "rect")
                     if r.get("fill") == "none" and r.get("stroke") == "black")
        x0, y0 = float(frame.get("x")), float(frame.get("y"))
        w, h = float(frame.get("width")), float(frame.get("height"))
        # The curves' pixels: coloured ones inside the frame.
        rows = [y for y in range(int(y0) + 2, int(y0 + h) - 1)
                if any(max(p) - min(p) > 60 for p in
                       (picture.image.getpixel((x, y)) for x in range(int(x0) + 2, int(x0 + w) - 1)))]
        self.assertGreater((max(rows) - min(rows)) / h, 0.75)

    def test_station_numbers_on_the_x_axis(self):
        run("--quiet", "-o", os.devnull, "--plot-x", "station", "--plot", self.path("p.svg"))
        picture = Picture(self.path("p.svg"))
        labels = picture.texts("x-axis")
        self.assertEqual(labels[-1], "station number")
        self.assertTrue({"0", "50", "100", "150"} <= set(labels))
        ticks = {"".join(t.itertext()): float(t.get("x"))
                 for t in picture.group("x-axis").iter(NS + "text")}
        a_line = picture.group("electrodes").find(NS + "line")
        # A stands at station -25: a quarter of the way from 0 back to -50.
        per_station = (ticks["50"] - ticks["0"]) / 50
        self.assertAlmostEqual(float(a_line.get("x1")), ticks["0"] - 25 * per_station, delta=1)


class Report(Scratch):
    def test_title_block_at_the_top(self):
        import datetime
        page = self.path("report.html")
        run("plan", "--current", "2", "--rho", "50", "--quiet", "-o", os.devnull, "--report", page,
            "--title", "Block 7 <gradient>", "--project", "Kupferberg", "--client", "A & B",
            "--operator", "J. Doe")
        with open(page, encoding="utf-8") as f:
            html = f.read()
        top = html[html.index("<header"):html.index("</header>")]
        today = datetime.datetime.now(datetime.timezone.utc).date().isoformat()
        for text in ("<h1>Block 7 &lt;gradient&gt;</h1>", "Survey plan", "Kupferberg",
                     "A &amp; B", "J. Doe", today):
            self.assertIn(text, top)
        self.assertIn("<title>Block 7 &lt;gradient&gt;</title>", html)
        # Without them: the run's title, and only the date.
        run("plan", "--current", "2", "--rho", "50", "--quiet", "-o", os.devnull, "--report", page,
            "--date", "14 December 2026")
        with open(page, encoding="utf-8") as f:
            top = f.read().split("</header>")[0]
        self.assertIn("<h1>Survey plan</h1>", top)
        self.assertEqual(re.findall(r"<th>(\w+)</th><td>([^<]*)</td>", top),
                         [("Date", "14 December 2026")])

    def test_quality_control_of_readings(self):
        readings = self.path("r.csv")
        with open(readings, "w") as out:
            out.write("station,line,voltage,current,chargeability\n")
            for station in range(0, 40, 2):
                out.write(f"{station},1,{0.010 + station / 1e4:.4f},1,{station / 4 + 2}\n")
            # Three repeats, 5 %, 20 % and 1 % apart from the first reading.
            out.write("10,1,0.0116,1,4\n20,1,0.0144,1,4\n30,1,0.0131,1,4\n")
            out.write("4,1,NA,1,4\n")   # not taken (and a repeat without rho_a)
            out.write("6,1,x,1,4\n")    # a bad row
        page, rows = self.path("r.html"), self.path("rows.csv")
        run("apparent", "--readings", readings, "--skip-bad-rows", "--quiet", "-o", rows,
            "--report", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        qc = html[html.index("<h2>Quality control</h2>"):html.index("<h2>Warnings</h2>")]
        counts = dict(re.findall(r"<tr><th>([^<]+)</th><td>([0-9,]+)</td></tr>", qc))
        self.assertEqual(counts["readings"], "24")
        self.assertEqual(counts["not taken (an empty or NA cell)"], "1")
        self.assertEqual(counts["bad rows skipped (--skip-bad-rows)"], "1")
        self.assertEqual(counts["with a negative \u03c1a"], "0")

        # The pairs against rho_a as the tool wrote it, worked out here.
        with open(rows) as f:
            rho = [(int(r["station"]), float(r["rhoa"])) for r in csv.DictReader(f) if r["rhoa"]]
        first = {}
        differences = []
        for station, value in rho:
            if station in first:
                differences.append(abs(value - first[station]) /
                                   ((abs(value) + abs(first[station])) / 2) * 100)
            else:
                first[station] = value
        self.assertEqual(len(differences), 3)
        listed = re.findall(r"<td>([0-9.e-]+) %</td>", qc)
        self.assertEqual(listed, [f"{d:.4g}" for d in differences])
        median, largest = sorted(differences)[1], max(differences)
        self.assertIn(f"Median {median:.4g} %, largest {largest:.4g} % (station 20, line 1", qc)

        # The histograms hold every positive rho_a and every chargeability.
        svgs = re.findall(r"<svg.*?</svg>", qc, re.S)
        self.assertEqual(len(svgs), 2)
        for svg, expected in zip(svgs, (len(rho), 23)):
            root = ElementTree.fromstring(svg)
            bars = root.find(f".//{NS}g[@class='bars']")
            heights = [float(r.get("height")) for r in bars.iter(NS + "rect")]
            # Counts from the bars' heights, against the count axis' ticks.
            ticks = {float(t.text): float(t.get("y")) - 4
                     for t in root.find(f".//{NS}g[@class='y-axis']").iter(NS + "text")
                     if t.text and t.text.replace(".", "").isdigit()}
            (n0, y0), (n1, y1) = sorted(ticks.items())[:2]
            per_count = (y0 - y1) / (n1 - n0)
            self.assertEqual(round(sum(heights) / per_count), expected)

        # Chargeability of any size: the bins widen to take it.
        with open(readings, "w") as out:
            out.write("station,line,voltage,current,chargeability\n0,1,0.01,1,5\n"
                      "2,1,0.01,1,1e300\n4,1,0.01,1,-1e300\n6,1,0.01,1,7\n")
        run("apparent", "--readings", readings, "--quiet", "-o", os.devnull, "--report", page)
        with open(page, encoding="utf-8") as f:
            charge = re.findall(r"<svg.*?</svg>", f.read(), re.S)[-1]
        bars = ElementTree.fromstring(charge).find(f".//{NS}g[@class='bars']")
        # Both ends, and 5 and 7 together in the middle.
        self.assertEqual(len(list(bars.iter(NS + "rect"))), 3)

    def test_summaries_are_rounded_for_reading_with_their_units(self):
        page = self.path("plan.html")
        said = run("plan", "--current", "2", "--rho", "100", "--lines", "10", "--side", "both",
                   "--length-unit", "m", "-o", os.devnull, "--report", page).stderr.decode()
        low, high = re.search(r"plan: K from (\S+) to (\S+) ", said).groups()
        dv = float(re.search(r"useful area: (\S+) V at", said).group(1))
        with open(page, encoding="utf-8") as f:
            summary = f.read().split("<h2>Summary</h2>")[1].split("<h2>")[0]
        self.assertIn(f"K from {float(low):.4g} to {float(high):.4g} m".replace("e+0", "e"),
                      summary)
        self.assertIn(f"{dv * 1e6:.4g} \u00b5V" if dv < 1e-3 else f"{dv * 1e3:.4g} mV", summary)

    def test_report_is_self_contained_complete_and_renders(self):
        page = self.path("report.html")
        run("plan", "--current", "2", "--rho", "50", "--origin", "1000,2000", "--quiet",
            "--length-unit", "m", "--crs", "EPSG:32633", "-o", os.devnull, "--report", page)
        with open(page, encoding="utf-8") as f:
            html = f.read()
        # Nothing fetched: no links, sources, imports or remote URLs.
        self.assertIsNone(re.search(r"(src|href)\s*=|@import|url\((?!#)", html, re.I))
        self.assertEqual(re.findall(r"https?://[^\"]+", html),
                         ["http://www.w3.org/2000/svg"] * 2)
        version = run("--version").stdout.decode().split()[-1]
        for text in (f"rhofac {version}", "2400 m", "x = 2400 m, y = 0 m; easting 1000, "
                     "northing 4400", "half-space resistivity", "readings to take",
                     "K is zero at 2 places", "rhofac plan --current 2 --rho 50", "50 \u03a9\u00b7m",
                     "<tr><th>coordinate reference system</th><td>WGS 84 / UTM zone 33N (EPSG:32633)</td></tr>"):
            self.assertIn(text, html)
        self.assertEqual(html.count("<svg"), 2)

        shot = self.path("report.png")
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--hide-scrollbars", "--window-size=1000,2600",
                        f"--screenshot={shot}", "file://" + page],
                       check=True, capture_output=True, timeout=120)
        image = Image.open(shot).convert("RGB")
        pixels = list(image.getdata())
        # The figures alone cover far more than this.
        self.assertGreater(sum(p != (255, 255, 255) for p in pixels), 40_000)
        self.assertGreater(len(set(pixels)), 200)
        self.assertIn(MAGENTA, pixels)  # the map's flagged cells, drawn inline

    def test_printed_on_a4_no_heading_ends_a_page(self):
        # Title blocks of several lengths move the headings down the pages;
        # with none of them kept with what follows, the plain plan report
        # ends its first page with "Profiles".
        headings = {"Layout", "Summary", "Map", "Profiles", "Warnings"}
        page, pdf = self.path("report.html"), self.path("report.pdf")
        for words in (0, 36, 180, 468):
            with self.subTest(words=words):
                run("plan", "--current", "1", "--rho", "100", "--quiet", "-o", os.devnull,
                    "--report", page, "--title", "Block 7" + " word" * words)
                subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                "--no-pdf-header-footer", f"--print-to-pdf={pdf}",
                                "file://" + page], check=True, capture_output=True, timeout=120)
                text = subprocess.run(["pdftotext", "-layout", pdf, "-"], check=True,
                                      capture_output=True).stdout.decode()
                pages = [[line.strip() for line in p.splitlines() if line.strip()]
                         for p in text.split("\f")]
                self.assertGreater(len([p for p in pages if p]), 1)
                for number, lines in enumerate(pages):
                    if lines:
                        self.assertNotIn(lines[-1], headings, f"page {number + 1}")
        # The command line wraps at its blanks, not inside a word.
        with open(page, encoding="utf-8") as f:
            self.assertNotIn("break-all", f.read())

    def test_outputs_are_written_all_or_none(self):
        table = self.path("t.csv")
        result = run("--format", "csv", "--quiet", "-o", table, "--map", self.path("m.svg"),
                     "--report", self.path("no/such/dir/r.html"), check_status=1)
        self.assertIn("--report", result.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.dir.name)), [])


class Readme(Scratch):
    def test_the_readme_pictures_are_what_the_tool_draws(self):
        docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs")
        run("--quiet", "--length-unit", "m", "-o", os.devnull,
            "--map", self.path("sample-map.svg"), "--plot", self.path("sample-plot.svg"))
        run("plan", "--current", "2", "--rho", "100", "--min-voltage", "0.001", "--side", "both",
            "--lines", "10", "--origin", "500000,6000000", "--azimuth", "30", "--crs", "EPSG:32633",
            "--length-unit", "m", "--quiet", "-o", os.devnull, "--map", self.path("plan-map.svg"))
        for name in ("sample-map.svg", "sample-plot.svg", "plan-map.svg"):
            with open(self.path(name), "rb") as new, open(os.path.join(docs, name), "rb") as old:
                self.assertEqual(new.read(), old.read(),
                                 f"docs/{name} is out of date: the README says how to draw it")


if __name__ == "__main__":
    survey.TOOL = os.path.abspath(sys.argv[1])
    del sys.argv[1:2]
    unittest.main(verbosity=1)
