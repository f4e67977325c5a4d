// The readings job of rhofac apparent done by DuckDB and by Polars, on
// every core, for the peers bench (peers_bench.sh): one run of one job.
// Usage: node peers_jobs.js duckdb|polars positions|stations IN OUT [TABLE]
//   positions: K of each reading's electrodes (xa ... yn), rho_a = K V / I;
//   stations: K, x and y of each reading's station and line from TABLE
//     (the tool's --format long), rho_a = K V / I, the rows in the file's
//     order.
// Needs @duckdb/node-api and nodejs-polars (npm) on NODE_PATH.
"use strict";

const [engine, job, input, output, table] = process.argv.slice(2);

const distance = (p, q, pow) => pow(`x${q} - x${p}`, `y${q} - y${p}`);

async function duckdb() {
  const { DuckDBInstance } = require("@duckdb/node-api");
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  const quoted = (path) => "'" + path.replace(/'/g, "''") + "'";
  const hypot = (dx, dy) => `sqrt((${dx}) * (${dx}) + (${dy}) * (${dy}))`;
  let query;
  if (job === "positions") {
    const k = `2 * pi() / (1 / ${distance("a", "m", hypot)} - 1 / ${distance("b", "m", hypot)} - ` +
              `1 / ${distance("a", "n", hypot)} + 1 / ${distance("b", "n", hypot)})`;
    // The tool's columns: each electrode with its z (none here: 0), the
    // middle of MN, K, the reading and rho_a.
    query = `SELECT xa, ya, 0 AS za, xb, yb, 0 AS zb, xm, ym, 0 AS zm, xn, yn, 0 AS zn,
                    (xm + xn) / 2 AS x, (ym + yn) / 2 AS y, ${k} AS k, voltage, current,
                    ${k} * voltage / current AS rhoa FROM read_csv(${quoted(input)})`;
  } else {
    // K as the table stores it, a single-precision number, and rho_a from
    // it in double, as the tool works it out.
    query = `SELECT r.station, r.line, t.x, t.y, t.k, r.voltage, r.current,
                    CAST(CAST(t.k AS FLOAT) AS DOUBLE) * r.voltage / r.current AS rhoa
             FROM (SELECT *, row_number() OVER () AS n FROM read_csv(${quoted(input)})) r
             JOIN read_csv(${quoted(table)}) t USING (station, line) ORDER BY r.n`;
  }
  await connection.run(`COPY (${query}) TO ${quoted(output)} (HEADER, DELIMITER ',')`);
}

async function polars() {
  const pl = require("nodejs-polars");
  const c = (name) => pl.col(name);
  const hypot = (dx, dy) => dx.pow(2).add(dy.pow(2)).pow(0.5);
  let frame;
  if (job === "positions") {
    const d = (p, q) => hypot(c("x" + q).sub(c("x" + p)), c("y" + q).sub(c("y" + p)));
    const one = pl.lit(1);
    const k = pl.lit(2 * Math.PI).div(one.div(d("a", "m")).sub(one.div(d("b", "m")))
        .sub(one.div(d("a", "n"))).add(one.div(d("b", "n"))));
    const zero = pl.lit(0);
    frame = pl.scanCSV(input)
        .select(c("xa"), c("ya"), zero.alias("za"), c("xb"), c("yb"), zero.alias("zb"), c("xm"),
                c("ym"), zero.alias("zm"), c("xn"), c("yn"), zero.alias("zn"),
                c("xm").add(c("xn")).div(2).alias("x"), c("ym").add(c("yn")).div(2).alias("y"),
                k.alias("k"), c("voltage"), c("current"))
        .withColumns(c("k").mul(c("voltage")).div(c("current")).alias("rhoa"));
  } else {
    frame = pl.scanCSV(input).join(pl.scanCSV(table), { on: ["station", "line"], how: "left" })
        .select("station", "line", "x", "y", "k", "voltage", "current")
        .withColumns(c("k").cast(pl.Float32).cast(pl.Float64).mul(c("voltage")).div(c("current"))
            .alias("rhoa"));
  }
  (await frame.collect()).writeCSV(output);
}

(engine === "duckdb" ? duckdb() : polars()).catch((e) => { console.error(e); process.exit(1); });
