"""A synthetic gradient block of several setups, as a crew leaves it: a
survey file with the crew's grid (lines 9800N ... 10200N every 100 m,
stations every 25 m, named 9500E and so on) and its setups, and each setup's
readings by station and line. The ground's rho_a and chargeability are
known at every point, and a setup can be given a fault of its own (its
rho_a read too high by a factor, its chargeability by an offset), so that a
test knows what levelling must find.

The voltages are worked out from each setup's K as the tool's plan gives
it, so that rho_a = K V / I comes back as the ground's."""
import csv
import io
import math
import os
import subprocess


def ground(x, y):
    """rho_a of the ground at grid x, y (ohm-m)."""
    return 150.0 * (1.25 + 0.5 * math.sin((x - 9000) / 180.0) * math.cos((y - 10000) / 160.0))


def chargeability(x, y):
    """mV/V."""
    return 10.0 + 4.0 * math.sin((x - 9000) / 240.0 + (y - 10000) / 300.0)


class Setup:
    def __init__(self, id, a, b, stations, lines=(9800, 10200), factor=1.0, offset=0.0):
        self.id, self.a, self.b, self.stations, self.lines = id, a, b, stations, lines
        self.factor, self.offset = factor, offset


# Three setups moved 800 m along the block; each reads 100 m past its
# useful third on both sides, so neighbours share five stations a line.
def three_setups(factor=1.0, offset=0.0):
    return [Setup("S1", 8600, 10400, (9100, 9900)),
            Setup("S2", 9400, 11200, (9800, 10700), factor=factor, offset=offset),
            Setup("S3", 10200, 12000, (10600, 11500))]


def survey_text(setups, extra=""):
    out = ['[survey]', 'title = "Block 7"', '', '[plan]', 'current = 2', 'rho = 100',
           'min_voltage = 0.0001', '', '[grid]', 'stations = "E"', 'lines = "N"',
           'station_spacing = 25', 'line_spacing = 100', 'origin = [500000.0, 7000000.0]',
           'azimuth = 90', '']
    for s in setups:
        out += ['[[setup]]', f'id = "{s.id}"', f'a = "{s.a}E 10000N"', f'b = "{s.b}E 10000N"',
                'mn = 25', f'stations = "{s.stations[0]}E {s.stations[1]}E"',
                f'lines = "{s.lines[0]}N {s.lines[1]}N"', f'readings = "{s.id.lower()}.csv"', '']
    return "\n".join(out) + extra


def plan_rows(tool, survey):
    """{(setup, station, line): row} of the tool's plan of the survey."""
    done = subprocess.run([tool, "plan", "--survey", survey, "--quiet"], capture_output=True,
                          check=True)
    rows = csv.DictReader(io.StringIO(done.stdout.decode()))
    return {(r["setup"], r["station"], r["line"]): r for r in rows}


def write_block(tool, folder, setups, noise=0.004, repeats=1):
    """Writes block.toml and a readings file a setup into folder (each
    station and line read `repeats` times over); returns the survey file's
    path and {(setup, station, line): (rho_a, chargeability)} as the ground
    gives them, before each setup's fault."""
    survey = os.path.join(folder, "block.toml")
    with open(survey, "w") as f:
        f.write(survey_text(setups))
    k = {key: float(row["k"]) for key, row in plan_rows(tool, survey).items()}
    truth = {}
    count = 0
    for number, s in enumerate(setups):
        with open(os.path.join(folder, f"{s.id.lower()}.csv"), "w", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["station", "line", "voltage", "current", "chargeability"])
            for y in [y for _ in range(repeats) for y in range(s.lines[0], s.lines[1] + 1, 100)]:
                for x in range(s.stations[0], s.stations[1] + 1, 25):
                    count += 1
                    station, line = f"{x}E", f"{y}N"
                    rho, m = ground(x, y), chargeability(x, y)
                    truth[s.id, station, line] = (rho, m)
                    wobble = 1.0 + noise * math.sin(count * 78.233 + number)
                    current = 2.0
                    voltage = rho * s.factor * wobble * current / k[s.id, station, line]
                    w.writerow([station, line, repr(voltage), current,
                                round(m + s.offset + 20 * (wobble - 1), 4)])
    return survey, truth
