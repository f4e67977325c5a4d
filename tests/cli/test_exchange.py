"""The exchange files as the inversion packages' loaders read them. The
readers here are written from those loaders' own rules, as their sources
state them, never from the writers:

udf as ResIPy reads it (src/resipy/parsers.py, bertParser): lines of '#'
  skipped at the top; numbers are what its numStr pattern finds; the
  electrodes are the lines with as many numbers as the first; the names
  are the letters and '/' of the line before the first datum; a datum has
  as many numbers as names; R is r, else rho_a (which it divides by a K of
  its own), else u / i.
udf as pyGIMLi reads it (core/src/datacontainer.cpp, DataContainer::load;
  core/src/bert/bertDataContainer.cpp): whitespace-parted fields; the
  electrode count, '#' and the position tokens, the positions, each
  merged with any electrode less than 1 mm from it (createSensor's
  tolerance, datacontainer.h); the data count, '#' and the tokens, each
  translated through the loader's alias table after lowering its first
  letter; data with rho_a below 1e-12 marked invalid and dropped.
protocol: the measurement count, then "index sA a sB b sM m sN n R [ip]";
  its electrodes in a CSV file "label,x,y,z,buried,remote", label "s n".

Each file is checked for what a loader would choke on and for what it
would get wrong silently: a sign or an exponent lost, a name split in two,
an index on the wrong electrode, two electrodes it would merge, a field
overwritten by a passed column, and K, recomputed here from the electrode
positions, against the file's own.

Usage: test_exchange.py RHOFAC_EXECUTABLE"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
LAYOUT = ["--ab", "2400", "--mn", "40", "--first", "-2", "--last", "194", "--step", "40",
          "--unit", "20", "--a-station", "-25", "--lines", "2", "--line-spacing", "200"]


def run(*args, status=0):
    result = subprocess.run([TOOL, *args], capture_output=True)
    if result.returncode != status:
        raise AssertionError(f"rhofac {' '.join(args)} exited {result.returncode}: "
                             f"{result.stderr.decode()}")
    return result


def apparent_of(readings, *options):
    """rhofac apparent on a readings file of the given text."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "readings.csv")
        with open(path, "w") as out:
            out.write(readings)
        return run("apparent", "--readings", path, *options)


def number(text):
    """A number as a loader reads one: anything else, or nan and inf, is
    a fault of the file."""
    value = float(text)  # raises on text
    if not math.isfinite(value):
        raise AssertionError(f"{text!r} is not a finite number")
    return value


# The rules below are quoted from the packages' sources as read at ResIPy
# 090a1835 and pyGIMLi 6c1c689f; file:line where each stands.
# ResIPy, src/resipy/parsers.py:3318, bertParser's numStr.
RESIPY_NUMBER = re.compile(r"[-+]?\d*\.\d*[eE]?[-+]?\d+|\d+")
# parsers.py:3348, the names of the data: the line before the first datum.
RESIPY_NAME = re.compile(r"[A-Za-z\/]+")


def resipy_read(text):
    """(electrodes [(x, y, z)], names, data [{name: value}], the name R is
    taken from) as ResIPy's bertParser reads a udf file."""
    dump = text.splitlines(keepends=True)
    line = 0
    while dump[line][0] == "#":
        line += 1
    if len(RESIPY_NUMBER.findall(dump[line])) == 1:
        line += 1
    if re.findall(r"#|x|y|z", dump[line]):
        line += 1
    first = RESIPY_NUMBER.findall(dump[line].split("#")[0])
    electrodes = []
    while True:
        found = RESIPY_NUMBER.findall(dump[line].split("#")[0])
        if len(found) != len(first):
            break
        electrodes.append(tuple(float(v) for v in found))
        line += 1
    values = RESIPY_NUMBER.findall(dump[line].split("#")[0])
    while len(values) < 4:
        line += 1
        values = RESIPY_NUMBER.findall(dump[line].split("#")[0])
    names = RESIPY_NAME.findall(dump[line - 1])
    data = []
    for row in dump[line:]:
        values = RESIPY_NUMBER.findall(row.split("#")[0])
        if len(values) != len(names):
            break
        data.append(dict(zip(names, (float(v) for v in values))))
    # Which column gives R: its lists, in its order (parsers.py:3361-3383).
    source = next((n for n in ("r", "R", "rho", "Rho", "RHO") if n in names), None)
    if source is None:
        source = next((n for n in ("rhoa", "Rhoa", "Ra", "ra", "RA", "RHOA") if n in names), None)
    if source is None and any(n in names for n in ("i", "I", "u", "U", "i/mA", "u/mV")):
        source = "u/i"
    return electrodes, names, data, source


