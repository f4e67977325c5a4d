"""rhofac's grids, contours and GIS files, read back by the GIS's own tools
(gdalinfo, gdal_translate, ogrinfo, cs2cs from Debian's gdal-bin and
proj-bin): the system asked for, the origin and cell the options give,
NoData where no reading is near, nodes at readings that reproduce them,
layers with their counts, and KML coordinates equal to PROJ's.

Usage: test_gis.py RHOFAC_EXECUTABLE"""
import csv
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
EXPORT = os.path.join(FIXTURES, "instrument-export.csv")
PLAIN = os.path.join(FIXTURES, "gradient-coordinates.csv")
UTM = "EPSG:32735"
# The sample layout on the ground: every station of lines -4 ... 4.
GROUND = ["--lines", "4", "--side", "both", "--origin", "512300,6203400", "--azimuth", "30",
          "--length-unit", "m"]


def tool(*args, status=0, cwd=None):
    result = subprocess.run([TOOL, *args], capture_output=True, cwd=cwd)
    if result.returncode != status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode} "
                             f"(not {status}): {result.stderr.decode()}")
    return result


def info(path):
    return json.loads(subprocess.run(["gdalinfo", "-json", "-mdd", "all", path], check=True,
                                     capture_output=True).stdout)


def nodes(path):
    """Every node of a grid: {(x, y): value}, NoData left out."""
    out = subprocess.run(["gdal_translate", "-q", "-of", "XYZ", path, "/vsistdout/"], check=True,
                         capture_output=True).stdout.decode()
    nodata = info(path)["bands"][0]["noDataValue"]
    found = {}
    for line in out.splitlines():
        x, y, z = map(float, line.split())
        # NoData as a float32 (gdalinfo gives it to 8 digits).
        if not math.isclose(z, nodata, rel_tol=1e-7):
            found[(round(x, 6), round(y, 6))] = z
    return found


def ogr_layers(path):
    out = subprocess.run(["ogrinfo", "-ro", "-so", "-al", path], check=True,
                         capture_output=True).stdout.decode()
    layers = {}
    for block in out.split("Layer name: ")[1:]:
        name = block.split("\n", 1)[0].strip()
        count = int(re.search(r"Feature Count: (\d+)", block).group(1))
        layers[name] = (count, block)
    return layers


