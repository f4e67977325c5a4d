"""The manual: every example command of the README and docs/ run as a reader
would type it, its output compared with what the page shows, and rhofac(1)
checked against the --help it is made from.

An example is a ```console block: a line "$ command" (continued by a final
backslash) then the lines it prints, standard error included, as a terminal
shows them. A line "..." stands for any lines, and a line ending in "..."
for any line that starts as it does. Each page's examples run in
turn in a scratch folder of its own holding docs/examples/, with the built
tool first on PATH as "rhofac"; every command must exit 0 (an example of a
refusal shows its status with "; echo ..."). A picture an example writes
under the name of one in docs/ must equal that file byte for byte.

Usage: test_docs.py RHOFAC_EXECUTABLE SOURCE_DIR MAN_PAGE|- [CLASS]"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = SOURCE = MAN_PAGE = None


def pages():
    return [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs",
                                                                               "*.md")))


def blocks(text):
    """(fence info, first line number, lines) of every fenced block, its lines
    without the fence's own indentation (a block inside a list item)."""
    found, info, start, body, indent = [], None, 0, [], 0
    for number, line in enumerate(text.split("\n"), 1):
        fence = re.match(r"^(\s*)```(.*)$", line)
        if fence and info is None:
            indent, info, start, body = len(fence.group(1)), fence.group(2).strip(), number, []
        elif fence:
            found.append((info, start, body))
            info = None
        elif info is not None:
            body.append(line[indent:] if line[:indent].strip() == "" else line)
    return found


def examples(body):
    """(command, expected lines) of a console block."""
    out = []
    for line in body:
        if out and out[-1][0].endswith("\\") and not out[-1][1]:
            out[-1][0] += "\n" + line
        elif line.startswith("$ "):
            out.append([line[2:], []])
        elif out:
            out[-1][1].append(line)
    return [(command, expected) for command, expected in out]


def matches(expected, got):
    """Whether the lines got are the lines expected, "..." standing for any."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[i:]) for i in range(len(got) + 1))
    same = expected[0] == got[0] if got else False
    if got and not same and expected[0].endswith("..."):
        same = got[0].startswith(expected[0][:-3])
    return same and matches(expected[1:], got[1:])


class Examples(unittest.TestCase):
    def test_every_example_prints_what_its_page_shows(self):
        ran, unrun = 0, []
        for page in pages():
            name = os.path.relpath(page, SOURCE)
            with open(page, encoding="utf-8") as f:
                text = f.read()
            with tempfile.TemporaryDirectory() as scratch:
                shutil.copytree(os.path.join(SOURCE, "docs", "examples"), scratch,
                                dirs_exist_ok=True)
                bin_dir = os.path.join(scratch, ".bin")
                os.mkdir(bin_dir)
                os.symlink(os.path.abspath(TOOL), os.path.join(bin_dir, "rhofac"))
                env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                           LC_ALL="C.UTF-8", TZ="UTC", COLUMNS="80")
                for info, start, body in blocks(text):
                    if info != "console":
                        # Every rhofac command shown is an example that runs.
                        unrun += [f"{name}:{start + offset}" for offset, line in enumerate(body, 1)
                                  if re.match(r"^\s*rhofac(\s|$)", line)]
                        continue
                    for command, expected in examples(body):
                        with self.subTest(page=name, command=command):
                            done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                                                  stdout=subprocess.PIPE,
                                                  stderr=subprocess.STDOUT, timeout=120)
                            got = done.stdout.decode("utf-8", "replace").rstrip("\n")
                            # A terminal shows CR LF and LF alike.
                            got_lines = [l.rstrip("\r") for l in got.split("\n")] if got else []
                            while expected and expected[-1] == "":
                                expected = expected[:-1]
                            self.assertEqual(done.returncode, 0,
                                             f"{name}:{start}: exit {done.returncode}\n{got}")
                            self.assertTrue(matches(expected, got_lines),
                                            f"{name}:{start}: $ {command}\nshows:\n" +
                                            "\n".join(expected) + "\nprints:\n" + got)
                            ran += 1
                for picture in glob.glob(os.path.join(scratch, "*.svg")):
                    shown = os.path.join(SOURCE, "docs", os.path.basename(picture))
                    if os.path.exists(shown):
                        with open(picture, "rb") as a, open(shown, "rb") as b:
                            self.assertTrue(a.read() == b.read(),
                                            f"docs/{os.path.basename(picture)} is not what "
                                            f"the example of {name} draws now")
        self.assertEqual(unrun, [], "rhofac commands outside a console block, which no test runs")
        self.assertGreater(ran, 20)


class ManPage(unittest.TestCase):
    def test_the_page_holds_every_option_of_every_command(self):
        if MAN_PAGE == "-":
            self.skipTest("help2man was not found: no manual page was made")
        with gzip.open(MAN_PAGE, "rt", encoding="utf-8") as f:
            roff = f.read()
        text = roff.replace("\\-", "-").replace("\\fB", "").replace("\\fR", "").replace(
            "\\fI", "").replace("\\/", "")
        version = subprocess.run([TOOL, "--version"], capture_output=True).stdout.decode().split()
        self.assertIn(f'.TH RHOFAC "1"', roff)
        self.assertIn(version[-1], roff.split("\n")[1])
        for section in ("NAME", "SYNOPSIS", "OPTIONS", "COMMANDS", '"EXIT STATUS"', '"SEE ALSO"'):
            self.assertIn(f"\n.SH {section}\n", roff)
        sections = text.split(".SS \"rhofac ")
        for command in ("plan", "apparent"):
            helped = subprocess.run([TOOL, command, "--help"], capture_output=True).stdout.decode()
            options = set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", helped))
            self.assertGreater(len(options), 10, command)
            section = next(s for s in sections if s.startswith(command + '"'))
            for option in options:
                self.assertIn(option, section, f"rhofac {command} {option}")
        helped = subprocess.run([TOOL, "--help"], capture_output=True).stdout.decode()
        for option in set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", helped)):
            self.assertIn(option, sections[0], option)


if __name__ == "__main__":
    TOOL, SOURCE, MAN_PAGE = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
