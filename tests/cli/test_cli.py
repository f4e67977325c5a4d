"""The rhofac command-line tool: usage and layout errors, each output format
read back with Python's own parsers to the library's float bits, the exact
dipole against a hand computation, warnings, output files and the plot.

Usage: test_cli.py RHOFAC_EXECUTABLE GOLDEN_DIR"""
import csv
import io
import json
import math
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
GOLDEN = None

# A layout whose table has infinite and NaN coefficients: AB < MN puts zero
# denominators on line 0 at stations 1 and 7 (-inf); parallel lines at zero
# distance are NaN at the stations on A and on B (0 and 8).
NON_FINITE = ["--ab", "8", "--mn", "10", "--first", "-3", "--last", "12", "--step", "1",
              "--unit", "1", "--a-station", "0", "--lines", "2", "--line-spacing", "0"]


def run(*args, check_status=0):
    result = subprocess.run([TOOL, *args], capture_output=True)
    if check_status is not None and result.returncode != check_status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def hex_table(*args):
    """The tool's own bit patterns, one list per record (header first)."""
    text = run("--format", "hex", "--quiet", *args).stdout.decode()
    return [[int(word, 16) for word in line.split()] for line in text.splitlines()]


def same_float(pattern, value):
    """value (a Python float or None for non-finite) read back to pattern."""
    as_float = struct.unpack("<f", struct.pack("<I", pattern))[0]
    if math.isnan(as_float):
        return isinstance(value, float) and math.isnan(value)
    return bits(value) == pattern


