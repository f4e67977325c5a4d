"""rhofac under careless and hostile use: outputs that name an input or each
other, closed standard streams, and readings files built to break the
reader. Whatever happens: a 'rhofac:' message, a documented status, and no
data lost.

Usage: test_hostile.py RHOFAC_EXECUTABLE [TestClass]"""
import json
from xml.etree import ElementTree
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pictures_checked  # noqa: F401  (checks every picture a run makes)

TOOL = None
READINGS = b"station,line,voltage,current\n# the day's comment\n0,0,0.0125,2\n2,1,0.011,2\n"


def run(args, cwd, stdin=None, shell=False):
    tool = TOOL.encode() if args and isinstance(args[0], bytes) else TOOL
    command = args if shell else [tool, *args]
    return subprocess.run(command, cwd=cwd, capture_output=True, input=stdin, shell=shell,
                          timeout=120)


def messages(result):
    """Standard error's lines, each checked to be a bounded rhofac: message."""
    lines = result.stderr.decode("utf-8").splitlines()
    for line in lines:
        assert line.startswith("rhofac: "), line
        assert len(line.encode()) < 400, line
    return lines


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.cwd = self.dir.name

    def write(self, name, data):
        with open(os.path.join(self.cwd, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.cwd, name), "rb") as f:
            return f.read()

    def files(self):
        return sorted(os.listdir(self.cwd))