def cs2cs(points):
    text = "".join(f"{x!r} {y!r}\n" for x, y in points)
    out = subprocess.run(["cs2cs", "-f", "%.10f", UTM, "EPSG:4326"], input=text.encode(),
                         check=True, capture_output=True).stdout.decode()
    # EPSG:4326 is latitude first.
    return [(float(f[1]), float(f[0])) for f in (line.split() for line in out.splitlines())]


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class Grids(Scratch):
    def test_geotiff_holds_the_system_origin_cell_nodata_and_unit(self):
        tif = self.path("rhoa.tif")
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--crs", UTM,
             "--grid", tif, "--cell", "5")
        got = info(tif)
        self.assertEqual(got["driverShortName"], "GTiff")
        self.assertIn('ID["EPSG",32735]', got["coordinateSystem"]["wkt"])
        # Nodes at multiples of the cell: the corner half a cell off them.
        x0, dx, _, y0, _, dy = got["geoTransform"]
        self.assertEqual((dx, dy), (5.0, -5.0))
        self.assertEqual(((x0 - 2.5) % 5, (y0 - 2.5) % 5), (0.0, 0.0))
        band = got["bands"][0]
        self.assertAlmostEqual(band["noDataValue"] / -3.4028234663852886e+38, 1, delta=1e-7)
        self.assertEqual(band["unit"], "Ω·m")
        self.assertEqual(band["metadata"][""]["QUANTITY"], "rhoa")
        self.assertEqual(got["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE")
        self.assertIn("minimum curvature", got["metadata"][""]["GRIDDING"])

    def test_minimum_curvature_reproduces_the_readings_at_their_nodes(self):
        # The sample layout's K on the ground, a node on every station:
        # inside the useful area, where K is smooth, each node is within
        # 1 % of its station's K.
        rows_path, tif = self.path("k.csv"), self.path("k.tif")
        along_north = [a if a != "30" else "0" for a in GROUND]
        tool("--format", "long", "-o", rows_path, *along_north, "--crs", UTM, "--grid", tif,
             "--cell", "20")
        grid = nodes(tif)
        checked = 0
        with open(rows_path) as f:
            for row in csv.DictReader(f):
                if not 800 <= float(row["x"]) <= 1600:
                    continue
                key = (round(float(row["easting"]) / 20) * 20.0,
                       round(float(row["northing"]) / 20) * 20.0)
                self.assertLess(math.dist(key, (float(row["easting"]), float(row["northing"]))),
                                1e-6)
                self.assertAlmostEqual(grid[key] / float(row["k"]), 1.0, delta=0.01, msg=row)
                checked += 1
        self.assertGreater(checked, 10)

    def test_nodes_far_from_every_reading_are_nodata(self):
        # Lines 50 m apart, blanked beyond 20 m: the nodes midway have none.
        tif = self.path("m.tif")
        tool("apparent", "--readings", PLAIN, "-o", self.path("rows.csv"), "--map-quantity",
             "chargeability", "--grid", tif, "--cell", "5", "--blank", "20")
        grid = nodes(tif)
        with open(PLAIN) as f:
            lines = sorted({round((float(r["ym"]) + float(r["yn"])) / 2 / 50) * 50
                            for r in csv.DictReader(f)})
        self.assertEqual(len(lines), 9)
        ys = sorted({y for _, y in grid})
        for y in ys:
            self.assertLessEqual(min(abs(y - line) for line in lines), 20 + 2.5)
        self.assertFalse([y for y in ys if abs(y % 50 - 25) < 1])

    def test_every_method_grids_rho_a_in_its_range(self):
        with open(PLAIN) as f:
            rhoa = [float(r["rhoa"]) for r in csv.DictReader(
                subprocess.run([TOOL, "apparent", "--readings", PLAIN], check=True,
                               capture_output=True).stdout.decode().splitlines())]
        for method in ("surface", "inverse-distance", "linear"):
            with self.subTest(method):
                tif = self.path(method + ".tif")
                tool("apparent", "--readings", PLAIN, "-o", self.path("rows.csv"), "--grid", tif,
                     "--grid-method", method)
                values = list(nodes(tif).values())
                self.assertGreater(len(values), 100)
                # Gridded in log10, written in ohm-m: within the readings'
                # range (minimum curvature may overshoot a little).
                self.assertGreater(min(values), 0.95 * min(rhoa))
                self.assertLess(max(values), 1.05 * max(rhoa))

    def test_surfer_grid_has_its_prj_beside_it(self):
        grd = self.path("rhoa.grd")
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--crs", UTM,
             "--grid", grd, "--grid", self.path("rhoa.tif"))
        got = info(grd)
        self.assertEqual(got["driverShortName"], "GS7BG")
        with open(self.path("rhoa.prj")) as f:
            self.assertTrue(f.read().startswith('PROJCS["WGS_1984_UTM_Zone_35S"'))
        # The GeoTIFF of the same run: the same nodes.
        self.assertEqual(nodes(grd).keys(), nodes(self.path("rhoa.tif")).keys())
        # Without a system there is nothing to put beside it.
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--grid",
             self.path("local.grd"))
        self.assertFalse(os.path.exists(self.path("local.prj")))


class Report(Scratch):
    def test_report_gives_a_and_b_in_latitude_and_longitude(self):
        page = self.path("plan.html")
        tool("plan", "--current", "2", "--rho", "50", "--origin", "512300,6203400", "--crs", UTM,
             "-o", os.devnull, "--quiet", "--report", page)
        with open(page) as f:
            html = f.read()
        a = re.search(r"<th>A</th><td>[^<]*latitude (-?[\d.]+)°, longitude (-?[\d.]+)°", html)
        b = re.search(r"<th>B</th><td>[^<]*latitude (-?[\d.]+)°, longitude (-?[\d.]+)°", html)
        self.assertTrue(a and b, html[:3000])
        proj = cs2cs([(512300, 6203400), (512300, 6205800)])
        for got, (lon, lat) in zip((a, b), proj):
            self.assertAlmostEqual(float(got.group(1)), lat, delta=1e-7)
            self.assertAlmostEqual(float(got.group(2)), lon, delta=1e-7)
        self.assertIn("WGS 84 / UTM zone 35S (EPSG:32735)", html)


