"""The exchange files as the inversion packages' loaders read them. The
readers here are written from those loaders' rules, not from the writers:

udf: the electrode count alone on line 1; the very next line '#' and the
  tokens x y z; a row of numbers per electrode (positions alike after
  rounding to 1e-12 are one electrode to the loader); the data count alone;
  the very next line '#' and lower-case tokens starting a b m n; rows of
  numbers only (1-based electrode numbers, 0 for infinity); then 0.
protocol: the measurement count, then "index sA a sB b sM m sN n R [ip]";
  its electrodes in a CSV file "label,x,y,z,buried,remote", label "s n".

Each file is checked for what a loader would choke on (text, nan, inf, a
comment where the tokens belong) and for what it would get wrong silently:
an index on the wrong electrode, two electrodes it would merge, and K,
recomputed here from the electrode positions, against the file's own.

Usage: test_exchange.py RHOFAC_EXECUTABLE"""
import math
import os
import subprocess
import sys
import tempfile
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
LAYOUT = ["--ab", "2400", "--mn", "40", "--first", "-2", "--last", "194", "--step", "40",
          "--unit", "20", "--a-station", "-25", "--lines", "2", "--line-spacing", "200"]
TOKENS = {"a", "b", "m", "n", "k", "r", "rhoa", "u", "i", "ip", "err"}


def run(*args, status=0):
    result = subprocess.run([TOOL, *args], capture_output=True)
    if result.returncode != status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def number(text):
    """A number as a loader reads one: anything else, or nan and inf, is
    a fault of the file."""
    value = float(text)  # raises on text
    if not math.isfinite(value):
        raise AssertionError(f"{text!r} is not a finite number")
    return value


def read_udf(text):
    """(electrodes [(x, y, z)], tokens, data [{token: value}]) of a udf file."""
    lines = text.split("\n")
    assert lines[-1] == "", "the file ends with a line end"
    lines = lines[:-1]
    count = int(lines[0])
    assert lines[0].strip() == str(count), "the electrode count stands alone"
    assert lines[1].startswith("#") and lines[1][1:].split() == ["x", "y", "z"], lines[1]
    electrodes = [tuple(number(v) for v in line.split()) for line in lines[2:2 + count]]
    assert all(len(e) == 3 for e in electrodes)
    at = 2 + count
    data_count = int(lines[at])
    assert lines[at].strip() == str(data_count), "the data count stands alone"
    assert lines[at + 1].startswith("#"), "the token line follows the count at once"
    tokens = lines[at + 1][1:].split()
    assert tokens[:4] == ["a", "b", "m", "n"], tokens
    assert all(t == t.lower() for t in tokens), tokens
    assert "rho" not in tokens, "rho is read as a resistance"
    data = []
    for line in lines[at + 2:at + 2 + data_count]:
        values = [number(v) for v in line.split()]
        assert len(values) == len(tokens), line
        datum = dict(zip(tokens, values))
        for electrode in "abmn":
            index = datum[electrode]
            assert index == int(index) and 0 <= index <= count, line
        data.append(datum)
    assert lines[at + 2 + data_count:] == ["0"], "then no topography, and nothing more"
    return electrodes, tokens, data


def read_protocol(dat, electrode_csv):
    """({(line, number): (x, y, z)}, [measurement rows]) of a protocol file
    and its electrode file."""
    lines = dat.splitlines()
    count = int(lines[0])
    rows = []
    for index, line in enumerate(lines[1:], start=1):
        fields = line.split()
        assert len(fields) in (10, 11), line
        assert int(fields[0]) == index, line
        rows.append([int(v) for v in fields[1:9]] + [number(v) for v in fields[9:]])
    assert len(rows) == count
    csv_lines = electrode_csv.splitlines()
    assert csv_lines[0] == "label,x,y,z,buried,remote", csv_lines[0]
    electrodes = {}
    for line in csv_lines[1:]:
        label, x, y, z, buried, remote = line.split(",")
        string, electrode = (int(v) for v in label.split(" "))
        assert (string, electrode) not in electrodes, label
        assert (buried, remote) == ("0", "0"), line
        electrodes[string, electrode] = (number(x), number(y), number(z))
    for row in rows:
        for s, e in zip(row[0:8:2], row[1:8:2]):
            assert (s, e) in electrodes, (s, e)
    return electrodes, rows


