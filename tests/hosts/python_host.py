"""The installed Python module: the sample table bit for bit, the legacy call
and the refusals. Usage: python_host.py EXPECTED_HEX"""
import array
import ctypes
import math
import random
import struct
import sys
import unittest

import rhofac

EXPECTED = None
SAMPLE = (2400.0, 40.0, -2, 194, 40.0, 200.0, 2, -25, 20.0)


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


class SampleTable(unittest.TestCase):
    def test_compute_table_matches_bit_for_bit(self):
        table = rhofac.compute_table(*SAMPLE)
        self.assertEqual((table.records, table.fields), (100, 5))
        self.assertIsInstance(table.values, array.array)
        self.assertEqual([bits(v) for v in table.values], EXPECTED)
        self.assertEqual(bits(table[2, 3]), 0x47309E56)
        self.assertEqual(table.rows()[1][:2], [-2.0, 460.0])

    def test_legacy_call_fills_the_callers_array(self):
        table, ierr = rhofac.call_rhofac(*SAMPLE, 100, 5, ierr=7)
        self.assertEqual(ierr, 7)  # success leaves the flag as it was
        self.assertEqual([bits(v) for v in table], EXPECTED)

    def test_legacy_rejection_sets_ierr_and_keeps_the_array(self):
        table = array.array("f", [1.5] * 500)
        layout = list(SAMPLE)
        layout[8] = 0.0  # DUNIT
        table, ierr = rhofac.call_rhofac(*layout, 100, 5, table=table)
        self.assertEqual(ierr, 1)
        self.assertEqual(set(table), {1.5})

    def test_too_small_array_is_refused(self):
        _, ierr = rhofac.call_rhofac(*SAMPLE, 99, 5)
        self.assertEqual(ierr, 1)

    def test_numpy_when_installed(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("NumPy is not installed")
        array2d = rhofac.compute_table(*SAMPLE).to_numpy()
        self.assertEqual(array2d.shape, (100, 5))
        self.assertEqual(array2d.dtype, numpy.float32)
        self.assertEqual([int(b) for b in array2d.view(numpy.uint32).ravel()], EXPECTED)


class Refusals(unittest.TestCase):
    CASES = [
        ("unit", 8, 0.0, "station unit"),
        ("dipole", 1, math.nan, "dipole length"),
        ("step", 4, 10.0, "shorter than one station unit"),
        ("AB not finite", 0, math.inf, "not finite"),
        ("line spacing NaN", 5, math.nan, "not a number"),
    ]

    def test_each_reason_is_named(self):
        for what, index, value, words in self.CASES:
            with self.subTest(what):
                layout = list(SAMPLE)
                layout[index] = value
                with self.assertRaises(rhofac.RhofacError) as caught:
                    rhofac.compute_table(*layout)
                self.assertIn(words, str(caught.exception))

    def test_layouts_that_would_end_the_process_raise_in_the_legacy_call(self):
        layout = list(SAMPLE)
        layout[0] = math.nan
        with self.assertRaises(rhofac.RhofacError):
            rhofac.call_rhofac(*layout, 100, 5)

    def test_counts_outside_int32(self):
        layout = list(SAMPLE)
        layout[3] = 2 ** 31
        with self.assertRaises(rhofac.RhofacError):
            rhofac.compute_table(*layout)


class Arguments(unittest.TestCase):
    def test_integers_must_be_integral(self):
        for index, value in ((2, 2.9), (2, 2.0), (3, "5"), (6, True), (7, None)):
            with self.subTest(value=value):
                layout = list(SAMPLE)
                layout[index] = value
                with self.assertRaises(TypeError) as caught:
                    rhofac.compute_table(*layout)
                self.assertIn(("ab", "mn", "first", "last", "station_spacing", "line_spacing",
                               "lines", "a_station", "unit")[index], str(caught.exception))

    def test_reals_refuse_strings_and_bools(self):
        for value in ("2400", True):
            layout = list(SAMPLE)
            layout[0] = value
            with self.assertRaises(TypeError):
                rhofac.compute_table(*layout)

    def test_non_finite_values_name_their_argument(self):
        for index, name in ((8, "unit"), (1, "mn"), (0, "ab"), (5, "line_spacing")):
            with self.subTest(name):
                layout = list(SAMPLE)
                layout[index] = math.nan
                with self.assertRaises(rhofac.RhofacError) as caught:
                    rhofac.compute_table(*layout)
                self.assertTrue(str(caught.exception).startswith(name + " = nan"),
                                str(caught.exception))

    def test_huge_layout_is_a_memory_error_with_the_size(self):
        with self.assertRaises(MemoryError) as caught:
            rhofac.compute_table(2400, 40, -2 ** 30 + 1, 2 ** 30 - 1, 1, 200, 2 ** 31 - 4, 0, 1)
        self.assertIn("records", str(caught.exception))

    def test_every_public_name_is_documented(self):
        for name in rhofac.__all__:
            self.assertTrue(getattr(rhofac, name).__doc__, name)
        for name in ("station", "rows", "to_numpy", "to_pandas"):
            self.assertTrue(getattr(rhofac.Table, name).__doc__, name)


class ShapeRules(unittest.TestCase):
    def test_python_shapes_are_the_librarys(self):
        """Over random layouts, the table the module sizes is exactly the one
        the routine accepts: its size passes and one float less is refused,
        and the layouts the module rejects the routine rejects too."""
        rng = random.Random(1213)
        routine = rhofac.load_library().RHOFAC
        f, i = ctypes.c_float, ctypes.c_int32
        buffer = (ctypes.c_float * 4096)()

        def ierr_of(layout, ndim1, ndim2):
            ab, mn, first, last, dsta, dline, lines, na, unit = layout
            ierr = i(0)
            routine(ctypes.byref(f(ab)), ctypes.byref(f(mn)), ctypes.byref(i(first)),
                    ctypes.byref(i(last)), ctypes.byref(f(dsta)), ctypes.byref(f(dline)),
                    ctypes.byref(i(lines)), ctypes.byref(i(na)), ctypes.byref(f(unit)),
                    ctypes.byref(i(ndim1)), ctypes.byref(i(ndim2)), buffer, ctypes.byref(ierr))
            return ierr.value

        checked = 0
        for _ in range(3000):
            layout = (rng.choice([2400.0, 100.0, 0.0]), rng.choice([40.0, -10.0, 0.0, 5.5]),
                      rng.randint(-60, 60), rng.randint(-60, 60),
                      rng.choice([40.0, -40.0, 0.9, 10.0, 59.9, -25.0, 0.0, 3.0]), 200.0,
                      rng.randint(-4, 6), rng.randint(-30, 30),
                      rng.choice([20.0, 0.3, -20.0, 1.0, 0.0, 50.0]))
            layout = tuple(ctypes.c_float(v).value if isinstance(v, float) else v
                           for v in layout)
            ab, mn, first, last, dsta, dline, lines, na, unit = layout
            try:
                records, fields, _ = rhofac._shape(ab, mn, first, last, dsta, dline, lines, unit)
            except rhofac.RhofacError:
                self.assertEqual(ierr_of(layout, 4096, 1), 1, layout)
                continue
            size = records * fields
            self.assertLessEqual(size, 4096)
            self.assertEqual(ierr_of(layout, size, 1), 0, layout)
            if size > 0:
                self.assertEqual(ierr_of(layout, size - 1, 1), 1, layout)
            checked += 1
        self.assertGreater(checked, 1000)


class Pandas(unittest.TestCase):
    def test_long_form(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        frame = rhofac.compute_table(*SAMPLE).to_pandas()
        self.assertEqual(list(frame.columns), ["station", "line", "y", "position", "k"])
        self.assertEqual(len(frame), 99 * 3)
        row = frame[(frame.station == 0) & (frame.line == 1)].iloc[0]
        self.assertEqual((row.y, row.position), (200.0, 500.0))
        self.assertEqual(bits(float(row.k)), 0x47309E56)
        # exact station numbers where the float field cannot hold them
        big = rhofac.compute_table(1000, 1, 20000500, 20000503, 1, 10, 0, 20000000, 1)
        self.assertEqual(list(big.to_pandas().station), [20000500, 20000501, 20000502, 20000503])


LAYOUT = dict(ab=2400.0, mn=40.0, first=-2, last=194, station_spacing=40.0, line_spacing=200.0,
              lines=2, a_station=-25, unit=20.0)
TOOL_LAYOUT = ["--ab", "2400", "--mn", "40", "--first", "-2", "--last", "194", "--step", "40",
               "--line-spacing", "200", "--lines", "2", "--a-station", "-25", "--unit", "20"]


def tool_rows(*args, stdin=None, layout=None):
    """Rows of the installed rhofac tool's CSV output, as dicts of text."""
    import csv
    import io
    import os
    import subprocess
    tool = os.environ.get("RHOFAC_TOOL")
    if not tool:
        raise unittest.SkipTest("RHOFAC_TOOL is not set")
    result = subprocess.run([tool, *args, "--quiet", *(layout or TOOL_LAYOUT)], input=stdin,
                            capture_output=True, check=True)
    return list(csv.DictReader(io.StringIO(result.stdout.decode())))


class Reasons(unittest.TestCase):
    """The module words a rejected layout as the library does: its reasons
    are compared with the tool's, which prints the library's own text."""

    CASES = [  # the module's arguments, the tool's options
        ({"unit": 0.0}, ["--unit", "0"]),
        ({"mn": 0.0}, ["--mn", "0"]),
        ({"station_spacing": 10.0}, ["--step", "10"]),
        ({"station_spacing": 1e30, "unit": 1e-30}, ["--step", "1e30", "--unit", "1e-30"]),
        ({"first": -2**31, "last": 2**31 - 1}, ["--first", "-2147483648", "--last", "2147483647"]),
    ]

    def test_reasons_are_the_librarys(self):
        import os
        import subprocess
        tool = os.environ.get("RHOFAC_TOOL")
        if not tool:
            self.skipTest("RHOFAC_TOOL is not set")
        names = ["ab", "mn", "first", "last", "station_spacing", "line_spacing", "lines",
                 "a_station", "unit"]
        for arguments, options in self.CASES:
            with self.subTest(options=options):
                layout = dict(zip(names, SAMPLE))
                layout.update(arguments)
                with self.assertRaises(rhofac.RhofacError) as caught:
                    rhofac.compute_table(*layout.values())
                result = subprocess.run([tool, *options, "--quiet"], capture_output=True)
                self.assertEqual(result.returncode, 2)
                message = result.stderr.decode().splitlines()[0]
                # "rhofac: --unit: REASON" and "unit = 0.0: REASON"
                self.assertEqual(str(caught.exception).split(": ", 1)[1],
                                 message.split(": ", 2)[2])


class Survey(unittest.TestCase):
    """apparent_resistivity and plan give the tool's numbers, bit for bit."""

    def setUp(self):
        try:
            import numpy  # noqa: F401
        except ImportError:
            self.skipTest("NumPy is not installed")

    def test_apparent_resistivity_as_the_tool(self):
        import numpy
        rng = random.Random(5)
        readings = [(rng.randrange(-2, 195, 2), rng.randrange(-2, 3), rng.uniform(-5, 50),
                     rng.choice([0.5, 1.25, 2.0, 7.0])) for _ in range(500)]
        readings.append((94, 0, 1.0, 1.0))  # K = 0 there
        text = "station,line,voltage,current\n" + "".join(
            f"{s},{l},{v!r},{i!r}\n" for s, l, v, i in readings)
        expected = tool_rows("apparent", "--readings", "-", "--side", "both",
                             "--origin", "1000,2000", "--azimuth", "30", stdin=text.encode())
        station, line, voltage, current = (numpy.array(c) for c in zip(*readings))
        got = rhofac.apparent_resistivity(station, line, voltage, current, side="both",
                                          origin=(1000, 2000), azimuth=30, **LAYOUT)
        self.assert_same_columns(got, expected)
        with self.assertRaisesRegex(rhofac.RhofacError, "reading 1: station 11 is not"):
            rhofac.apparent_resistivity([10, 11], [0, 0], [1, 1], [1, 1], **LAYOUT)
        with self.assertRaisesRegex(rhofac.RhofacError,
                                    "reading 0: line -1 is on the other side of line 0"):
            rhofac.apparent_resistivity([10], [-1], [1], [1], **LAYOUT)
        with self.assertRaisesRegex(rhofac.RhofacError, "reading 0: line 3 is not a line"):
            rhofac.apparent_resistivity([10], [3], [1], [1], **LAYOUT)

    def test_units_are_scaled_as_the_tool_scales_a_file(self):
        # 11.8 mV / 1e3 is not the double nearest 0.0118; the tool divides
        # the decimal text, and so must the module.
        import numpy
        rng = random.Random(9)
        readings = [(rng.randrange(-2, 195, 2), rng.randrange(0, 3),
                     round(rng.uniform(0.1, 900), rng.randrange(0, 5)),
                     round(rng.uniform(100, 3000), rng.randrange(0, 3))) for _ in range(400)]
        readings.append((10, 0, 11.8, 1500.0))
        text = "station,line,voltage,current\n" + "".join(
            f"{s},{l},{v!r},{i!r}\n" for s, l, v, i in readings)
        for voltage_unit, current_unit in (("mV", "mA"), ("uV", "A")):
            expected = tool_rows("apparent", "--readings", "-", "--voltage-unit", voltage_unit,
                                 "--current-unit", current_unit, stdin=text.encode())
            station, line, voltage, current = (numpy.array(c) for c in zip(*readings))
            got = rhofac.apparent_resistivity(station, line, voltage, current,
                                              voltage_unit=voltage_unit,
                                              current_unit=current_unit, **LAYOUT)
            self.assert_same_columns(got, expected)
        self.assertEqual(got["voltage"][-1], 11.8e-6)
        got = rhofac.apparent_resistivity([10], [0], [11.8], [1500], voltage_unit="mV",
                                          current_unit="mA", **LAYOUT)
        self.assertEqual(got["voltage"][0], 0.0118)
        self.assertNotEqual(11.8 / 1e3, 0.0118)

    def assert_same_columns(self, got, expected):
        """The module's columns against the tool's CSV rows, bit for bit (k
        is a float: its text is the shortest that reads back to it)."""
        import numpy
        self.assertEqual(got.columns, list(expected[0]) if expected else got.columns)
        self.assertEqual(len(got), len(expected))
        for name in got.columns:
            if name in ("useful", "readable"):
                self.assertEqual([bool(v) for v in got[name]],
                                 [r[name] == "true" for r in expected], name)
                continue
            kind = numpy.float32 if name == "k" else numpy.float64
            want = [kind(r[name]) if r[name] else math.nan for r in expected]
            self.assertEqual(numpy.asarray(want, kind).tobytes(),
                             numpy.asarray(got[name], kind).tobytes(), name)

    def test_random_layouts_as_the_tool(self):
        # The module and the tool on the same survey library: the same bits
        # for layouts of every kind, placed on either side and turned.
        rng = random.Random(24)
        for _ in range(12):
            unit = rng.choice([20.0, 0.1, 2.5, 7.0, 1.0, 0.123456789])
            layout = dict(ab=rng.choice([2400.0, 1000.0, 333.3, 24.0]),
                          mn=rng.choice([40.0, 10.0, 0.4, 5.0]), first=rng.randrange(-40, 10),
                          station_spacing=unit * rng.randrange(1, 4),
                          line_spacing=rng.choice([200.0, 50.0, 0.7]),
                          lines=rng.randrange(0, 4), a_station=rng.randrange(-30, 5), unit=unit)
            layout["last"] = layout["first"] + rng.randrange(0, 60)
            options = ["--ab", repr(layout["ab"]), "--mn", repr(layout["mn"]),
                       "--first", str(layout["first"]), "--last", str(layout["last"]),
                       "--step", repr(layout["station_spacing"]),
                       "--line-spacing", repr(layout["line_spacing"]),
                       "--lines", str(layout["lines"]), "--a-station", str(layout["a_station"]),
                       "--unit", repr(unit)]
            side = rng.choice(["left", "right", "both"])
            placement = ["--side", side]
            origin = None
            if rng.random() < 0.5:
                origin = (rng.uniform(0, 6e5), rng.uniform(0, 7e6))
                azimuth = rng.choice([0.0, 90.0, 270.0, rng.uniform(-360, 360)])
                placement += ["--origin", f"{origin[0]!r},{origin[1]!r}", "--azimuth", repr(azimuth)]
            else:
                azimuth = 0.0
            with self.subTest(layout=layout, side=side, origin=origin, azimuth=azimuth):
                expected = tool_rows("plan", "--current", "1.5", "--rho", "120", *placement,
                                     layout=options)
                got = rhofac.plan(1.5, 120, side=side, origin=origin, azimuth=azimuth, **layout)
                self.assert_same_columns(got, expected)
                picked = rng.sample(expected, min(len(expected), 40))
                text = "station,line,voltage,current\n" + "".join(
                    f"{r['station']},{r['line']},{rng.uniform(-1, 1)!r},{rng.uniform(0.1, 3)!r}\n"
                    for r in picked)
                expected = tool_rows("apparent", "--readings", "-", *placement, stdin=text.encode(),
                                     layout=options)
                readings = [line.split(",") for line in text.splitlines()[1:]]
                station, line, voltage, current = (
                    [kind(r[i]) for r in readings] for i, kind in enumerate((int, int, float, float)))
                got = rhofac.apparent_resistivity(station, line, voltage, current, side=side,
                                                  origin=origin, azimuth=azimuth, **layout)
                self.assert_same_columns(got, expected)

    def test_plan_as_the_tool(self):
        expected = tool_rows("plan", "--current", "2", "--rho", "70", "--side", "right",
                             "--min-voltage", "0.003", "--useful-width", "300")
        got = rhofac.plan(2, 70, side="right", min_voltage=0.003, useful_width=300, **LAYOUT)
        self.assert_same_columns(got, expected)
        try:
            import pandas  # noqa: F401
        except ImportError:
            return
        frame = got.to_pandas()
        self.assertEqual(list(frame.columns), got.columns)
        self.assertEqual(len(frame), 297)


class Readings(unittest.TestCase):
    """read_readings reads a file as the tool does: the same rows, numbers,
    messages and warnings."""

    # A spreadsheet's export: byte-order mark, CR LF, semicolons, decimal
    # commas, an instrument's column names with their units, a reading not
    # taken, a blank row, IP windows.
    EXPORT = ("\ufeffStn;Line;Vp (mV);In (mA);M (mV/V);M1 (mV/V);TM1 (ms);Remark\r\n"
              "-2;0;11,8;1500;4,2;5,1;40;ok\r\n"
              "0;-1;NA;1500;;;40;no contact\r\n"
              ";;;;;;;\r\n"
              "2;1;-13,2;1500;3,9;4,0;40;leads?\r\n"
              "98;2;0,25;1480;4,4;5,3;40;\"far; noisy\"\r\n")
    PLACED = dict(side="both", origin=(512000.5, 6203000.25), azimuth=30.0)
    PLACED_OPTIONS = ["--side", "both", "--origin", "512000.5,6203000.25", "--azimuth", "30"]

    def setUp(self):
        import os
        import tempfile
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        if not os.environ.get("RHOFAC_TOOL"):
            self.skipTest("RHOFAC_TOOL is not set")
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def file(self, text, name="readings.csv"):
        import os
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as out:
            out.write(text.encode() if isinstance(text, str) else text)
        return path

    def tool(self, *args):
        import os
        import subprocess
        return subprocess.run([os.environ["RHOFAC_TOOL"], "apparent", *args, *TOOL_LAYOUT],
                              capture_output=True)

    def read(self, path, **options):
        import warnings
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            frame = rhofac.read_readings(path, **options, **LAYOUT)
        return frame, [str(w.message) for w in said if w.category is rhofac.RhofacWarning]

    def test_ip_decays_by_station_as_the_tool_judges_them(self):
        import csv
        import io
        import numpy
        head = ("station,line,voltage,current,M (mV/V),Mdly (ms),"
                + ",".join(f"M{i} (mV/V)" for i in range(1, 5)) + ","
                + ",".join(f"TM{i} (ms)" for i in range(1, 5)) + "\n")
        rows = "10,0,0.0125,2,8.1,120,10.3,8.9,15.7,7.1,40,40,40,40\n" \
               "12,0,0.0129,2,7.4,120,10.3,8.9,7.9,7.1,40,40,40,40\n"
        path = self.file((head + rows).encode())
        frame, _ = self.read(path, **self.PLACED)
        result = self.tool("--readings", path, *self.PLACED_OPTIONS)
        expected = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(list(frame.columns), list(expected[0]))
        self.assertEqual(list(frame.columns)[-6:], ["m_normalised", "metal_factor", "m_windows",
                                                    "decay_b", "decay_rms", "decay_flag"])
        self.assertEqual(list(frame.decay_flag), [r["decay_flag"] for r in expected])
        self.assertEqual(frame.decay_flag[0], "jump")
        for name in ("m_normalised", "metal_factor", "m_windows", "decay_b", "decay_rms"):
            self.assertEqual(numpy.asarray([float(r[name]) for r in expected]).tobytes(),
                             numpy.asarray(frame[name], numpy.float64).tobytes(), name)

    def test_a_spreadsheet_export_as_the_tool_reads_it(self):
        import csv
        import io
        import numpy
        path = self.file(self.EXPORT)
        frame, said = self.read(path, **self.PLACED)
        result = self.tool("--readings", path, *self.PLACED_OPTIONS)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual(list(frame.columns), list(expected[0]))
        self.assertEqual(len(frame), 4)
        for name in frame.columns:
            column = frame[name]
            if column.dtype == object:
                self.assertEqual(list(column), [r[name] for r in expected], name)
                continue
            kind = numpy.float32 if name == "k" else numpy.float64
            want = [kind(r[name].replace(",", ".")) if r[name] else math.nan for r in expected]
            self.assertEqual(numpy.asarray(want, kind).tobytes(),
                             numpy.asarray(column, kind).tobytes(), name)
        self.assertTrue(math.isnan(frame.rhoa[1]) and math.isnan(frame.voltage[1]))
        self.assertEqual(frame.Remark[3], "far; noisy")
        # The tool's warnings, word for word: the reading not taken, the
        # negative rho_a, the stations not read.
        tool_said = [line[len("rhofac: warning: "):] for line in result.stderr.decode().splitlines()
                     if line.startswith("rhofac: warning: ")]
        self.assertEqual(said, tool_said)
        self.assertEqual(frame.attrs["warnings"], tool_said)
        self.assertTrue(any("negative" in line for line in said), said)
        self.assertEqual(frame.attrs["chargeability"], "M (mV/V)")
        self.assertEqual(frame.attrs["ip_windows"], [(1, "M1 (mV/V)", "TM1 (ms)")])
        self.assertEqual(list(frame.attrs["file_lines"]), [2, 3, 5, 6])

    def test_every_bad_row_as_the_tool_says_it(self):
        text = ("station,line,voltage,current\n"
                "0,0,1.5,2\n"
                "3,0,1,2\n"          # not a station
                "0,9,1,2\n"          # not a line
                "2,0,\"1,5\",2\n"    # a decimal comma in a comma-separated file
                "4,0,1,0\n"          # no current
                "6,1,1\n")           # a field short
        path = self.file(text)
        result = self.tool("--readings", path)
        self.assertEqual(result.returncode, 2)
        tool_lines = [line[len("rhofac: "):] for line in result.stderr.decode().splitlines()]
        with self.assertRaises(rhofac.RhofacError) as caught:
            self.read(path)
        lines = str(caught.exception).splitlines()
        self.assertEqual(lines[:5], tool_lines[:5])
        self.assertEqual(len([l for l in lines if l.startswith(path + ":")]), 5)
        self.assertEqual(lines[-1], f"5 bad rows in {path}")
        frame, said = self.read(path, skip_bad_rows=True)
        self.assertEqual(list(frame.station), [0])
        self.assertEqual(said[:5], tool_lines[:5])
        self.assertIn("5 bad rows skipped (--skip-bad-rows)", said)
        # strict: a reading not taken is a bad row too.
        path = self.file("station,line,voltage,current\n0,0,NA,2\n")
        with self.assertRaisesRegex(rhofac.RhofacError, ":2:3: voltage 'NA' is not a number"):
            self.read(path, strict=True)

    def test_readings_at_surveyed_positions_need_no_layout(self):
        import csv
        import io
        import numpy
        import os
        import warnings
        fixtures = os.path.join(os.path.dirname(__file__), "..", "fixtures", "field")
        for name, options, tool_options in (
                ("instrument-export.csv", {}, []),
                ("gradient-coordinates.csv", {"k_distances": "3d", "max_k": 50000},
                 ["--k-distances", "3d", "--max-k", "50000"])):
            path = os.path.join(fixtures, name)
            with self.subTest(name=name):
                with warnings.catch_warnings(record=True) as said:
                    warnings.simplefilter("always")
                    frame = rhofac.read_readings(path, **options)
                result = self.tool_placed("--readings", path, *tool_options)
                expected = list(csv.DictReader(io.StringIO(result.stdout.decode())))
                self.assertEqual(list(frame.columns), list(expected[0]))
                for column in frame.columns:
                    if frame[column].dtype == object:
                        self.assertEqual(list(frame[column]), [r[column] for r in expected])
                        continue
                    want = [float(r[column]) if r[column] else math.nan for r in expected]
                    self.assertEqual(numpy.asarray(want).tobytes(),
                                     numpy.asarray(frame[column], numpy.float64).tobytes(),
                                     column)
                tool_said = [line[len("rhofac: warning: "):]
                             for line in result.stderr.decode().splitlines()]
                self.assertEqual([str(w.message) for w in said], tool_said)
        path = self.file("xm,ym,xn,yn,v,i\n400,10,420,10,0.004,1.5\n")
        with self.assertRaisesRegex(rhofac.RhofacError, "no position of A: a column xa"):
            rhofac.read_readings(path)
        frame = rhofac.read_readings(path, a_position=(0, 0), b_position=(1200, 0, 2))
        self.assertEqual(frame.k[0], rhofac.k_from_positions((0, 0), (1200, 0), (400, 10),
                                                              (420, 10)))
        with self.assertRaisesRegex(rhofac.RhofacError, "need the layout"):
            rhofac.read_readings(self.file("station,line,v,i\n0,0,1,1\n"))

    def tool_placed(self, *args):
        import os
        import subprocess
        return subprocess.run([os.environ["RHOFAC_TOOL"], "apparent", *args], capture_output=True)

    def test_columns_and_units_given(self):
        path = self.file("Pos,L,Umess,Strom\n0,0,12.5,1500\n")
        roles = {"station": "Pos", "line": "L", "voltage": "Umess", "current": "Strom"}
        frame, _ = self.read(path, columns=roles, voltage_unit="mV", current_unit="mA")
        result = self.tool("--readings", path, "--column", "station=Pos", "--column", "line=L",
                           "--column", "voltage=Umess", "--column", "current=Strom",
                           "--voltage-unit", "mV", "--current-unit", "mA", "--format", "json")
        import json
        row = json.loads(result.stdout)["rows"][0]
        self.assertEqual((frame.voltage[0], frame.current[0], frame.rhoa[0]),
                         (row["voltage"], row["current"], row["rhoa"]))
        with self.assertRaisesRegex(rhofac.RhofacError, "no 'station' column"):
            self.read(path)
        path = self.file("stn,ln,VMN (mV),IAB (mA)\n0,0,12.5,1500\n")
        with self.assertRaisesRegex(rhofac.RhofacError, "the voltage unit V and the header's "
                                                        "'VMN \\(mV\\)' disagree"):
            self.read(path, voltage_unit="V")
        # Chargeability: by name, by --column, none where two names take it,
        # and refused in a unit of another quantity.
        for header, columns, expected in (("ip,remark", None, "ip"), ("ip,M", None, None),
                                          ("ip,M", {"chargeability": "M"}, "M")):
            path = self.file(f"stn,ln,v,i,{header}\n0,0,1,1,2,3\n")
            frame, _ = self.read(path, columns=columns)
            self.assertEqual(frame.attrs["chargeability"], expected, header)
        # In ms (an integral chargeability) it is kept as it is.
        frame, _ = self.read(self.file("stn,ln,v,i,M (ms)\n0,0,1,1,2\n"))
        self.assertEqual(frame.attrs["chargeability"], "M (ms)")
        path = self.file("stn,ln,v,i,M (%)\n0,0,1,1,2\n")
        with self.assertRaisesRegex(rhofac.RhofacError, "'M \\(%\\)' is in %, not mV/V"):
            self.read(path)
        with self.assertRaisesRegex(rhofac.RhofacError, "empty.csv: no header row"):
            self.read(self.file(b"", "empty.csv"))
        with self.assertRaises(rhofac.RhofacError):
            self.read(path + ".missing")


class Positions(unittest.TestCase):
    """k_from_positions against the geometric factor written out here."""

    FIXTURES = __import__("os").path.join(__import__("os").path.dirname(__file__), "..",
                                          "fixtures", "field")

    def setUp(self):
        try:
            import numpy  # noqa: F401
        except ImportError:
            self.skipTest("NumPy is not installed")

    @staticmethod
    def factor(a, b, m, n):
        g = lambda p, q: 1.0 / math.dist(p, q)  # noqa: E731
        return 2 * math.pi / (g(a, m) - g(b, m) - g(a, n) + g(b, n))

    def assert_factor(self, k, a, b, m, n):
        """2 pi / K against the sum of reciprocal distances, to the
        rounding of its terms (near an equipotential they cancel)."""
        terms = [1.0 / math.dist(p, q) for p, q in ((a, m), (b, m), (a, n), (b, n))]
        want = terms[0] - terms[1] - terms[2] + terms[3]
        self.assertLess(abs(2 * math.pi / k - want), 1e-14 * sum(terms), (a, b, m, n))

    def test_random_quadrupoles(self):
        import numpy
        rng = random.Random(27)
        cases = []
        for kind in ("scattered", "collinear", "across") * 100:
            a = (rng.uniform(-50, 50), rng.uniform(-50, 50))
            b = (a[0] + rng.uniform(200, 3000), a[1] + rng.uniform(-50, 50))
            if kind == "collinear":
                b = (b[0], a[1])
                m = (rng.uniform(a[0] - 500, b[0] + 500), a[1])
                n = (m[0] + rng.choice([-1, 1]) * rng.uniform(1, 50), a[1])
            else:
                m = (rng.uniform(a[0], b[0]), rng.uniform(-800, 800))
                n = ((m[0], m[1] + rng.uniform(5, 60)) if kind == "across"
                     else (m[0] + rng.uniform(5, 60), m[1] + rng.uniform(-1, 1)))
            cases.append((a, b, m, n))
        a, b, m, n = (numpy.array(c) for c in zip(*cases))
        k = rhofac.k_from_positions(a, b, m, n)
        self.assertEqual(k.shape, (300,))
        for got, case in zip(k, cases):
            self.assert_factor(got, *case)
        # A and B swapped: K changes sign.
        swapped = rhofac.k_from_positions(b, a, m, n)
        self.assertTrue(numpy.allclose(swapped, -k, rtol=1e-12, atol=0))
        # Elevations: "3d" takes them, "2d" (the default) does not.
        z = lambda p, h: numpy.concatenate([p, numpy.full((len(p), 1), h)], axis=1)  # noqa: E731
        self.assertTrue(numpy.array_equal(rhofac.k_from_positions(z(a, 5.0), b, m, z(n, -3.0)), k))
        k3 = rhofac.k_from_positions(z(a, 5.0), z(b, 0.0), z(m, 0.0), z(n, -3.0), distances="3d")
        for got, (pa, pb, pm, pn) in zip(k3, cases):
            self.assert_factor(got, (*pa, 5.0), (*pb, 0.0), (*pm, 0.0), (*pn, -3.0))
        # One reading, coincident electrodes, and shapes that do not fit.
        self.assertAlmostEqual(rhofac.k_from_positions((0, 0), (100, 0), (40, 0), (60, 0)),
                               self.factor((0, 0), (100, 0), (40, 0), (60, 0)), delta=1e-9)
        # A potential electrode on a current one: K = 0; M on N: infinite.
        self.assertEqual(rhofac.k_from_positions((0, 0), (100, 0), (0, 0), (60, 0)), 0.0)
        self.assertFalse(math.isfinite(rhofac.k_from_positions((0, 0), (100, 0), (60, 0), (60, 0))))
        with self.assertRaises(rhofac.RhofacError):
            rhofac.k_from_positions([[0, 0, 0, 0]], b[:1], m[:1], n[:1])
        with self.assertRaises(rhofac.RhofacError):
            rhofac.k_from_positions(a[:2], b[:3], m[:3], n[:3])

    def test_the_fixtures_agree(self):
        """The instrument's own K, from its two-decimal positions, against K
        of those positions, and of the same survey's three-decimal ones."""
        import csv
        import numpy
        with open(f"{self.FIXTURES}/instrument-export.csv", encoding="latin-1") as f:
            export = list(csv.DictReader(f))
        with open(f"{self.FIXTURES}/gradient-coordinates.csv") as f:
            plain = list(csv.DictReader(f))
        self.assertEqual(len(export), len(plain))
        point = lambda rows, names: numpy.array([[float(r[c]) for c in names] for r in rows])  # noqa: E731
        e = [point(export, [f"x{p} (m)", f"y{p} (m)"]) for p in "ABMN"]
        k_export = rhofac.k_from_positions(*e)
        file_k = numpy.array([float(r["Coef. k (m)"]) for r in export])
        # The instrument's K is of the positions before they were written
        # to two decimals: the export's own positions give it within what
        # 5 mm on a 20 m dipole make (a few parts in ten thousand).
        self.assertLess(numpy.max(numpy.abs(k_export / file_k - 1)), 1e-3)
        p = [point(plain, [f"x{q}", f"y{q}"]) for q in "abmn"]
        k_plain = rhofac.k_from_positions(*p)
        # The plain file's three decimals come ten times closer.
        self.assertLess(numpy.max(numpy.abs(k_plain / file_k - 1)), 1e-4)


class Block(unittest.TestCase):
    """read_survey reads a block of setups as the tool does: the same
    columns, numbers bit for bit, names and messages."""

    SURVEY = """[grid]
stations = "E"
lines = "N"
station_spacing = 25
line_spacing = 100
origin = [500000.0, 7000000.0]

[[setup]]
id = "S1"
reference = true
a = "8600E 10000N"
b = "10400E 10000N"
mn = 25
stations = "9300E 9900E"
lines = "9900N 10100N"
readings = "s1.csv"

[[setup]]
id = "S2"
a = "9400E 10000N"
b = "11200E 10000N"
mn = 25
stations = "9800E 10600E"
lines = "9900N 10100N"
readings = "s2.csv"
"""

    def setUp(self):
        import os
        import tempfile
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        if not os.environ.get("RHOFAC_TOOL"):
            self.skipTest("RHOFAC_TOOL is not set")
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.survey = os.path.join(self.folder.name, "block.toml")
        with open(self.survey, "w") as f:
            f.write(self.SURVEY)
        # Voltages made up along the block, S2's 10 % higher; the two share
        # the stations 9800E to 9900E.
        # S1's readings have three IP windows (and so decays), S2's none.
        for name, (first, last), factor in (("s1", (9300, 9900), 1.0),
                                            ("s2", (9800, 10600), 1.1)):
            windows = name == "s1"
            with open(os.path.join(self.folder.name, name + ".csv"), "w") as f:
                f.write("station,line,voltage,current,chargeability,remark" +
                        (",Mdly,M1,M2,M3,TM1,TM2,TM3\n" if windows else "\n"))
                for y in (9900, 10000, 10100):
                    for x in range(first, last + 1, 25):
                        v = factor * (0.002 + 1e-6 * (x - 9000) + 1e-5 * (y - 9900) / 100)
                        m = 5 + (x % 7) / 10
                        f.write(f"{x}E,{y}N,{v:.6g},2,{m},r{x}" +
                                (f",20,{m * 1.4:.4g},{m:.4g},{m * 0.7:.4g},20,40,80\n"
                                 if windows else "\n"))

    def test_the_block_as_the_tool_reads_it(self):
        import csv
        import io
        import math
        import os
        import subprocess
        import numpy
        for level in (False, True):
            frame = rhofac.read_survey(self.survey, level=level)
            args = ["--level"] if level else []
            result = subprocess.run([os.environ["RHOFAC_TOOL"], "apparent", "--survey",
                                     self.survey, "--quiet", *args], capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            expected = list(csv.DictReader(io.StringIO(result.stdout.decode())))
            self.assertEqual(list(frame.columns), list(expected[0]))
            self.assertEqual(len(frame), len(expected))
            for name in frame.columns:
                column = frame[name]
                if column.dtype == object:
                    self.assertEqual(list(column), [r[name] for r in expected], name)
                    continue
                kind = numpy.float32 if name == "k" else numpy.float64
                for got, text in zip(column, (r[name] for r in expected)):
                    if text == "":
                        self.assertTrue(math.isnan(got), name)
                    else:
                        self.assertEqual(kind(got), kind(float(text)), name)
            if level:
                self.assertIn("setup S1: the reference, left as it is, 15 overlap pairs",
                              frame.attrs["levels"])
                s1 = frame[frame["setup"] == "S1"]
                self.assertEqual(set(s1["level_factor"]), {1.0})

    def test_what_is_wrong_is_said(self):
        import os
        with open(os.path.join(self.folder.name, "s2.csv"), "a") as f:
            f.write("10000E,10100X,0.002,2,5,bad\n")
        with self.assertRaises(rhofac.RhofacError) as caught:
            rhofac.read_survey(self.survey)
        self.assertRegex(str(caught.exception),
                         r"s2\.csv:\d+:2: '10100X' is no line name; lines are named as 10100N")
        with self.assertRaises(rhofac.RhofacError) as caught:
            rhofac.read_survey(self.survey, reference="S9")
        self.assertIn("S9", str(caught.exception))


class HostileArguments(unittest.TestCase):
    """Every bad argument raises the module's own error, with the argument's
    name, before anything is computed or allocated: never NumPy's, float()'s
    or the interpreter's end."""

    def setUp(self):
        try:
            import numpy  # noqa: F401
        except ImportError:
            self.skipTest("NumPy is not installed")

    def test_sizes_the_tool_refuses_are_refused_before_allocating(self):
        # The tool's own limit: 100 million values of the table.
        huge = dict(LAYOUT, last=2_000_000_000)
        with self.assertRaises(rhofac.RhofacError) as caught:
            rhofac.plan(2, 100, **huge)
        self.assertIn("1,000,000,003 records of 5 values, 5,000,000,015 values in all, more "
                      "than max_values 100,000,000", str(caught.exception))
        # 23 records of 5 values (22 stations on 3 lines).
        with self.assertRaisesRegex(rhofac.RhofacError, "115 values in all, more than max_values "
                                                        "114; give max_values=115"):
            rhofac.plan(2, 100, max_values=114, **dict(LAYOUT, last=40))
        self.assertEqual(len(rhofac.plan(2, 100, max_values=115, **dict(LAYOUT, last=40))), 66)

    def test_each_bad_argument_raises_the_modules_error_naming_it(self):
        import os
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "r.csv")
            with open(path, "w") as f:
                f.write("station,line,voltage,current\n0,0,1,1\n")
            cases = [  # call, the message's part
                (lambda: rhofac.plan("2", 100, **LAYOUT), "current must be a real number"),
                (lambda: rhofac.plan(2, float("nan"), **LAYOUT), "rho = nan"),
                (lambda: rhofac.plan(2, 100, azimuth="north", **LAYOUT), "azimuth must be"),
                (lambda: rhofac.plan(2, 100, origin="123", **LAYOUT), "origin must be a sequence"),
                (lambda: rhofac.plan(2, 100, origin=(1, 2, 3), **LAYOUT), "origin must hold 2"),
                (lambda: rhofac.plan(2, 100, max_values="big", **LAYOUT), "max_values must be"),
                (lambda: rhofac.apparent_resistivity([0, float("nan")], [0, 0], [1, 1], [1, 1],
                                                     **LAYOUT), "station[1] = nan"),
                (lambda: rhofac.apparent_resistivity([0.5], [0], [1], [1], **LAYOUT),
                 "station[0] = 0.5"),
                (lambda: rhofac.apparent_resistivity(["0"], [0], [1], [1], **LAYOUT),
                 "station must hold numbers"),
                (lambda: rhofac.apparent_resistivity([0], [0], ["abc"], [1], **LAYOUT),
                 "voltage must hold numbers"),
                (lambda: rhofac.apparent_resistivity([0], [0], [[1, 2], [3]], [1], **LAYOUT),
                 "voltage:"),
                (lambda: rhofac.k_from_positions("12", (1, 0), (0.4, 0), (0.6, 0)),
                 "a must be positions"),
                (lambda: rhofac.k_from_positions([("x", 0)], (1, 0), (0.4, 0), (0.6, 0)), "a:"),
                (lambda: rhofac.read_readings(path + "\0.csv", **LAYOUT), "NUL character"),
                (lambda: rhofac.read_readings(path, columns={"voltage": "v\0x"}, **LAYOUT),
                 "NUL character"),
                (lambda: rhofac.read_readings(path, a_position="123"), "a_position must be a "
                                                                       "sequence"),
                (lambda: rhofac.read_readings(path, b_position=(1, "2")), "b_position[1] must"),
                (lambda: rhofac.read_readings(path, max_k="big", **LAYOUT), "max_k must be"),
                (lambda: rhofac.read_readings(path, max_k=-1, **LAYOUT), "max_k = -1.0"),
            ]
            for call, message in cases:
                with self.subTest(message=message):
                    with self.assertRaises(rhofac.RhofacError) as caught:
                        call()
                    self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    with open(sys.argv.pop(1)) as expected:
        EXPECTED = [int(line, 16) for line in expected]
    unittest.main(verbosity=1)