class VectorFiles(Scratch):
    def test_geopackage_layers_counts_and_system(self):
        gpkg = self.path("survey.gpkg")
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--crs", UTM,
             "--gpkg", gpkg, "--contours", "count:6")
        layers = ogr_layers(gpkg)
        self.assertEqual(sorted(layers), ["contours", "current_electrodes", "electrodes",
                                          "readings", "useful_areas"])
        self.assertEqual(layers["readings"][0], 189)
        # M and N of every reading, each place once: the export's dipoles
        # share no ends (their positions are scattered by a GPS survey).
        self.assertEqual(layers["electrodes"][0], 2 * 189)
        self.assertEqual(layers["current_electrodes"][0], 2)
        self.assertEqual(layers["useful_areas"][0], 1)
        self.assertGreater(layers["contours"][0], 0)
        for count, block in layers.values():
            self.assertIn('ID["EPSG",32735]', block)
        # The readings at the middle of MN, on the ground.
        out = subprocess.run(["ogrinfo", "-ro", "-al", "-where", "file_line = 2", gpkg,
                              "readings"], check=True, capture_output=True).stdout.decode()
        self.assertIn("POINT (512673.04 6203646.48)", out)
        # With every numeric column of the row: rho_a, K, the file's own.
        for field in ("rhoa (Real) = 150.01329671497", "k (Real) = 53500.6818102536",
                      "M (mV/V) (Real) = 6", "Dev. Rho (%) (Real) = 0.09",
                      "M20 (mV/V) (Real) = 2.81",
                      # and the columns of text as text
                      "El-array (String) = Mixed / non conventional", "Name (String) = GRAD"):
            self.assertIn(field, out)

    def test_kml_coordinates_are_those_of_proj(self):
        kml = self.path("survey.kml")
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--crs", UTM,
             "--kml", kml, "--contours", "auto")  # contours in the KML alone
        with open(kml) as f:
            text = f.read()
        got = [tuple(map(float, c.split(","))) for c in
               re.findall(r"<Point><coordinates>([^<]+)</coordinates>", text)]
        # The first readings, then A and B, as the export's own ground
        # positions give them.
        with open(EXPORT, encoding="latin-1") as f:
            export = list(csv.DictReader(f))
        middles = [((float(r["Global xM (m)"]) + float(r["Global xN (m)"])) / 2,
                    (float(r["Global yM (m)"]) + float(r["Global yN (m)"])) / 2) for r in export]
        self.assertEqual(len(got), len(export) + 2)
        for mine, proj in zip(got, cs2cs(middles)):
            self.assertAlmostEqual(mine[0], proj[0], delta=1e-7)
            self.assertAlmostEqual(mine[1], proj[1], delta=1e-7)
        self.assertIn("<name>A</name>", text)
        self.assertIn("<LineString>", text)


class Maps(Scratch):
    def test_gridded_contoured_map(self):
        svg = self.path("map.svg")
        tool("apparent", "--readings", EXPORT, "-o", self.path("rows.csv"), "--crs", UTM,
             "--map", svg, "--map-style", "grid", "--contours", "auto")
        with open(svg) as f:
            text = f.read()
        self.assertIn('class="gridded"', text)
        self.assertIn("data:image/png;base64,", text)
        self.assertGreater(len(re.findall(r'<path d="M', text.split('class="contours"')[1])), 2)
        self.assertIn("contours at 70, 80, 90, 100 Ω·m", text)
        self.assertIn("WGS 84 / UTM zone 35S (EPSG:32735)", text)
        png = self.path("map.png")
        subprocess.run(["rsvg-convert", svg, "-o", png], check=True)
        self.assertGreater(os.path.getsize(png), 10000)