def k_of(a, b, m, n):
    """K of four electrodes on a flat half-space."""
    def g(p, q):
        return 1.0 / math.dist(p[:2], q[:2])
    return 2 * math.pi / (g(a, m) - g(b, m) - g(a, n) + g(b, n))


def beyond_a_or_b(station):
    """Whether the dipole of a station of line 0 reaches beyond A or B in
    the sample layout (A at 0, B at 2400, MN 40, station s at (s + 25) * 20):
    the table's K there is of signed differences, no factor of distances."""
    x = (station + 25) * 20.0
    return x - 20 < 0 or x + 20 > 2400


def loader_key(position):
    return tuple(round(v, 12) for v in position)


class Udf(unittest.TestCase):
    def check(self, text, exact=True):
        """K of every datum against its electrodes' positions, horizontal
        distances (exact: K is that factor, to the float the table stores
        or the double of surveyed positions)."""
        electrodes, tokens, data = read_udf(text)
        # The loader merges electrodes alike after rounding: none may be.
        keys = [loader_key(e) for e in electrodes]
        self.assertEqual(len(set(keys)), len(keys))
        for datum in data:
            a, b, m, n = (electrodes[int(datum[c]) - 1] for c in "abmn")
            # K from the positions: the exact dipole's (the float the table
            # stores, so within its rounding).
            if exact:
                self.assertAlmostEqual(datum["k"] / k_of(a, b, m, n), 1.0, delta=1e-6)
            else:  # the point dipole: M and N at their stations still
                self.assertEqual((m[1], n[1]), (m[1], m[1]))
        return electrodes, tokens, data

    def test_the_table_and_the_plan(self):
        for command in ([], ["plan", "--current", "2", "--rho", "80"]):
            for placement in (["--side", "both"],
                              ["--origin", "500000,6000000", "--azimuth", "30"],
                              ["--origin", "500000,6000000", "--azimuth", "30",
                               "--udf-coordinates", "global"]):
                with self.subTest(command=command, placement=placement):
                    result = run(*command, "--format", "udf", "--exact-dipole", *placement,
                                 *LAYOUT)
                    electrodes, tokens, data = self.check(result.stdout.decode())
                    # The K = 0 stations of line 0 are no data, nor those
                    # beyond B, and each is said.
                    lines = 5 if "both" in placement else 3
                    beyond = sum(beyond_a_or_b(s) for s in range(-2, 195, 2) if s != 96)
                    self.assertEqual(beyond, 49)
                    self.assertEqual(len(data), 99 * lines - 2 - beyond)
                    said = result.stderr.decode()
                    self.assertIn("udf: 2 data left out where K is zero", said)
                    self.assertIn("udf: 49 data left out on line 0 beyond A or B", said)
                    if command:
                        self.assertEqual(tokens, ["a", "b", "m", "n", "k", "u", "useful",
                                                  "readable"])
                    global_ = "global" in placement
                    self.assertEqual(electrodes[0][:2],
                                     (500000.0, 6000000.0) if global_ else (0.0, 0.0))
                    # One package takes coordinates beyond 9999 for remote
                    # electrodes: said where the file has them.
                    self.assertEqual("coordinates beyond 9999" in said, global_)

    def test_readings_with_gaps_remarks_and_instrument_columns(self):
        readings = ("Stn;Line;Vp (mV);In (mA);M (mV/V);Dev. Rho (%);Remark;Stack\n"
                    "10;0;12,5;2000;3,1;0,4;ok;4\n"
                    "12;0;NA;2000;3,0;0,5;no contact;4\n"  # not taken
                    "14;1;11,8;2000;;0,4;;4\n"               # no chargeability
                    "94;0;0,1;2000;9;1,1;next to B;4\n"      # K = 0
                    "16;2;8,1;1500;2,9;0,3;\"wind; rain\";6\n"
                    "18;2;-7,9;1500;2,8;0,3;leads?;6\n")
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "day1.csv")
            with open(path, "w") as out:
                out.write(readings)
            result = run("apparent", "--readings", path, "--format", "udf", "--exact-dipole",
                         *LAYOUT)
        electrodes, tokens, data = self.check(result.stdout.decode())
        self.assertEqual(tokens, ["a", "b", "m", "n", "k", "u", "i", "rhoa", "ip", "err",
                                  "stack"])
        self.assertEqual(len(data), 3)
        said = result.stderr.decode()
        self.assertIn("udf: 1 datum left out where K is zero", said)
        self.assertIn("udf: 1 datum left out, a reading not taken or no number in M (mV/V)",
                      said)
        self.assertIn("udf: columns of text left out: Remark", said)
        first, _, reversed_leads = data
        self.assertEqual((first["u"], first["i"], first["ip"], first["err"]),
                         (0.0125, 2.0, 3.1, 0.004))
        self.assertAlmostEqual(first["rhoa"], first["k"] * 0.0125 / 2, delta=1e-7 * first["rhoa"])
        self.assertLess(reversed_leads["rhoa"], 0)  # written as it is


    def test_readings_at_surveyed_positions(self):
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                                "field")
        for name in ("instrument-export.csv", "gradient-coordinates.csv"):
            with self.subTest(name=name):
                result = run("apparent", "--readings", os.path.join(fixtures, name), "--format",
                             "udf")
                electrodes, tokens, data = self.check(result.stdout.decode())
                self.assertEqual(len(data), 189)
                self.assertEqual(tokens[:9], ["a", "b", "m", "n", "k", "u", "i", "rhoa"] +
                                 (["dev_m"] if name.startswith("instrument") else ["ip"]))
                self.assertIn("ip", tokens)
                # Elevations as surveyed, where the file gives them.
                self.assertEqual(any(z != 0 for _, _, z in electrodes),
                                 name.startswith("instrument"))
                said = result.stderr.decode()
                if name.startswith("instrument"):
                    self.assertIn("err", tokens)  # Dev. Rho (%) as a fraction
                    self.assertIn("udf: columns of text left out: El-array", said)
                    self.assertEqual(data[0]["err"], 0.0009)


