"""Every picture a test makes is checked as it is made: importing this module
wraps subprocess.run, and after each run of the tool, every SVG and HTML file
named on its command line is scanned for numbers a reader cannot place
("nan", "inf", "-nan") in attributes or as a text of their own. A picture
with one fails the test that made it, whatever that test checks itself."""
import os
import re
import shlex
import subprocess

_run = subprocess.run
_ATTRIBUTE = re.compile(rb'\s([A-Za-z-]+)="([^"]*)"')
# Attributes of numbers and geometry alone, where no word belongs.
_GEOMETRY = {b"d", b"points", b"transform", b"viewBox", b"width", b"height", b"x", b"y",
             b"x1", b"x2", b"y1", b"y2", b"cx", b"cy", b"r", b"rx", b"ry", b"dx", b"dy",
             b"font-size", b"stroke-width", b"offset", b"opacity", b"fill-opacity"}
_NOT_FINITE = re.compile(rb"nan|inf", re.IGNORECASE)
_TEXT = re.compile(rb">\s*-?(?:nan|inf)\s*<")


def not_finite_numbers(data):
    """The geometry attributes and texts of data that hold a nan or an inf."""
    found = [name + b"=" + value for name, value in _ATTRIBUTE.findall(data)
             if name in _GEOMETRY and _NOT_FINITE.search(value)]
    return found + _TEXT.findall(data)


def _tokens(args, shell):
    if shell or isinstance(args, (str, bytes)):
        text = args.decode("utf-8", "replace") if isinstance(args, bytes) else args
        try:
            return shlex.split(text)
        except ValueError:
            return []
    return [a.decode("utf-8", "replace") if isinstance(a, bytes) else str(a) for a in args]


def _checked_run(*popenargs, **kwargs):
    result = _run(*popenargs, **kwargs)
    args = popenargs[0] if popenargs else kwargs.get("args", [])
    tokens = _tokens(args, kwargs.get("shell", False))
    if not any(os.path.basename(t).startswith("rhofac") for t in tokens):
        return result
    folder = kwargs.get("cwd") or os.getcwd()
    folder = folder.decode() if isinstance(folder, bytes) else str(folder)
    for token in tokens:
        if not token.endswith((".svg", ".html")):
            continue
        path = os.path.join(folder, token)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            found = not_finite_numbers(f.read())
        if found:
            raise AssertionError(f"{token} holds numbers that are not finite: {found[:3]}")
    return result


subprocess.run = _checked_run