class Survey(Scratch):
    def test_a_survey_of_setups_takes_its_grids_system(self):
        examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                                "examples")
        for name in ("block.toml", "s1.csv", "s2.csv", "s3.csv"):
            with open(os.path.join(examples, name)) as f, open(self.path(name), "w") as g:
                g.write(f.read())
        tif, gpkg = self.path("block.tif"), self.path("block.gpkg")
        tool("apparent", "--survey", self.path("block.toml"), "-o", self.path("rows.csv"),
             "--quiet", "--grid", tif, "--gpkg", gpkg)
        self.assertIn('ID["EPSG",32735]', info(tif)["coordinateSystem"]["wkt"])
        layers = ogr_layers(gpkg)
        self.assertEqual(layers["current_electrodes"][0], 6)  # A and B of three setups
        self.assertEqual(layers["useful_areas"][0], 3)
        out = subprocess.run(["ogrinfo", "-ro", "-al", "-fid", "1", gpkg, "readings"],
                             check=True, capture_output=True).stdout.decode()
        for field in ("rhoa (Real)", "k (Real)", "station (Integer64)"):
            self.assertIn(field, out)
        with open(self.path("block.toml")) as f:
            text = f.read().replace('crs = "EPSG:32735"', 'crs = "Mars 2000"')
        with open(self.path("block.toml"), "w") as f:
            f.write(text)
        result = tool("apparent", "--survey", self.path("block.toml"), "-o",
                      self.path("rows.csv"), status=2)
        self.assertIn("block.toml: [grid] crs 'Mars 2000' is no system's exact name",
                      result.stderr.decode())


class Refused(unittest.TestCase):
    def test_what_cannot_be_made_is_refused_with_a_reason(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "rows.csv")
            cases = [
                (["apparent", "--readings", EXPORT, "--crs", "EPSG:4326"], "system of degrees"),
                (["apparent", "--readings", EXPORT, "--crs", "UTM 35S"], "no system's exact name"),
                (["apparent", "--readings", EXPORT, "--crs", "EPSG:99999"], "PROJ knows no such"),
                (["apparent", "--readings", EXPORT, "--kml", os.path.join(d, "a.kml")],
                 "needs the survey's coordinate reference system"),
                (["apparent", "--readings", EXPORT, "--grid", os.path.join(d, "a.png")],
                 "is no GeoTIFF (.tif) or Surfer (.grd) file's name"),
                (["apparent", "--readings", EXPORT, "--contours", "auto"], "draws on the map"),
                (["apparent", "--readings", EXPORT, "--contours", "count:0", "--map",
                  os.path.join(d, "m.svg")], "count:N wants a whole number"),
                (["table", "--crs", UTM], "give --origin"),
                (["apparent", "--readings", EXPORT, "--grid", os.path.join(d, "a.tif"),
                  "--cell", "0.001"], "give a larger --cell"),
            ]
            # More columns than a GeoPackage layer holds.
            wide = os.path.join(d, "wide.csv")
            with open(wide, "w") as f:
                f.write("xa,ya,xb,yb,xm,ym,xn,yn,voltage,current,"
                        + ",".join(f"c{i}" for i in range(2000)) + "\n")
                f.write("0,0,1200,0,400,0,420,0,0.004,1.5," + ",".join("1" * 2000) + "\n")
            cases.append((["apparent", "--readings", wide, "--gpkg", os.path.join(d, "w.gpkg")],
                          "2002 columns of the readings, more than the 1995 fields a GeoPackage "
                          "layer holds"))
            for args, said in cases:
                with self.subTest(args[-2:]):
                    result = tool(*args, "-o", out, status=2)
                    self.assertIn(said, result.stderr.decode())
                    self.assertTrue(result.stderr.decode().startswith("rhofac: "))
            self.assertEqual(sorted(os.listdir(d)), ["wide.csv"])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