# pyGIMLi's alias table, alias -> field: DataContainer::initTokenTranslator
# (core/src/datacontainer.cpp:82) and DataContainerERT::initTokenTranslator
# (core/src/bert/bertDataContainer.cpp:64); looked up after lowering the
# first letter (datacontainer.cpp:102, translateAlias).
PYGIMLI_ALIASES = {alias: field for field, aliases in {
    "err": "err std error err/%", "t": "t t/s t/ms t/(ms)",
    "a": "a c1", "b": "b c2", "m": "m p1", "n": "n p2",
    "rhoa": "rhoa rho_a ra rs rhos rhoa/Ohmm rhoa(Ohmm)", "eca": "ECa EC_a",
    "r": "r rho r(Ohm) imp z u/i",
    "ip": "ip ip/mrad ip/\u00b0 phase phase/mrad phase/\u00b0 phi phi/mrad phi/\u00b0",
    "iperr": "iperr iperr/mrad iperr/\u00b0 phierr phierr/mrad phierr/\u00b0",
    "u": "u u/V u(V) u/mV u(mV) v v/V v(V) v/mV v(mV)", "i": "i i/A i(A) i/mA i(mA)",
    "k": "k"}.items() for alias in aliases.split()}
# createSensor's tolerance (core/src/datacontainer.h:172), called on every
# position rounded to 1e-12 (datacontainer.cpp:289), and TOLERANCE under
# which checkDataValidityLocal marks rho_a invalid (bertDataContainer.cpp:114).
PYGIMLI_SNAP = 1e-3
PYGIMLI_TOLERANCE = 1e-12


def pygimli_read(text):
    """(sensors [(x, y, z)], fields, valid data [{field: value}], dropped)
    as pyGIMLi's DataContainerERT loads a udf file (DataContainer::load):
    0-based sensor indices after merging, each token through the alias
    table."""
    lines = text.splitlines()
    at = 0

    def non_empty_row():  # core/src/gimli.cpp:245-258: fields before any '#', blank rows skipped
        nonlocal at
        while at < len(lines):
            row = lines[at].split("#")[0].split()
            at += 1
            if row:
                return row
        return []

    def format_after(default):  # datacontainer.cpp:245, 320: the next line starts '#': its tokens
        nonlocal at
        if at < len(lines) and lines[at].startswith("#"):
            at += 1
            return lines[at - 1][1:].split()
        return default

    row = non_empty_row()
    assert len(row) == 1, "the sensor count stands alone"
    count = int(row[0])
    tokens = format_after(["x", "y", "z"])
    sensors, index_of = [], []
    for _ in range(count):
        place = dict(zip(tokens, (float(v) for v in non_empty_row())))
        p = tuple(round(place.get(axis, 0.0), 12) for axis in "xyz")
        near = [j for j, q in enumerate(sensors) if math.dist(p, q) < PYGIMLI_SNAP]
        if near:
            index_of.append(near[-1])
        else:
            index_of.append(len(sensors))
            sensors.append(p)
    row = non_empty_row()
    assert len(row) == 1, "the data count stands alone"
    data_count = int(row[0])
    names = format_after(None)
    assert names, "the tokens follow the count at once"
    fields = [PYGIMLI_ALIASES.get(n[0].lower() + n[1:], n) for n in names]
    data, dropped = [], 0
    for _ in range(data_count):
        datum = {}
        for field, value in zip(fields, non_empty_row()):
            datum[field] = float(value)  # a later column of one field overwrites
        for e in "abmn":
            datum[e] = index_of[int(datum[e]) - 1]
        if "rhoa" in datum and datum["rhoa"] < PYGIMLI_TOLERANCE:
            dropped += 1
            continue
        data.append(datum)
    return sensors, fields, data, dropped