class Errors(unittest.TestCase):
    # (arguments, the message's text after "rhofac: ")
    CASES = [
        (["--unit", "0"], "--unit: the station unit is zero or not a number"),
        (["--mn", "-0"], "--mn: the dipole length is zero or not a number"),
        (["--step", "10"], "--step/--unit: the station spacing is shorter than one station unit"),
        (["--step", "1e30", "--unit", "1"], "--step/--unit: the station spacing is 2^31 or more"),
        (["--last", "-10"], "--first/--last: no station from -2 to -10 in steps of 2; --first -2 "
                            "is larger than --last -10 (a negative --step runs downward)"),
        (["--frist", "3"], "--frist is not an option; did you mean --first?"),
        (["apparent", "--readings", "r.csv", "--skip-bad-row"],
         "--skip-bad-row is not an option; did you mean --skip-bad-rows?"),
        (["--first", "3", "--first", "4"], "--first: given more than once; give it once"),
        (["--first", "-2147483648", "--last", "2147483647"], "--first/--last: the station range"),
        (["--ab", "nan"], "--ab: must be a finite number, not 'nan'"),
        (["--ab", "inf"], "--ab: must be a finite number"),
        (["--line-spacing", "nan"], "--line-spacing: must be a finite number"),
        (["--unit", "1e39"], "--unit: 1e39 is beyond the single-precision range (it rounds to infinity)"),
        (["--unit", "1e-50"], "--unit: 1e-50 rounds to zero in single precision"),
        # One rule for every number too small to be told from zero, whether
        # it underflows the float the library takes or the double itself.
        (["--ab", "1e-400"], "--ab: 1e-400 rounds to zero in single precision"),
        (["--ab", "-0.5e-999"], "--ab: -0.5e-999 rounds to zero in single precision"),
        (["--origin", "1e-400,5", "--format", "long"], "--origin: '1e-400' rounds to zero"),
        (["--azimuth", "2e-999", "--format", "long"], "--azimuth: '2e-999' rounds to zero"),
        (["--max-k", "1e-400"], "--max-k: '1e-400' rounds to zero"),
        (["plan", "--current", "1", "--rho", "1e-999"], "--rho: '1e-999' rounds to zero"),
        # Decimal text only, as documented.
        (["--ab", "0x10"], "--ab: '0x10' is not a number"),
        (["--origin", "0x10,5", "--format", "long"], "--origin: must be EASTING,NORTHING"),
        (["--ab", "1p3"], "--ab: '1p3' is not a number"),
        (["--ab", "twelve"], "--ab: 'twelve' is not a number"),
        (["--lines", "-1"], "--lines: must be 0 or more, not -1"),
        (["--lines", "abc"], "--lines: 'abc' is not an integer"),
        (["--first", "1.5"], "--first: '1.5' is not an integer"),
        (["--last", "3000000000"], "--last: '3000000000' is outside the 32-bit integers"),
        (["--lines", "9" * 400], "(400 bytes in all)' is outside the 32-bit integers"),
        (["--format", "xml"], "--format: 'xml' is not one of list, csv, json, hex"),
        (["--bogus"], "--bogus"),
        (["--max-k", "0"], "--max-k: must be a positive number or 'none', not '0'"),
        (["--max-k", "-5"], "--max-k: must be a positive number or 'none'"),
        (["--max-dipole-error", "x"], "--max-dipole-error: must be a positive number or 'none'"),
        (["--max-values", "0"], "--max-values: must be 1 or more"),
        (["--last", "2000000000"], "the table would have 1,000,000,003 records of 5 values, "
         "5,000,000,015 values in all, more than --max-values 100,000,000; "
         "give --max-values 5000000015 to write it"),
        (["--first", "0", "--last", "2000000000", "--step", "1", "--unit", "1",
          "--lines", "2000000000"], "more than --max-values"),
        (["--last", "10", "--max-values", "29"], "40 values in all, more than --max-values 29; give --max-values 40"),
        (["table", "--unit", "0"], "--unit: the station unit is zero"),
        (["-o", ""], "--output: the file name is empty"),
    ]

    def test_each_error_names_its_argument_and_exits_2(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = run(*args, check_status=2)
                stderr = result.stderr.decode()
                self.assertIn(message, stderr)
                # every line of it is the tool's, and none runs to hundreds of digits
                for line in stderr.splitlines():
                    self.assertTrue(line.startswith("rhofac: "), line)
                    self.assertLess(len(line), 300, line)
                self.assertEqual(result.stdout, b"")

    def test_lists_read_alike_with_blanks_around_their_commas(self):
        for option, tight, loose in (("--origin", "5e5,6e6", " 5e5 , 6e6 "),
                                     ("--a-position", "1,2,3", "1 ,\t2, 3")):
            with self.subTest(option=option):
                if option == "--origin":
                    args = ["--last", "4", "--format", "long", "--quiet", option]
                    self.assertEqual(run(*args, tight).stdout, run(*args, loose).stdout)
                else:
                    with tempfile.TemporaryDirectory() as folder:
                        path = os.path.join(folder, "r.csv")
                        with open(path, "w") as f:
                            f.write("xb,yb,xm,ym,xn,yn,v,i\n1200,0,400,0,420,0,0.004,1.5\n")
                        args = ["apparent", "--readings", path, "--quiet", option]
                        self.assertEqual(run(*args, tight).stdout, run(*args, loose).stdout)

    def test_help_and_version(self):
        self.assertIn(b"--line-spacing", run("--help").stdout)
        self.assertIn(b"table", run("--help").stdout)
        self.assertTrue(run("--version").stdout.startswith(b"rhofac "))

    def test_table_command_is_the_default(self):
        self.assertEqual(run("table", "--last", "4", "--quiet").stdout,
                         run("--last", "4", "--quiet").stdout)


class Formats(unittest.TestCase):
    def test_list_is_the_sample_files_table(self):
        with open(os.path.join(GOLDEN, "tb-1.txt"), "rb") as golden:
            expected = golden.read().split(b"\r\n", 1)[1]
        self.assertEqual(run("--quiet").stdout, expected)

    def test_hex_is_the_librarys_sample_table(self):
        with open(os.path.join(GOLDEN, "sample_table.hex")) as golden:
            expected = [int(line, 16) for line in golden]
        self.assertEqual([p for record in hex_table() for p in record], expected)

    def check_csv(self, *args):
        expected = hex_table(*args)
        rows = list(csv.reader(io.StringIO(run("--format", "csv", "--quiet", *args)
                                           .stdout.decode(), newline="")))
        header, rows = rows[0], rows[1:]
        self.assertEqual(header[:2], ["station", "position"])
        self.assertEqual(len(header), len(expected[0]))
        for field, name in enumerate(header[2:], start=2):
            self.assertEqual(bits(float(name[4:-1])), expected[0][field])  # K(y=...)
        self.assertEqual(len(rows), len(expected) - 1)
        for row, record in zip(rows, expected[1:]):
            for text, pattern in zip(row, record, strict=True):
                self.assertTrue(same_float(pattern, float(text)), (text, hex(pattern)))

    def test_csv_reads_back_bit_for_bit(self):
        self.check_csv()
        self.check_csv(*NON_FINITE)

    def check_json(self, *args):
        expected = hex_table(*args)
        document = json.loads(run("--format", "json", "--quiet", *args).stdout)
        flagged = {(item["record"], item["field"]): item["value"]
                   for item in document["non_finite"]}
        values = {(0, 2 + i): v for i, v in enumerate(document["line_distances"])}
        for r, record in enumerate(document["records"], start=1):
            values[(r, 0)], values[(r, 1)] = record["station"], record["position"]
            values.update({(r, 2 + i): v for i, v in enumerate(record["k"])})
        self.assertEqual(len(document["records"]), len(expected) - 1)
        for r, record in enumerate(expected):
            for f, pattern in enumerate(record):
                if r == 0 and f < 2:
                    continue
                value = values[(r, f)]
                if value is None:
                    value = float(flagged[(r, f)])
                self.assertTrue(same_float(pattern, value), (r, f, value, hex(pattern)))
        return document

    def test_json_reads_back_bit_for_bit(self):
        document = self.check_json()
        self.assertEqual(document["layout"]["ab"], 2400.0)
        self.assertEqual(document["station_step"], 2)
        self.assertEqual(document["non_finite"], [])
        document = self.check_json(*NON_FINITE)
        self.assertEqual(sorted({item["value"] for item in document["non_finite"]}),
                         ["-inf", "nan"])


class ExactDipole(unittest.TestCase):
    # AB 100, MN 10, stations every 10 from A, line 1 at y = 50.
    LAYOUT = ["--ab", "100", "--mn", "10", "--first", "0", "--last", "10", "--step", "10",
              "--unit", "10", "--a-station", "0", "--lines", "1", "--line-spacing", "50",
              "--quiet"]
    PI = struct.unpack("<f", struct.pack("<I", 0x40490FDA))[0]

    @classmethod
    def by_hand(cls, x, y, ab=100.0, h=5.0):
        am = math.hypot(x - h, y)
        an = math.hypot(x + h, y)
        bm = math.hypot(ab - x + h, y)
        bn = math.hypot(ab - x - h, y)
        return 2 * cls.PI / (1 / am - 1 / an - 1 / bm + 1 / bn)

    def test_exact_values_agree_with_a_hand_computation(self):
        table = hex_table("--exact-dipole", *self.LAYOUT)
        for station, x in ((2, 20.0), (5, 50.0), (9, 90.0)):
            with self.subTest(x=x):
                got = table[1 + station][3]
                self.assertLessEqual(abs(got - bits(self.by_hand(x, 50.0))), 1)
                # line 0 is the library's own
                self.assertEqual(table[1 + station][2], hex_table(*self.LAYOUT)[1 + station][2])

    def test_line_0_alone(self):
        # No parallel line: the exact table is the point table, the
        # differences are zero.
        layout = ["--lines", "0", "--last", "6", "--quiet"]
        self.assertEqual(hex_table("--exact-dipole", *layout), hex_table(*layout))
        rows = list(csv.reader(io.StringIO(run("--compare", "--format", "csv", *layout)
                                           .stdout.decode())))
        self.assertEqual({row[2] for row in rows[1:]}, {"0"})

    def test_compare_gives_the_relative_difference(self):
        point = [struct.unpack("<f", struct.pack("<I", p))[0] for p in hex_table(*self.LAYOUT)[6]]
        rows = list(csv.reader(io.StringIO(run("--compare", "--format", "csv", *self.LAYOUT)
                                           .stdout.decode())))
        self.assertTrue(rows[0][2].startswith("dK("))
        exact = self.by_hand(50.0, 50.0)
        self.assertAlmostEqual(float(rows[6][3]), (point[3] - exact) / exact, delta=1e-6)
        self.assertEqual(float(rows[6][2]), 0.0)


def warnings_of(*args):
    """The warning lines of a run, without their common prefix."""
    lines = run(*args, "--format", "hex").stderr.decode().splitlines()
    for line in lines:
        assert line.startswith("rhofac: warning: "), line
    return [line[len("rhofac: warning: "):] for line in lines]


class Warnings(unittest.TestCase):
    def test_sample_layout(self):
        # M on B and N on B: K = 0 at stations 94 and 96, the dipole touches
        # B there, and K on the parallel lines changes sign across B.
        self.assertEqual(warnings_of(), [
            "K is zero at 2 places: line 0 (y = 0) station 94, line 0 (y = 0) station 96; "
            "a potential electrode stands on a current electrode there",
            "K changes sign along the line at 2 places: line 1 (y = 200) between station 94 "
            "and station 96, line 2 (y = 400) between station 94 and station 96; "
            "K passes through zero or infinity between them",
            "the potential dipole of line 0 touches or straddles A or B at 2 places: "
            "station 94 (B), station 96 (B); readings there are dominated by the current "
            "electrode",
            "the point-dipole K differs from the exact-dipole K by more than 1 % "
            "(--max-dipole-error) at 4 places: line 1 (y = 200) station 92 (-1.15 %), "
            "line 1 (y = 200) station 94 (-1.35 %), line 1 (y = 200) station 96 (-1.55 %), "
            "line 1 (y = 200) station 98 (-1.21 %); --exact-dipole gives the exact values",
        ])

    # (arguments, a part of one warning line)
    CASES = [
        (["--step", "50"], "--step 50 with --unit 20 gives stations 40 apart (2 station numbers)"),
        (["--mn", "-40"], "--mn -40: a negative dipole length puts N before M"),
        (["--ab", "0"], "--ab 0: A and B stand on one point, so every parallel-line K is infinite"),
        (["--ab", "0"], "K is infinite or NaN at 198 places: line 1 (y = 200) station -2, "
         "line 2 (y = 400) station -2, line 1 (y = 200) station 0, line 2 (y = 400) station 0, "
         "line 1 (y = 200) station 2 and 193 more (--verbose lists them all)"),
        (["--ab", "-2400"], "--ab -2400: B stands behind A"),
        (["--ab", "30"], "--mn 40 is not shorter than --ab 30"),
        (NON_FINITE, "K is infinite or NaN at 6 places: line 1 (y = 0) station 0, "
         "line 2 (y = 0) station 0, line 0 (y = 0) station 1, line 0 (y = 0) station 7"),
        (["--max-k", "1e5"], "|K| is above 100000 (--max-k) at 150 places"),
        (["--max-dipole-error", "1.5"], "by more than 1.5 % (--max-dipole-error) at 1 place: "
         "line 1 (y = 200) station 96 (-1.55 %)"),
    ]

    def test_each_kind(self):
        for args, part in self.CASES:
            with self.subTest(args=args):
                self.assertTrue(any(part in w for w in warnings_of(*args)), warnings_of(*args))

    def test_limits_switched_off(self):
        found = warnings_of("--max-k", "none", "--max-dipole-error", "none", "--ab", "0")
        self.assertFalse(any("--max-k" in w or "dipole-error" in w for w in found), found)

    def test_one_line_per_kind_at_any_size(self):
        found = warnings_of("--lines", "3000")
        self.assertLessEqual(len(found), 6)
        verbose = warnings_of("--lines", "3000", "--verbose")
        self.assertGreater(len(verbose), 3000)

    def test_quiet(self):
        self.assertEqual(run("--quiet", *NON_FINITE).stderr, b"")


class Progress(unittest.TestCase):
    # The line shows once a run has gone on for a second. The runs here are
    # small and last that long because they write into a FIFO that is read
    # slowly: the tool waits on the reader, not on a large table.
    ARGS = ["--first", "0", "--last", "200000", "--step", "20", "--unit", "20", "--lines", "2",
            "--format", "csv", "--max-k", "none", "--max-dipole-error", "none"]

    @staticmethod
    def slow_reader(fifo, pause):
        got = []

        def read():
            with open(fifo, "rb") as f:
                got.append(len(f.read(65536)))
                time.sleep(pause)
                got.append(len(f.read()))
        thread = threading.Thread(target=read)
        thread.start()
        return thread, got

    def test_progress_only_on_a_terminal_and_cleared(self):
        with tempfile.TemporaryDirectory() as scratch:
            expected = len(run(*self.ARGS, "--quiet").stdout)
            for terminal in ([True, False] if shutil.which("script") else [False]):
                fifo = os.path.join(scratch, f"table-{terminal}.csv")
                os.mkfifo(fifo)
                reader, got = self.slow_reader(fifo, 1.5)
                command = [TOOL, *self.ARGS, "-o", fifo]
                if terminal:
                    typescript = os.path.join(scratch, "typescript")
                    subprocess.run(["script", "-qfc", " ".join(command), typescript], check=True,
                                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                    with open(typescript, "rb") as f:
                        said = f.read()
                    self.assertIn(b"records/s", said)
                    # the line is cleared before the warnings
                    last = said.rfind(b"records/s")
                    self.assertIn(b"\r\x1b[K", said[last:])
                else:
                    done = subprocess.run(command, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.PIPE)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    said = done.stderr
                    self.assertNotIn(b"records/s", said)
                    self.assertIn(b"warning: K is zero", said)
                reader.join()
                self.assertEqual(sum(got), expected, "terminal" if terminal else "piped")


class Stations(unittest.TestCase):
    def test_station_numbers_beyond_float_precision_are_exact(self):
        layout = ["--first", "20000500", "--last", "20000510", "--step", "1", "--unit", "1",
                  "--a-station", "20000000", "--ab", "1000", "--mn", "1", "--lines", "0",
                  "--quiet"]
        rows = list(csv.reader(io.StringIO(run(*layout, "--format", "csv").stdout.decode())))
        self.assertEqual([int(row[0]) for row in rows[1:]], list(range(20000500, 20000511)))
        document = json.loads(run(*layout, "--format", "json").stdout)
        self.assertEqual([r["station"] for r in document["records"]],
                         list(range(20000500, 20000511)))


# A layout that takes the tool a few seconds to write, for signals mid-run.
BIG = ["--first", "0", "--last", "2000000", "--step", "20", "--unit", "20", "--lines", "30",
       "--format", "csv", "--quiet"]
IS_ROOT = os.geteuid() == 0
NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o777)  # for the runs as an ordinary user
        self.sample_csv = run("--format", "csv", "--quiet").stdout
        # The build tree may lie where an ordinary user cannot reach it; a
        # copy of the program (it needs no library of the build) can be run.
        self.tool_copy = os.path.join(tempfile.mkdtemp(), "rhofac")
        os.chmod(os.path.dirname(self.tool_copy), 0o755)
        shutil.copy(TOOL, self.tool_copy)
        os.chmod(self.tool_copy, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir)
        shutil.rmtree(os.path.dirname(self.tool_copy))

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data, mode=0o644):
        with open(self.path(name), "wb") as f:
            f.write(data)
        os.chmod(self.path(name), mode)

    def leftovers(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".rhofac")]

    def test_regular_file_replaced_whole_keeping_its_mode_and_owner(self):
        self.write("table.csv", b"x" * 100000, 0o600)
        if IS_ROOT:
            os.chown(self.path("table.csv"), 65534, 65534)
        run("--format", "csv", "-o", self.path("table.csv"), "--quiet")
        self.assertEqual(self.read("table.csv"), self.sample_csv)
        info = os.stat(self.path("table.csv"))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        if IS_ROOT:
            self.assertEqual((info.st_uid, info.st_gid), (65534, 65534))
        self.assertEqual(self.leftovers(), [])

    def test_symbolic_link_is_followed_and_kept(self):
        os.mkdir(self.path("data"))
        self.write("data/table.csv", b"old")
        os.symlink("data/table.csv", self.path("link"))
        run("--format", "csv", "-o", self.path("link"), "--quiet")
        self.assertTrue(os.path.islink(self.path("link")))
        self.assertEqual(self.read("data/table.csv"), self.sample_csv)
        # a dangling link: its target is created, the link stays
        os.symlink("data/new.csv", self.path("dangling"))
        run("--format", "csv", "-o", self.path("dangling"), "--quiet")
        self.assertTrue(os.path.islink(self.path("dangling")))
        self.assertEqual(self.read("data/new.csv"), self.sample_csv)

    def test_fifo_is_written_in_place(self):
        os.mkfifo(self.path("fifo"))
        reader = subprocess.Popen(["cat", self.path("fifo")], stdout=subprocess.PIPE)
        run("--format", "csv", "-o", self.path("fifo"), "--quiet")
        self.assertEqual(reader.communicate()[0], self.sample_csv)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("fifo")).st_mode))

    @unittest.skipUnless(IS_ROOT, "device nodes need root")
    def test_devices_are_written_in_place_never_replaced(self):
        os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        os.mknod(self.path("full"), 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        run("-o", self.path("null"), "--quiet")
        result = run("-o", self.path("full"), "--quiet", check_status=1)
        self.assertIn("No space left on device", result.stderr.decode())
        for name in ("null", "full"):
            self.assertTrue(stat.S_ISCHR(os.stat(self.path(name)).st_mode), name)
        self.assertEqual(self.leftovers(), [])

    @unittest.skipUnless(os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK),
                         "no writable /dev/shm")
    def test_files_in_a_memory_folder_under_dev_are_ordinary_files(self):
        folder = tempfile.mkdtemp(dir="/dev/shm")
        self.addCleanup(shutil.rmtree, folder)
        target = os.path.join(folder, "table.csv")
        for _ in range(2):  # created, then replaced whole (not appended to)
            run("--format", "csv", "-o", target, "--quiet")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), self.sample_csv)
        self.assertEqual(os.listdir(folder), ["table.csv"])
        # a name in /dev itself that is no device is a mistake, not a file
        result = run("-o", "/dev/rhofac-no-such-device", "--quiet", check_status=1)
        self.assertIn("No such file or directory", result.stderr.decode())
        self.assertFalse(os.path.exists("/dev/rhofac-no-such-device"))

    def test_standard_output_names(self):
        self.assertEqual(run("--format", "csv", "--quiet", "-o", "-").stdout, self.sample_csv)
        self.assertEqual(run("--format", "csv", "--quiet", "-o", "/dev/stdout").stdout,
                         self.sample_csv)
        # as an ordinary user, and through a process substitution
        for target in ("/dev/stdout", ">(cat)"):
            with self.subTest(target=target):
                command = f"{self.tool_copy} --format csv --quiet -o {target}; wait"
                prefix = NOBODY if IS_ROOT else []
                out = subprocess.run([*prefix, "bash", "-c", command], capture_output=True,
                                     cwd=self.dir)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout, self.sample_csv)

    def test_long_names_fit(self):
        name = "t" * 250
        run("--format", "csv", "-o", self.path(name), "--quiet")
        self.assertEqual(self.read(name), self.sample_csv)

    def test_unwritable_output_fails_and_leaves_nothing(self):
        result = run("-o", self.path("missing/table.csv"), "--quiet", check_status=1)
        self.assertIn("cannot create a file in", result.stderr.decode())
        self.assertEqual(os.listdir(self.dir), [])

    def test_one_failed_output_changes_no_target(self):
        self.write("table.csv", b"old")
        result = run("-o", self.path("table.csv"), "--plot", self.path("no/plot.svg"),
                     "--quiet", check_status=1)
        self.assertIn("--plot", result.stderr.decode())
        self.assertEqual(self.read("table.csv"), b"old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["table.csv"])

    @unittest.skipUnless(shutil.which("setpriv") and IS_ROOT, "needs root and setpriv")
    def test_read_only_target_as_an_ordinary_user(self):
        os.mkdir(self.path("locked"))
        self.write("locked/table.csv", b"old")
        os.chmod(self.path("locked"), 0o755)  # root's: no new files for nobody
        result = subprocess.run([*NOBODY, self.tool_copy, "-o", self.path("locked/table.csv"),
                                 "--quiet"],
                                capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Permission denied", result.stderr.decode())
        self.assertEqual(self.read("locked/table.csv"), b"old")

    def start_big_run(self, target, **options):
        process = subprocess.Popen([TOOL, *BIG, "-o", target], stderr=subprocess.PIPE,
                                   **options)
        deadline = time.monotonic() + 20
        while not self.leftovers() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        return process

    def test_signals_mid_run_remove_the_temporary_file(self):
        self.write("table.csv", b"old")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number):
                process = self.start_big_run(self.path("table.csv"))
                self.assertEqual(len(self.leftovers()), 1, "the run should be writing")
                time.sleep(0.2)
                process.send_signal(number)
                process.communicate()
                self.assertEqual(process.returncode, -number)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.read("table.csv"), b"old")

    def test_a_failed_move_puts_the_earlier_targets_back(self):
        # The plot's target turns into a directory while the run writes: the
        # table, moved into place first, must be put back as it was.
        self.write("table.csv", b"old")
        self.write("plot.svg", b"old plot")
        # a run of half a second or so: time enough, and not a GB of table
        layout = [a if a != "2000000" else "400000" for a in BIG]
        process = subprocess.Popen([TOOL, *layout, "-o", self.path("table.csv"),
                                    "--plot", self.path("plot.svg")], stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while len(self.leftovers()) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        os.remove(self.path("plot.svg"))
        os.mkdir(self.path("plot.svg"))
        self.write("plot.svg/keep", b"")
        _, stderr = process.communicate()
        self.assertEqual(process.returncode, 1, stderr)
        self.assertIn(b"cannot replace", stderr)
        self.assertEqual(self.read("table.csv"), b"old")
        self.assertEqual(self.leftovers(), [])

    def test_file_size_limit_is_a_write_error(self):
        self.write("table.csv", b"old")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        result = subprocess.run([TOOL, *BIG, "-o", self.path("table.csv")], capture_output=True,
                                preexec_fn=limit)
        self.assertEqual(result.returncode, 1)
        self.assertIn("File too large", result.stderr.decode())
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.read("table.csv"), b"old")

    def test_closed_pipe_ends_quietly(self):
        process = subprocess.Popen([TOOL, *BIG], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.read(10)
        process.stdout.close()
        _, stderr = process.communicate()
        self.assertEqual(process.returncode, -signal.SIGPIPE)
        self.assertEqual(stderr, b"")

    def test_plot_is_well_formed_with_one_curve_per_line(self):
        path = os.path.join(self.dir, "plot.svg")
        run("--quiet", "--lines", "4", "--plot", path)
        if shutil.which("xmllint"):
            subprocess.run(["xmllint", "--noout", path], check=True)
        root = ElementTree.parse(path).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        curves = [p for p in root.iter(ns + "path") if p.get("class") == "curve"]
        self.assertEqual(len(curves), 5)
        legend = "".join(root.find(f".//{ns}g[@class='legend']").itertext())
        for line, y in enumerate(("0", "200", "400", "600", "800")):
            self.assertIn(f"line {line}, y = {y}", legend)
        texts = {"".join(t.itertext()) for t in root.iter(ns + "text")}
        self.assertTrue({"A", "B"} <= texts)


if __name__ == "__main__":
    TOOL, GOLDEN = os.path.abspath(sys.argv[1]), sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=1)