class Protocol(unittest.TestCase):
    def test_plan_and_readings(self):
        with tempfile.TemporaryDirectory() as folder:
            dat = os.path.join(folder, "survey.dat")
            run("plan", "--current", "2", "--rho", "80", "--format", "protocol", "-o", dat,
                "--exact-dipole", "--side", "both", "--quiet", *LAYOUT)
            with open(dat) as f, open(os.path.join(folder, "survey-electrodes.csv")) as e:
                electrodes, rows = read_protocol(f.read(), e.read())
            self.assertEqual(len(rows), 99 * 5 - 2 - 49)
            for row in rows:
                a, b, m, n = (electrodes[s, e] for s, e in zip(row[0:8:2], row[1:8:2]))
                # The plan's R over 80 ohm-m is rho / K, K from the positions.
                self.assertAlmostEqual(row[8] * k_of(a, b, m, n) / 80, 1.0, delta=1e-6)
            # A and B are 1 and 2 of line 0, the third of five lines.
            self.assertEqual(rows[0][:4], [3, 1, 3, 2])
            self.assertEqual(electrodes[3, 2][:2], (2400.0, 0.0))
            # Without a file to put the electrodes beside, nothing is written.
            result = run("plan", "--current", "2", "--rho", "80", "--format", "protocol",
                         *LAYOUT, status=2)
            self.assertIn("give -o FILE", result.stderr.decode())
            self.assertEqual(result.stdout, b"")

            readings = os.path.join(folder, "r.csv")
            with open(readings, "w") as out:
                out.write("station,line,voltage,current,chargeability\n"
                          "10,0,0.0125,2,3.1\n12,1,,2,3\n14,2,0.0118,2,2.9\n")
            out_dat = os.path.join(folder, "readings.dat")
            run("apparent", "--readings", readings, "--format", "protocol", "-o", out_dat,
                "--quiet", *LAYOUT)
            with open(out_dat) as f, open(os.path.join(folder, "readings-electrodes.csv")) as e:
                electrodes, rows = read_protocol(f.read(), e.read())
            self.assertEqual([(r[8], r[9]) for r in rows], [(0.0125 / 2, 3.1), (0.0118 / 2, 2.9)])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