def read_udf(text):
    """(electrodes [(x, y, z)], tokens, data [{token: value}]) of a udf file,
    read by both loaders' rules and checked to agree on every number."""
    electrodes, names, data, source = resipy_read(text)
    sensors, fields, valid, dropped = pygimli_read(text)
    assert len(electrodes) == len(sensors), "an electrode either loader merges or splits"
    for e, s in zip(electrodes, sensors):
        assert tuple(round(v, 12) for v in e) == s, (e, s)
    assert names == fields, f"a name one loader reads as another field: {names} {fields}"
    assert len(set(n.lower() for n in names)) == len(names), names
    assert len([d for d in data if d.get("rhoa", 1.0) >= PYGIMLI_TOLERANCE]) == len(valid)
    if "u" in names:
        assert source == "r", f"R from {source}, not from r"
    # The whole text by the plain rules too: every number a finite one.
    lines = text.split("\n")
    assert lines[-1] == "", "the file ends with a line end"
    count = int(lines[0])
    at = 2 + count
    assert lines[at + 2 + len(data):-1] == ["0"], "then no topography, and nothing more"
    for line in lines[2:2 + count] + lines[at + 2:at + 2 + len(data)]:
        for v in line.split():
            number(v)
    used = set()
    for datum in data:
        for electrode in "abmn":
            index = datum[electrode]
            assert index == int(index) and 1 <= index <= count, datum
            used.add(int(index))
    assert used == set(range(1, count + 1)) or not data, "an electrode no datum uses"
    return electrodes, names, data


def read_protocol(dat, electrode_csv):
    """({(line, number): (x, y, z)}, [measurement rows]) of a protocol file
    and its electrode file."""
    lines = dat.splitlines()
    count = int(lines[0])
    rows = []
    for index, line in enumerate(lines[1:], start=1):
        fields = line.split()
        # R alone (the plan), with its error, or with the phase and both errors.
        assert len(fields) in (10, 11, 13), line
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
    used = set()
    for row in rows:
        for s, e in zip(row[0:8:2], row[1:8:2]):
            assert (s, e) in electrodes, (s, e)
            used.add((s, e))
    assert used == set(electrodes), "an electrode no measurement uses"
    # Along each line the numbers run 1, 2, ... without a gap.
    for line in {s for s, _ in electrodes}:
        numbers = sorted(e for s, e in electrodes if s == line)
        assert numbers == list(range(1, len(numbers) + 1)), (line, numbers)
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
                        # The expected R first, and the current the plan is of.
                        self.assertEqual(tokens, ["a", "b", "m", "n", "k", "r", "i", "u",
                                                  "useful", "readable"])
                        for datum in data:
                            self.assertEqual(datum["i"], 2.0)
                            self.assertEqual(datum["r"], datum["u"] / 2.0)
                            self.assertAlmostEqual(datum["r"] * datum["k"] / 80, 1.0,
                                                   delta=1e-6)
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
        result = apparent_of(readings, "--format", "udf", "--exact-dipole", *LAYOUT)
        electrodes, tokens, data = self.check(result.stdout.decode())
        self.assertEqual(tokens, ["a", "b", "m", "n", "k", "r", "u", "i", "rhoa", "ip", "err",
                                  "stack", "iperr"])
        self.assertEqual(len(data), 3)
        said = result.stderr.decode()
        self.assertIn("udf: 1 datum left out where K is zero", said)
        self.assertIn("udf: 1 datum left out, a reading not taken or no number in M (mV/V)",
                      said)
        self.assertIn("udf: columns of text left out: Remark", said)
        first, _, reversed_leads = data
        self.assertEqual((first["u"], first["i"], first["ip"], first["err"]),
                         (0.0125, 2.0, 3.1, 0.004))
        for datum in data:
            self.assertEqual(datum["r"], datum["u"] / datum["i"])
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
                self.assertEqual(tokens[:10], ["a", "b", "m", "n", "k", "r", "u", "i", "rhoa"] +
                                 (["iperr"] if name.startswith("instrument") else ["ip"]))
                for datum in data:
                    self.assertEqual(datum["r"], datum["u"] / datum["i"])
                self.assertIn("ip", tokens)
                # Elevations as surveyed, where the file gives them.
                self.assertEqual(any(z != 0 for _, _, z in electrodes),
                                 name.startswith("instrument"))
                said = result.stderr.decode()
                if name.startswith("instrument"):
                    self.assertIn("err", tokens)  # Dev. Rho (%) as a fraction
                    self.assertIn("udf: columns of text left out: El-array", said)
                    self.assertEqual(data[0]["err"], 0.0009)
                    # Dev. M, the chargeability's deviation, as its error.
                    self.assertEqual(data[0]["iperr"], 0.03)


    def test_errors_are_the_readings_own_else_the_repeats_else_as_stated(self):
        # err and iperr: a reading's own stacking deviation, else the
        # repeated readings' spread, else the stated default.
        # Twelve stations read twice, each pair 2 % apart in R and 0.4 mV/V
        # apart in chargeability; one more reading with deviations of its own.
        lines = ["station,line,voltage,current,chargeability,Dev. Rho (%),Dev. M"]
        for station in range(10, 34, 2):
            lines.append(f"{station},0,0.0099,2,3.0,,")
            lines.append(f"{station},0,0.0101,2,3.4,,")
        lines.append("40,1,0.0100,2,3.2,0.8,0.25")
        readings = "\n".join(lines) + "\n"
        result = apparent_of(readings, "--format", "udf", *LAYOUT)
        electrodes, tokens, data = self.check(result.stdout.decode(), exact=False)
        self.assertEqual(tokens[-3:], ["ip", "err", "iperr"])
        spread = 1.4826 / math.sqrt(2)  # of one reading, from two readings' differences
        for datum in data[:-1]:
            self.assertAlmostEqual(datum["err"], spread * 0.02, delta=1e-6)
            self.assertAlmostEqual(datum["iperr"], spread * 0.4, delta=1e-6)
        self.assertEqual((data[-1]["err"], data[-1]["iperr"]), (0.008, 0.25))
        said = result.stderr.decode()
        self.assertIn("udf: 24 data without an error of their own take a resistance error of "
                      "2.097 %, from the spread of 12 repeated readings' \u03c1a", said)
        # Fewer than ten pairs tell nothing: the stated errors.
        readings = "\n".join(lines[:19]) + "\n"
        result = apparent_of(readings, "--format", "udf", "--default-error", "4", *LAYOUT)
        _, _, data = self.check(result.stdout.decode(), exact=False)
        self.assertEqual({(d["err"], d["iperr"]) for d in data}, {(0.04, 1.0)})