class Outputs(Scratch):
    def test_no_output_is_an_input_or_another_output_by_any_name(self):
        # (arguments after the readings, message part); the readings and
        # every file stay as they were, nothing is added.
        cases = [
            (["-o", "in.csv"], "-o in.csv: the same file as the input --readings in.csv"),
            (["-o", "./in.csv"], "the same file as the input --readings in.csv"),
            (["-o", "link.csv"], "the same file as the input --readings in.csv"),
            (["-o", "hard.csv"], "the same file as the input --readings in.csv"),
            (["--map", "in.csv"], "--map in.csv: the same file as the input"),
            (["-o", "/proc/self/cwd/in.csv"], "the same file as the input"),
            (["-o", "x.csv", "--map", "./x.csv"], "--map ./x.csv: the same file as -o x.csv"),
            (["-o", "y.csv", "--report", "to-y.csv"], "the same file as -o y.csv"),
            (["-o", "x.csv", "--map", "x.csv"], "--map x.csv: already the target of -o"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.write("in.csv", READINGS)
                self.write("y.csv", b"old y\n")
                for name in ("link.csv", "hard.csv", "to-y.csv"):
                    if os.path.lexists(os.path.join(self.cwd, name)):
                        os.remove(os.path.join(self.cwd, name))
                os.symlink("in.csv", os.path.join(self.cwd, "link.csv"))
                os.link(os.path.join(self.cwd, "in.csv"), os.path.join(self.cwd, "hard.csv"))
                os.symlink("y.csv", os.path.join(self.cwd, "to-y.csv"))
                before = {name: self.read(name) for name in self.files()}
                result = run(["apparent", "--readings", "in.csv", *arguments], self.cwd)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, "\n".join(messages(result)))
                self.assertEqual(result.stdout, b"")
                self.assertEqual({name: self.read(name) for name in self.files()}, before)

    def test_standard_input_is_an_input_too(self):
        self.write("in.csv", READINGS)
        result = run(f"'{TOOL}' apparent --readings - -o in.csv < in.csv", self.cwd, shell=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn("the same file as the input --readings (standard input)",
                      messages(result)[0])
        self.assertEqual(self.read("in.csv"), READINGS)

    def test_a_closed_standard_stream_never_becomes_one_of_the_runs_files(self):
        self.write("in.csv", READINGS)
        cases = [  # shell redirection, what must hold afterwards
            (f"'{TOOL}' --last 4 --format csv --map m.svg --quiet >&-", "map"),
            (f"'{TOOL}' apparent --readings - -o out.csv <&-", "empty input"),
            (f"'{TOOL}' apparent --readings in.csv -o out.csv --verbose 2>&-", "output"),
        ]
        for command, what in cases:
            with self.subTest(what):
                for name in ("m.svg", "out.csv"):
                    if os.path.exists(os.path.join(self.cwd, name)):
                        os.remove(os.path.join(self.cwd, name))
                result = run(command, self.cwd, shell=True)
                if what == "map":
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(self.read("m.svg").startswith(b"<?xml"))
                    self.assertNotIn(b"station,position", self.read("m.svg"))
                elif what == "empty input":
                    # Standard input reads as empty: no header, nothing written.
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("no header row", messages(result)[0])
                    self.assertFalse(os.path.exists(os.path.join(self.cwd, "out.csv")))
                else:
                    self.assertEqual(result.returncode, 0)
                    self.assertTrue(self.read("out.csv").startswith(b"station,line,"))
                    self.assertNotIn(b"warning", self.read("out.csv"))


    def test_every_format_writes_every_picture_beside_it(self):
        # Both kinds of readings, each format with a map, a profile plot and
        # a report: all drawn and committed together, good files replaced.
        here = os.path.dirname(os.path.abspath(__file__))
        positions = os.path.join(here, "..", "fixtures", "field", "gradient-coordinates.csv")
        kinds = [("stations", READINGS, ("csv", "json", "xyz", "udf", "protocol")),
                 ("positions", open(positions, "rb").read(), ("csv", "json", "xyz", "udf"))]
        pictures = {"m.svg": b"<svg", "p.svg": b"<svg", "r.html": b"<!DOCTYPE html"}
        for kind, data, formats in kinds:
            for fmt in formats:
                with self.subTest(kind=kind, fmt=fmt):
                    self.write("in.csv", data)
                    for name in pictures:
                        self.write(name, b"old\n")
                    out = "out.dat" if fmt == "protocol" else "out.txt"
                    result = run(["apparent", "--readings", "in.csv", "--format", fmt,
                                  "-o", out, "--map", "m.svg", "--plot", "p.svg",
                                  "--report", "r.html", "--quiet"], self.cwd)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertGreater(len(self.read(out)), 0)
                    for name, start in pictures.items():
                        self.assertIn(start, self.read(name)[:200], name)
                        self.assertIn(b"</", self.read(name)[-20:], name)

    SET = ("out.csv", "m.svg", "r.html")

    def table_set(self, last, folder=None):
        """The table of --last last as CSV, with a map and a report."""
        return subprocess.Popen([TOOL, "--last", str(last), "--format", "csv", "-o", "out.csv",
                                 "--map", "m.svg", "--report", "r.html", "--quiet"],
                                cwd=folder or self.cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def ended(self, process):
        """A run's status, its standard error said when it failed."""
        _, said = process.communicate()
        self.assertEqual(process.returncode, 0, said)
        return process.returncode

    def sets_of(self, *lasts):
        """Each run's files, made apart: {last: {name: bytes}}."""
        made = {}
        for last in lasts:
            with tempfile.TemporaryDirectory() as folder:
                self.ended(self.table_set(last, folder))
                made[last] = {n: open(os.path.join(folder, n), "rb").read() for n in self.SET}
        return made

    def whose(self, made):
        """Which run's set the folder holds; fails on a mix of two."""
        held = {n: self.read(n) for n in self.SET}
        owners = [last for last, files in made.items() if files == held]
        self.assertEqual(len(owners), 1, {n: [l for l, f in made.items() if f[n] == held[n]]
                                          for n in self.SET})
        return owners[0]

    def test_runs_writing_the_same_outputs_at_once_leave_one_whole_set(self):
        made = self.sets_of(40, 60)
        seen = set()
        for _ in range(60):
            first, second = self.table_set(40), self.table_set(60)
            self.ended(first)
            self.ended(second)
            seen.add(self.whose(made))
            self.assertEqual(self.files(), sorted(self.SET))

    def test_a_commit_cut_short_is_set_right_by_the_next_run(self):
        # The files a run killed during its commit leaves, after 0 to 3 of
        # its 3 moves: its journal, its new files not yet moved, the old
        # files' second names. The next run writing into the folder puts
        # the old set back (or, all moved, removes only the old copies).
        made = self.sets_of(40, 60)
        for moved in range(4):
            with self.subTest(moved=moved):
                for name in self.files():
                    os.remove(os.path.join(self.cwd, name))
                self.ended(self.table_set(40))
                entries = []
                folder = os.path.realpath(self.cwd)
                for i, name in enumerate(self.SET):
                    temporary = os.path.join(folder, f".rhofac-kill{i}")
                    final = os.path.join(folder, name)
                    with open(temporary, "wb") as f:
                        f.write(made[60][name])
                    key = os.stat(temporary)
                    entries.append(f"target\t{final}\t{temporary}\t{temporary}.old\t1\t"
                                   f"{key.st_dev}\t{key.st_ino}\n")
                with open(os.path.join(self.cwd, ".rhofac-killed.commit"), "w") as f:
                    f.write(f"rhofac commit journal 1\nid\t{folder}/.rhofac-kill0\n"
                            f"folder\t{folder}\n{''.join(entries)}end\n")
                for i, name in enumerate(self.SET[:moved]):
                    temporary = os.path.join(self.cwd, f".rhofac-kill{i}")
                    os.link(os.path.join(self.cwd, name), temporary + ".old")
                    os.rename(temporary, os.path.join(self.cwd, name))
                result = run(["--last", "2", "--format", "csv", "-o", "other.csv"], self.cwd)
                self.assertEqual(result.returncode, 0, result.stderr)
                said = "\n".join(messages(result))
                if moved < 3:
                    self.assertEqual(self.whose(made), 40)
                    self.assertIn("an earlier run ended while putting its files in place; put "
                                  "back what they held before it", said)
                else:
                    self.assertEqual(self.whose(made), 60)
                    self.assertIn("before removing their old copies; removed those", said)
                self.assertEqual(self.files(), sorted(self.SET + ("other.csv",)))

    def test_a_journal_naming_files_not_its_own_is_never_acted_on(self):
        # A journal is outside input: one naming a file of another folder
        # (planted, or edited) moves and removes nothing; one of another
        # user is not this run's to read.
        folder = os.path.realpath(self.cwd)
        os.mkdir(os.path.join(folder, "other"))
        victim = os.path.join(folder, "other", "victim.txt")
        with open(victim, "w") as f:
            f.write("keep\n")
        key = os.stat(victim)
        journal = os.path.join(folder, ".rhofac-plant.commit")
        with open(journal, "w") as f:
            f.write(f"rhofac commit journal 1\nid\t{folder}/.rhofac-a\nfolder\t{folder}\n"
                    f"target\t{victim}\t{folder}/.rhofac-a\t{folder}/.rhofac-a.old\t1\t"
                    f"{key.st_dev}\t{key.st_ino}\n"
                    f"target\t{folder}/x\t{folder}/.rhofac-b\t\t0\t0\t0\nend\n")
        with open(os.path.join(folder, ".rhofac-a.old"), "w") as f:
            f.write("planted\n")
        result = run(["--last", "2", "--format", "csv", "-o", "out.csv"], self.cwd)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(".rhofac-plant.commit: the journal of a run that ended while putting its "
                      "files in place, and it cannot be read", messages(result)[0])
        with open(victim) as f:
            self.assertEqual(f.read(), "keep\n")
        self.assertFalse(os.path.exists(os.path.join(folder, "out.csv")))
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(journal, nobody.pw_uid, nobody.pw_gid)
            result = run(["--last", "2", "--format", "csv", "-o", "out.csv"], self.cwd)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.exists(journal))
            with open(victim) as f:
                self.assertEqual(f.read(), "keep\n")

    def test_a_run_killed_at_any_moment_leaves_one_whole_set(self):
        made = self.sets_of(40, 3000)
        for trial in range(40):
            for name in self.files():
                os.remove(os.path.join(self.cwd, name))
            self.ended(self.table_set(40))
            process = self.table_set(3000)
            time.sleep(0.0005 * trial)
            process.kill()
            process.communicate()
            self.assertEqual(run(["--last", "2", "--format", "csv", "-o", "other.csv",
                                  "--quiet"], self.cwd).returncode, 0)
            self.whose(made)
            # No journal and no old copy left; a run killed before its
            # commit may leave the new content it had begun (.rhofac-XXXXXX).
            left = [n for n in self.files() if n.startswith(".rhofac-")]
            self.assertFalse([n for n in left if len(n) != len(".rhofac-XXXXXX")], left)

    def test_a_failed_output_stops_the_run_and_takes_nothing_with_it(self):
        self.write("r.csv", READINGS)
        endless = f"yes 10,0,1,2 | sed '1i station,line,voltage,current' | '{TOOL}' apparent"
        cases = [  # command, status, message part, file and what it must hold after
            (f"{endless} --readings - -o /dev/full --quiet", 1,
             "-o /dev/full: cannot write: No space left on device", None, None),
            (f"'{TOOL}' apparent --readings r.csv --map /dev/full --quiet >> out.txt", 1,
             "--map /dev/full: cannot write", "out.txt", b"kept\n"),
            (f"'{TOOL}' --last 4 --format csv --plot /dev/full --quiet >> out.txt", 1,
             "--plot /dev/full: cannot write", "out.txt", b"kept\n"),
            # Standard error in the same file: spooled, and the message stays.
            (f"'{TOOL}' apparent --readings r.csv --map /dev/full --quiet >> out.txt 2>&1", 1,
             None, "out.txt",
             b"kept\nrhofac: --map /dev/full: cannot write: No space left on device\n"),
            (f"'{TOOL}' --last 0 --format csv -o /proc/self/cwd/out.txt --quiet", 0, None,
             "out.txt", None),
        ]
        for command, status, message, name, content in cases:
            with self.subTest(command=command):
                self.write("out.txt", b"kept\n")
                result = run(command, self.cwd, shell=True)
                self.assertEqual(result.returncode, status, result.stderr)
                if message:
                    self.assertIn(message, messages(result)[0])
                if content is not None:
                    self.assertEqual(self.read(name), content)
                elif name:
                    # Replaced whole, not appended to.
                    self.assertTrue(self.read(name).startswith(b"station,position,"))
                self.assertEqual(self.files(), ["out.txt", "r.csv"])


    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root, to run as another user through setpriv")
    def test_no_surprise_replacements(self):
        as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups "
        os.chmod(self.cwd, 0o1777)  # a sticky folder others can write, as /tmp
        cases = [  # how the scene is set, command, status, message part, file, content after
            ("ro", f"{as_nobody}'{TOOL}' --last 0 --format csv -o ro.csv --quiet", 2,
             "-o ro.csv: the file is write-protected; give --force", "ro.csv", b"old\n"),
            ("ro", f"{as_nobody}'{TOOL}' --last 0 --format csv -o ro.csv --quiet --force", 0,
             None, "ro.csv", None),
            ("hard", f"'{TOOL}' --last 0 --format csv -o one.csv --quiet", 2,
             "1 other name (hard links)", "two.csv", b"old\n"),
            ("link", f"'{TOOL}' --last 0 --format csv -o theirs.csv --quiet", 2,
             "a symbolic link in a sticky folder that others can write", "victim.csv",
             b"old\n"),
        ]
        for scene, command, status, message, name, content in cases:
            with self.subTest(command=command):
                for old in self.files():
                    os.remove(os.path.join(self.cwd, old))
                if scene == "ro":
                    self.write("ro.csv", b"old\n")
                    nobody = pwd.getpwnam("nobody")
                    os.chown(os.path.join(self.cwd, "ro.csv"), nobody.pw_uid, nobody.pw_gid)
                    os.chmod(os.path.join(self.cwd, "ro.csv"), 0o444)
                elif scene == "hard":
                    self.write("one.csv", b"old\n")
                    os.link(os.path.join(self.cwd, "one.csv"), os.path.join(self.cwd, "two.csv"))
                else:
                    self.write("victim.csv", b"old\n")
                    run(f"{as_nobody}ln -s victim.csv theirs.csv", self.cwd, shell=True)
                result = run(command, self.cwd, shell=True)
                self.assertEqual(result.returncode, status, result.stderr)
                if message:
                    self.assertIn(message, messages(result)[0])
                if content is None:
                    self.assertTrue(self.read(name).startswith(b"station,"))
                else:
                    self.assertEqual(self.read(name), content)
                self.assertFalse([f for f in self.files() if f.startswith(".rhofac")])

    @unittest.skipIf(os.environ.get("RHOFAC_MEMORY_UNMEASURED"),
                     "a sanitizer's shadow memory does not fit a memory limit")
    def test_out_of_memory_ends_with_a_message_and_leaves_nothing(self):
        # Four billion stations and lines: noting which were read takes 500 MB,
        # more than the limit lets the run have.
        self.write("r.csv", READINGS)
        result = run(f"ulimit -v 400000; '{TOOL}' apparent --readings r.csv -o out.csv "
                     "--first -1000000000 --last 1000000000 --step 1 --unit 1 --a-station 0 "
                     "--lines 1 --max-values 10000000000 --quiet", self.cwd, shell=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("out of memory", messages(result)[0])
        self.assertEqual(self.files(), ["r.csv"])


class Readings(Scratch):
    def apparent(self, data, *options):
        self.write("r.csv", data)
        return run(["apparent", "--readings", "r.csv", *options], self.cwd)

    def test_hostile_files_end_in_a_bounded_printable_message(self):
        wide = b"station,line,voltage,current" + b",c" * 20000 + b"\n0,0,1,1\n"
        long_row = b"station,line,voltage,current\n0,0,1,1" + b",1" * 200000 + b"\n"
        garbled = (b"line,voltage,current," + b"\x1b[2J\x07\x00\xff" * 100000 + b"\n0,1,1,x\n")
        cases = [  # data, the message's part
            (wide, "the header has more than 10,000 columns"),
            (long_row, "more than 10,000 fields"),
            # (a header that is not UTF-8 is read as Windows-1252: 0xFF is ÿ)
            (garbled, "no 'station' column, nor positions of M and N (xm, xn); the header has "
                      "line, voltage, current, \\x1B[2J\\x07\\x00\u00ff"),
            (b"station,line,voltage,current\n9223372036854775807,0,1,1\n",
             "station 9223372036854775807 is not a station of the layout"),
            (b"station,line,voltage,current\n0,-9223372036854775808,1,1\n",
             "line -9223372036854775808 is not a line of the layout"),
            (b"station,line,voltage,current\n0,0,1e-9223372036854775808,1\n",
             "'1e-9223372036854775808' is not a number"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                result = self.apparent(data, "--voltage-unit", "mV", "-o", "out.csv")
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, "\n".join(messages(result)))
                self.assertEqual(self.files(), ["r.csv"])

    def test_the_line_limit_is_the_same_with_or_without_a_last_newline(self):
        limit = 1 << 20
        header = b"station,line,voltage,current,note\n"
        row = b"0,0,1,1,"
        for end in (b"", b"\n"):
            for length, status in ((limit, 0), (limit + 1, 2)):
                with self.subTest(end=end, length=length):
                    line = row + b"x" * (length - len(row))
                    result = self.apparent(header + line + end, "--quiet", "-o", "out.csv")
                    self.assertEqual(result.returncode, status, result.stderr)

    def test_numbers_beyond_range_never_reach_an_output_as_numbers(self):
        data = b"station,line,voltage,current,note\n0,0,1e300,1e-300,1e400\n2,0,1,1,2.5\n"
        for fmt in ("csv", "json", "xyz", "udf"):
            with self.subTest(fmt=fmt):
                result = self.apparent(data, "--format", fmt)
                self.assertEqual(result.returncode, 0, result.stderr)
                text = result.stdout.decode()
                self.assertNotIn("inf", text)
                self.assertNotIn("nan", text)
                self.assertIn("1 reading has an apparent resistivity beyond the range of "
                              "numbers", "\n".join(messages(result)))
                if fmt == "json":
                    rows = json.loads(text)["rows"]
                    self.assertIsNone(rows[0]["rhoa"])
                    self.assertEqual(rows[0]["note"], "1e400")
                    self.assertEqual(rows[1]["note"], 2.5)
                if fmt == "xyz":
                    self.assertEqual(text.splitlines()[-2].split()[4], "*")
                if fmt == "udf":
                    # The datum without rho_a left out, and with it the note
                    # no double holds; only the four electrodes used listed.
                    lines = text.splitlines()
                    data_at = lines.index("# a b m n k r u i rhoa note err")
                    self.assertEqual(lines[data_at - 1:data_at + 3],
                                     ["1", "# a b m n k r u i rhoa note err",
                                      "1 2 3 4 42189.98 1.0 1.0 1.0 42189.98046875 2.5 0.03",
                                      "0"])

    def test_text_that_is_not_utf8_comes_out_as_utf8_in_every_output(self):
        # A Latin-1 header and field, a Latin-1 file name, a byte-order mark.
        data = (b"\xef\xbb\xbfstation,line,voltage,current,temp \xb0C,N\xb0 electrode\n"
                b"0,0,1,1,12,x\xe9\x01\n")
        name = b"r\xe9.csv"
        with open(os.path.join(self.cwd.encode(), name), "wb") as f:
            f.write(data)
        result = run([b"apparent", b"--readings", name, b"--format", b"json", b"-o", b"a.json",
                      b"--map", b"m.svg", b"--map-quantity", "temp \u00b0C".encode(),
                      b"--report", b"r.html", b"--quiet"], self.cwd)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = json.loads(self.read("a.json").decode("utf-8"))["rows"]
        self.assertEqual(rows[0]["temp \u00b0C"], 12)
        self.assertEqual(rows[0]["N\u00b0 electrode"], "x\u00e9\u0001")
        svg = ElementTree.fromstring(self.read("m.svg"))  # well-formed XML
        self.assertIn("temp \u00b0C", "".join(svg.itertext()))
        html = self.read("r.html").decode("utf-8")
        self.assertIn("r\u00e9.csv", html)
        self.assertNotIn("\x01", html)

    def test_rows_of_any_width_are_written_whole(self):
        # Passed columns of numbers, many and long, in every format of
        # readings at positions: each value once, as read (udf: as its
        # shortest text).
        header = "xa,ya,xb,yb,xm,ym,xn,yn,voltage,current"
        cases = [("1.5", "1.5", 3100),
                 ("-1.2345678901234567e-300", "-1.2345678901234568e-300", 130)]
        for value, written, count in cases:
            names = ",".join(f"c{i}" for i in range(count))
            row = "0,0,1200,0,400,0,420,0,0.01,1," + ",".join([value] * count)
            data = f"{header},{names}\n{row}\n{row}\n".encode()
            for fmt in ("udf", "csv", "json", "xyz"):
                with self.subTest(value=value, fmt=fmt):
                    result = self.apparent(data, "--format", fmt, "-o", "out", "--quiet")
                    self.assertEqual(result.returncode, 0, result.stderr)
                    text = self.read("out").decode()
                    self.assertNotIn("\0", text)
                    if fmt == "json":
                        rows = json.loads(text)["rows"]
                        self.assertEqual(len(rows), 2)
                        for r in rows:
                            self.assertEqual([r[f"c{i}"] for i in range(count)],
                                             [float(value)] * count)
                        continue
                    lines = text.splitlines()
                    if fmt == "udf":
                        at = next(i for i, l in enumerate(lines) if l.startswith("# a b m n"))
                        # (the error of R the file gives none of, last)
                        self.assertTrue(lines[at].endswith(" err"), lines[at])
                        rows = [l.split()[:-1] for l in lines[at + 1:at + 3]]
                    elif fmt == "csv":
                        rows = [l.split(",") for l in lines[1:3]]
                    else:
                        rows = [l.split() for l in lines if l and not l.startswith(("/", "Line "))]
                    self.assertEqual(len(rows), 2)
                    expected = written if fmt == "udf" else value
                    for r in rows:
                        self.assertEqual(r[-count:], [expected] * count)
                        self.assertNotEqual(r[-count - 1], expected)
        # As many columns of text, which udf leaves out: one short warning.
        names = ",".join(f"remark{i}" for i in range(1100))
        row = "0,0,1200,0,400,0,420,0,0.01,1," + ",".join(["x"] * 1100)
        result = self.apparent(f"{header},{names}\n{row}\n".encode(), "--format", "udf",
                               "-o", "out")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("warning: udf: columns of text left out: remark0, remark1, remark2, "
                      "remark3, remark4, remark5 and 1,094 more", "\n".join(messages(result)))

    def test_electrodes_beyond_any_survey_are_listed_as_they_stand(self):
        # Coordinates of 1e300 (a B typed with its exponent wrong) in udf:
        # every electrode once, each at its own place (the third reading,
        # A and B both that far, has no usable K).
        data = (b"xa,ya,xb,yb,xm,ym,xn,yn,v,i\n0,0,1200,0,400,0,420,0,0.004,1.5\n"
                b"0,0,1e300,0,400,0,420,0,0.004,1.5\n-1e300,0,1e300,1e299,400,0,420,0,0.004,1.5\n")
        result = self.apparent(data, "--format", "udf", "-o", "out.udf")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = self.read("out.udf").decode().splitlines()
        self.assertEqual(lines[0], "5")
        self.assertEqual(lines[7:9], ["2", "# a b m n k r u i rhoa err"])
        self.assertTrue(lines[10].startswith("1 5 3 4 "), lines[10])
        self.assertIn("1.0e+300 0.0 0.0", lines)
        self.assertIn("electrodes at coordinates beyond 9999", "\n".join(messages(result)))

    def test_every_column_name_is_unique(self):
        data = b"station,line,voltage,current,k,input_k,ip,IP,ip,a b,a_b\n0,0,1,1,1,2,3,4,5,6,7\n"
        result = self.apparent(data, "--quiet")
        header = result.stdout.decode().splitlines()[0].split(",")
        self.assertEqual(header[8:], ["input_k", "input_k_2", "ip", "IP_2", "ip_3", "a b", "a_b"])
        for fmt, names_line in (("xyz", -3), ("udf", None)):
            with self.subTest(fmt=fmt):
                text = self.apparent(data, "--quiet", "--format", fmt).stdout.decode()
                lines = text.splitlines()
                names = (lines[names_line] if names_line else
                         next(l for l in lines if l.startswith("# a b m n"))).split()[1:]
                self.assertEqual(len(names), len(set(n.lower() for n in names)), names)


class Pictures(Scratch):
    def test_coordinates_no_picture_can_place_are_refused_by_their_option(self):
        self.write("in.csv", READINGS)
        layout = ["--ab", "2400", "--mn", "40", "--first", "-2", "--last", "10"]
        commands = [["plan", "--current", "2", "--rho", "100", *layout],
                    [*layout, "--format", "long"],
                    ["apparent", "--readings", "in.csv", *layout]]
        for origin in ("1e20,1e20", "1e300,0", "-1e308,1e308"):
            for command in commands:
                with self.subTest(origin=origin, command=command[0]):
                    result = run([*command, "--origin", origin, "-o", "out.csv",
                                  "--map", "m.svg", "--report", "r.html"], self.cwd)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn("rhofac: --origin: coordinates near", messages(result)[0])
                    self.assertEqual(self.files(), ["in.csv"])
        # Rows alone need no picture: the eastings are written as they are.
        result = run([*layout, "--format", "long", "--origin", "1e20,1e20", "--quiet"],
                     self.cwd)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b",1e+20,1e+20,", result.stdout)

    def test_the_scan_of_every_picture_finds_what_a_reader_cannot_place(self):
        # The check every test's runs go through, on what printf writes.
        for bad in (b'<svg width="-nan">', b'<path d="M0 0h-infv2"/>', b"<text>nan</text>"):
            self.assertTrue(pictures_checked.not_finite_numbers(bad), bad)
        for good in (b'<svg width="20">', b'<text class="info" x="2">inflow nano</text>'):
            self.assertFalse(pictures_checked.not_finite_numbers(good), good)

    def test_characters_xml_forbids_never_reach_a_picture(self):
        names = ["x\uffffy", "a\ufffeb", "c\x01d"]
        data = ("station,line,voltage,current," + ",".join(names) + "\n0,0,0.0125,2,1,2,3\n"
                "2,1,0.011,2,4,5,6\n").encode()
        self.write("in.csv", data)
        for quantity in names:
            with self.subTest(quantity=quantity):
                result = run(["apparent", "--readings", "in.csv", "-o", "out.csv",
                              "--map", "m.svg", "--plot", "p.svg", "--report", "r.html",
                              "--map-quantity", quantity, "--title", "t\ufffe\uffff",
                              "--quiet"], self.cwd)
                self.assertEqual(result.returncode, 0, result.stderr)
                for name in ("m.svg", "p.svg"):
                    text = "".join(ElementTree.fromstring(self.read(name)).itertext())
                    self.assertIn("\ufffd", text)
                html = self.read("r.html").decode()
                for forbidden in ("\ufffe", "\uffff", "\x01"):
                    self.assertNotIn(forbidden, html)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
