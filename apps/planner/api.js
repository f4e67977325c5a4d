// The planner's face of the module: the table of a layout, and a run of
// the rhofac tool on files in memory.

// computeTable({ab, mn, first, last, stationSpacing, lineSpacing, lines,
// aStation, unit}) -> {ierr, values}: values a Float32Array in the
// library's layout (records of lines + 3 floats), empty when ierr != 0.
Module["computeTable"] = function (p) {
  var f = Math.fround;
  var args = [f(p.ab), f(p.mn), p.first | 0, p.last | 0, f(p.stationSpacing), f(p.lineSpacing),
              p.lines | 0, p.aStation | 0, f(p.unit)];
  var size = Module["_rhofac_web_table_size"].apply(null, args);
  if (size < 0) return { ierr: -size, values: new Float32Array(0) };
  if (size > 0x7fffffff / 4) return { ierr: 6, values: new Float32Array(0) };
  var bytes = Math.max(size, 1) * 4;
  var at = Module["_malloc"](bytes);
  if (!at) return { ierr: 6, values: new Float32Array(0) };
  try {
    var ierr = Module["_rhofac_web_table"].apply(null, args.concat([at, size]));
    var values = ierr === 0 ? HEAPF32.slice(at >> 2, (at >> 2) + size) : new Float32Array(0);
    return { ierr: ierr, values: values };
  } finally {
    Module["_free"](at);
  }
};

// run(args, inputs) -> {status, stderr, files}: the tool run as on a
// command line, in a fresh folder of the module's memory. inputs maps file
// names to their text; files maps every file the run left to its bytes.
var rhofacRuns = 0;
Module["run"] = function (args, inputs) {
  var folder = "/run" + (++rhofacRuns);
  FS.mkdir(folder);
  FS.chdir(folder);
  var said = [];
  var saidBefore = err;
  err = function (text) { said.push(text); };
  var status;
  try {
    Object.keys(inputs || {}).forEach(function (name) { FS.writeFile(name, inputs[name]); });
    status = Module["callMain"](args);
  } finally {
    err = saidBefore;
  }
  var files = {};
  FS.readdir(".").forEach(function (name) {
    if (name === "." || name === "..") return;
    // The run gives its files the modes a umask leaves; here they are
    // read back whatever those are.
    FS.chmod(name, 420);
    files[name] = FS.readFile(name);
    FS.unlink(name);
  });
  FS.chdir("/");
  FS.rmdir(folder);
  return { status: status, stderr: said.join("\n") + (said.length ? "\n" : ""), files: files };
};

// plan({ab, mn, first, last, stationSpacing, lineSpacing, lines, aStation,
// unit, side, origin: [easting, northing], azimuth, current, rho,
// minVoltage, chargeability}) -> {status, error, summary, csv}: the plan's figures as the
// tool says them (its "plan:" lines), its rows as CSV text, or the tool's
// message when the layout or a setting is refused.
Module["plan"] = function (p) {
  var args = ["plan", "--current", String(p.current), "--rho", String(p.rho),
              "--ab", String(p.ab), "--mn", String(p.mn), "--first", String(p.first),
              "--last", String(p.last), "--step", String(p.stationSpacing),
              "--line-spacing", String(p.lineSpacing), "--lines", String(p.lines),
              "--a-station", String(p.aStation), "--unit", String(p.unit),
              "--format", "csv", "-o", "plan.csv"];
  if (p.minVoltage !== undefined) args.push("--min-voltage", String(p.minVoltage));
  if (p.side !== undefined) args.push("--side", String(p.side));
  if (p.origin !== undefined) args.push("--origin", p.origin[0] + "," + p.origin[1]);
  if (p.azimuth !== undefined) args.push("--azimuth", String(p.azimuth));
  if (p.chargeability !== undefined) args.push("--chargeability", String(p.chargeability));
  var run = Module["run"](args);
  var lines = run.stderr.split("\n");
  var error = lines.filter(function (l) {
    return l.indexOf("rhofac: ") === 0 && l.indexOf("rhofac: warning: ") !== 0 &&
           l.indexOf("rhofac: plan: ") !== 0 && l.indexOf("run 'rhofac --help'") < 0;
  })[0];
  return {
    status: run.status,
    error: error ? error.slice(8) : "",
    summary: lines.filter(function (l) { return l.indexOf("rhofac: plan: ") === 0; })
                  .map(function (l) { return l.slice(14); }),
    csv: run.files["plan.csv"] ? new TextDecoder().decode(run.files["plan.csv"]) : ""
  };
};