class UdfReadAsWritten(unittest.TestCase):
    """What the loaders used to read as something else: a sign or an
    exponent lost, names split or taken for the loaders' own fields."""

    def test_both_sides_of_line_0_a_microvolt_and_names_like_the_loaders(self):
        readings = ("station,line,voltage,current,phase,std,c1,p2,Rho,m1_mv_v,M1 (mV/V)\n"
                    "10,-2,0.000006,2,1.5,0.1,7,8,9,4.5,4.6\n"
                    "12,-1,-0.0118,2,1.6,0.2,7,8,9,4.4,4.5\n"
                    "14,0,0.0125,2,1.7,0.3,7,8,9,4.3,4.4\n"
                    "16,1,0.0115,2.5,1.8,0.4,7,8,9,4.2,4.3\n"
                    "18,2,1e-5,2,1.9,0.5,7,8,9,4.1,4.2\n")
        result = apparent_of(readings, "--format", "udf", "--side", "both", "--exact-dipole",
                             *LAYOUT)
        text = result.stdout.decode()
        electrodes, names, data, source = resipy_read(text)
        sensors, fields, valid, dropped = pygimli_read(text)
        # The electrodes of both sides the readings use, none folded onto
        # another: A, B and the M and N of each of the five.
        self.assertEqual(len(electrodes), 2 + 2 * 5)
        self.assertEqual(len(sensors), len(electrodes))
        self.assertTrue(any(y < 0 for _, y, _ in electrodes))
        self.assertEqual(names, fields)  # no name taken for a field of its own
        self.assertEqual(names, ["a", "b", "m", "n", "k", "r", "u", "i", "rhoa", "inputphase",
                                 "inputstd", "cone", "ptwo", "inputrho", "monemvv",
                                 "monemvvb", "err"])
        self.assertEqual(source, "r")
        self.assertEqual(len(data), 5)
        self.assertEqual([d["u"] for d in data], [0.000006, -0.0118, 0.0125, 0.0115, 1e-5])
        self.assertEqual([d["monemvv"] for d in data], [4.5, 4.4, 4.3, 4.2, 4.1])
        for datum in data:
            self.assertEqual(datum["r"], datum["u"] / datum["i"])
            k = struct.unpack("<f", struct.pack("<f", datum["k"]))[0]  # the table's float
            self.assertEqual(datum["rhoa"], k * datum["u"] / datum["i"])
            a, b, m, n = (electrodes[int(datum[c]) - 1] for c in "abmn")
            self.assertAlmostEqual(datum["k"] / k_of(a, b, m, n), 1.0, delta=1e-6)
        # The negative rho_a is written, and what pyGIMLi does with it said.
        self.assertEqual((len(valid), dropped), (4, 1))
        said = result.stderr.decode()
        self.assertIn("udf: 1 datum has an apparent resistivity of zero or below", said)
        self.assertIn("pyGIMLi's loader (DataContainerERT) marks such data invalid", said)
        self.assertIn("udf: columns renamed, since the inversion packages' loaders would read "
                      "their names as fields of their own or as another column: phase as "
                      "inputphase, std as inputstd, Rho as inputrho, M1 (mV/V) as monemvvb", said)

    def test_electrodes_less_than_1_mm_apart_are_one_as_the_loader_takes_them(self):
        readings = ("xa,ya,xb,yb,xm,ym,xn,yn,v,i\n"
                    "0,0,1200,0,400,0,420,0,0.004,1.5\n"
                    "0,0,1200,0,420.0004,0,440,0,0.0035,1.5\n"   # M 0.4 mm from the N before
                    "0,0,1200.0009,0.0001,440,0,460,0,0.003,1.5\n")  # B 0.9 mm off
        result = apparent_of(readings, "--format", "udf")
        text = result.stdout.decode()
        electrodes, names, data = read_udf(text)
        sensors, _, valid, _ = pygimli_read(text)
        self.assertEqual(len(electrodes), 6)  # A, B, 400, 420, 440, 460
        self.assertEqual(len(sensors), 6)
        self.assertEqual([int(d["m"]) for d in data], [3, 4, 5])
        self.assertEqual([int(d["b"]) for d in data], [2, 2, 2])
        self.assertIn("udf: 2 electrode positions stand less than 1 mm from an electrode before "
                      "it and are that electrode in the file, as pyGIMLi's loader takes them; "
                      "2 data use such a position", result.stderr.decode())

    def test_a_layout_the_loader_would_merge_electrodes_of_is_said(self):
        result = run("--format", "udf", "--mn", "0.0004", "--unit", "0.0002", "--step",
                     "0.0004", "--ab", "0.1", "--a-station", "0", "--first", "10", "--last",
                     "20", "--lines", "0")
        self.assertIn("udf: electrodes of the layout stand 0.0004 apart, less than the 0.001 "
                      "within which pyGIMLi's loader takes two electrodes for one",
                      result.stderr.decode())
        self.assertNotIn("less than the 0.001", run("--format", "udf", *LAYOUT).stderr.decode())

    def test_numbers_keep_their_sign_exponent_and_value(self):
        # Every real with a point, an exponent only after one: the text ResIPy
        # reads is the number written, and it reads back to the same double.
        text = run("--format", "udf", "--side", "both", "--quiet", "--origin", "-1e-7,5",
                   "--udf-coordinates", "global", *LAYOUT).stdout.decode()
        lines = text.splitlines()
        count = int(lines[0])
        for line in lines[2:2 + count] + lines[count + 4:-1]:
            fields = line.split()
            found = RESIPY_NUMBER.findall(line)
            self.assertEqual(found, fields, line)
            for field in fields:
                if "e" in field or "-" in field:
                    self.assertIn(".", field.split("e")[0], line)
        self.assertIn("-1.0e-07", text)


class DecimalCommas(unittest.TestCase):
    def test_a_passed_decimal_comma_is_a_number_in_every_format(self):
        # Files of semicolons from a decimal-comma locale, by station and at
        # surveyed positions: the passed column's 4,1 is the number 4.1.
        files = {
            "stations": "Stn;Line;Vp (mV);In (mA);Temp;Remark\n10;0;12,5;2000;4,1;a, b\n"
                        "12;1;11,8;2000;-0,25;ok\n",
            "positions": "xa;ya;xb;yb;xm;ym;xn;yn;v;i;Temp;Remark\n"
                         "0;0;1200;0;400;0;420;0;0,004;1,5;4,1;a, b\n"
                         "0;0;1200;0;420;0;440;0;0,004;1,5;-0,25;ok\n",
        }
        import csv
        import io
        import json
        with tempfile.TemporaryDirectory() as folder:
            for kind, text in files.items():
                path = os.path.join(folder, kind + ".csv")
                with open(path, "w") as out:
                    out.write(text)
                layout = LAYOUT if kind == "stations" else []
                for fmt in ("csv", "json", "xyz", "udf"):
                    with self.subTest(kind=kind, fmt=fmt):
                        out = run("apparent", "--readings", path, "--format", fmt, "--quiet",
                                  *layout).stdout.decode()
                        if fmt == "csv":
                            got = [r["Temp"] for r in csv.DictReader(io.StringIO(out))]
                            self.assertEqual(got, ["4.1", "-0.25"])
                        elif fmt == "json":
                            got = [r["Temp"] for r in json.loads(out)["rows"]]
                            self.assertEqual(got, [4.1, -0.25])
                        elif fmt == "xyz":
                            names = [l for l in out.splitlines() if l.startswith("/")][-1].split()[1:]
                            rows = [l.split() for l in out.splitlines()
                                    if l and not l.startswith(("/", "Line"))]
                            self.assertEqual([r[names.index("Temp")] for r in rows],
                                             ["4.1", "-0.25"])
                            self.assertEqual([r[-1] for r in rows], ["a,_b", "ok"])
                        else:
                            _, names, data = read_udf(out)
                            self.assertEqual([d["temp"] for d in data], [4.1, -0.25])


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
            # As the second package reads a protocol of IP (protocolParser, ip:
            # resist ip magErr phiErr): the phase in mrad, -1.2 a mV/V; R's
            # error in ohms; the phase's in mrad (stated: 3 %, 1 mV/V).
            self.assertEqual([r[8:] for r in rows],
                             [[0.0125 / 2, -1.2 * 3.1, 0.03 * 0.0125 / 2, 1.2],
                              [0.0118 / 2, -1.2 * 2.9, 0.03 * 0.0118 / 2, 1.2]])
            # The errors the readings give where they do, the rest as stated,
            # and the phase of another factor; without chargeability, R and
            # its error alone (magErr of a protocol of DC).
            with open(readings, "w") as out:
                out.write("station,line,voltage,current,chargeability,Dev. Rho (%),Dev. M\n"
                          "10,0,0.0125,2,3.1,0.5,0.2\n14,2,0.0118,2,2.9,,0\n")
            result = run("apparent", "--readings", readings, "--format", "protocol", "-o",
                         out_dat, "--default-error", "5", "--default-ip-error", "0.5",
                         "--phase-factor", "1", *LAYOUT)
            with open(out_dat) as f, open(os.path.join(folder, "readings-electrodes.csv")) as e:
                electrodes, rows = read_protocol(f.read(), e.read())
            self.assertEqual([r[8:] for r in rows],
                             [[0.0125 / 2, -3.1, 0.005 * 0.0125 / 2, 0.2],
                              [0.0118 / 2, -2.9, 0.05 * 0.0118 / 2, 0.5]])
            said = result.stderr.decode()
            self.assertIn("protocol: 1 datum without an error of its own take a resistance "
                          "error of 5 %, as --default-error states", said)
            self.assertIn("a chargeability error of 0.5 mV/V, as --default-ip-error", said)
            with open(readings, "w") as out:
                out.write("station,line,voltage,current\n10,0,0.0125,2\n")
            run("apparent", "--readings", readings, "--format", "protocol", "-o", out_dat,
                "--quiet", *LAYOUT)
            with open(out_dat) as f, open(os.path.join(folder, "readings-electrodes.csv")) as e:
                electrodes, rows = read_protocol(f.read(), e.read())
            self.assertEqual([r[8:] for r in rows], [[0.0125 / 2, 0.03 * 0.0125 / 2]])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
