// The planner in a real browser (Debian's Chromium, driven through the
// DevTools protocol by puppeteer-core), against the native build:
//   - computeTable gives the native library's bits for random layouts, and
//     its status for rejected ones;
//   - the page, its inputs set by typing, shows the native tool's plan
//     summary, and its downloads are the native tool's bytes;
//   - dragging B moves B: AB grows by the distance dragged, at the map's
//     scale, and the page then shows that layout's plan;
//   - an error is shown beside the field at fault;
//   - the map's pixels show its colours; nothing is fetched from anywhere.
//
// Usage: node planner_test.js PLANNER_HTML NATIVE_RHOFAC NATIVE_TABLE_DUMP
"use strict";
const assert = require("assert");
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [planner, nativeTool, tableDump] = process.argv.slice(2).map((p) => path.resolve(p));

function native(args) {
  try {
    const stdout = execFileSync(nativeTool, args, { stdio: ["ignore", "pipe", "pipe"] });
    return { status: 0, stdout };
  } catch (e) {
    return { status: e.status, stdout: e.stdout, stderr: e.stderr.toString() };
  }
}
function nativeStderr(args) {
  const { spawnSync } = require("child_process");
  const run = spawnSync(nativeTool, args);
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
}

// A small seeded generator, so that a failure can be run again.
function generator(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

function randomLayouts(count) {
  const random = generator(20261215);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const layouts = [];
  for (let i = 0; i < count; ++i) {
    const unit = pick([1, 20, 2.5, 0.1, 7, 0.123456789]);
    layouts.push({
      ab: pick([2400, 1000, 777.7, 15.5, 3e4]) * (random() < 0.1 ? -1 : 1),
      mn: pick([40, 10, 0.5, 2.2]),
      first: Math.floor(random() * 40) - 20,
      last: Math.floor(random() * 300),
      stationSpacing: unit * pick([1, 2, 3, 5]),
      lineSpacing: pick([200, 50, 13.3]),
      lines: Math.floor(random() * 12),
      aStation: Math.floor(random() * 60) - 30,
      unit,
    });
  }
  // Layouts the library refuses, each for its own reason.
  const base = layouts[0];
  layouts.push({ ...base, unit: 0 }, { ...base, mn: 0 }, { ...base, stationSpacing: base.unit / 4 },
               { ...base, first: -2147483000, last: 2147483000 }, { ...base, ab: NaN },
               { ...base, mn: NaN }, { ...base, first: 10, last: 1 });
  return layouts;
}

async function main() {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "rhofac-planner-"));
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--window-size=1280,800", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
    defaultViewport: { width: 1280, height: 800 },
  });
  let failures = 0;
  const check = async (name, body) => {
    try {
      await body();
      console.log(`ok: ${name}`);
    } catch (e) {
      failures += 1;
      console.log(`FAIL: ${name}\n  ${e.stack.split("\n").slice(0, 4).join("\n  ")}`);
    }
  };
  try {
    const page = await browser.newPage();
    const fetched = [];
    page.on("request", (r) => {
      if (!/^(file|data|blob):/.test(r.url())) fetched.push(r.url());
    });
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.goto("file://" + planner);
    await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
    const cdp = await page.target().createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

    await check("computeTable gives the native library's bits and statuses", async () => {
      let rejected = 0;
      for (const layout of randomLayouts(40)) {
        const got = await page.evaluate((p) => {
          const t = window.rhofac.computeTable(p);
          return { ierr: t.ierr, bits: Array.from(new Uint32Array(t.values.buffer), (b) => b.toString(16).padStart(8, "0")) };
        }, { ...layout, ab: Number.isNaN(layout.ab) ? "nan" : layout.ab,
             mn: Number.isNaN(layout.mn) ? "nan" : layout.mn });
        const args = [layout.ab, layout.mn, layout.first, layout.last, layout.stationSpacing,
                      layout.lineSpacing, layout.lines, layout.aStation, layout.unit].map(String);
        const lines = execFileSync(tableDump, args).toString().trim().split("\n");
        const what = JSON.stringify(layout);
        assert.strictEqual(got.ierr, Number(lines[0]), what);
        if (got.ierr !== 0) rejected += 1;
        assert.strictEqual(got.bits.length, lines.length - 1, what);
        assert.ok(got.bits.every((b, i) => b === lines[i + 1]), what);
      }
      assert.ok(rejected >= 6, `only ${rejected} rejected layouts`);
    });

    await check("the tool in the page writes the native tool's bytes", async () => {
      const random = generator(7);
      const pick = (list) => list[Math.floor(random() * list.length)];
      let compared = 0;
      for (let i = 0; i < 24; ++i) {
        const unit = pick(["1", "20", "2.5", "0.1", "7", "0.123456789"]);
        const args = [pick(["csv", "json", "long", "xyz"]).replace(/^/, "--format="),
                      "--ab", pick(["2400", "1000", "777.7", "15.5", "30000"]), "--mn", pick(["40", "0.5", "2.2"]),
                      "--unit", unit, "--step", String(Number(unit) * pick([1, 2, 3])),
                      "--first", String(Math.floor(random() * 20) - 10), "--last", String(Math.floor(random() * 200) + 20),
                      "--a-station", String(Math.floor(random() * 20) - 10), "--lines", String(Math.floor(random() * 6)),
                      "--line-spacing", pick(["200", "13.3", "0.7"]), "--side", pick(["left", "right", "both"])];
        if (random() < 0.5) args.push("--origin", "512299.61,6203399.89", "--azimuth", pick(["30", "271.5", "0.001"]));
        if (random() < 0.3) args.unshift("plan", "--current", "1.5", "--rho", pick(["100", "3.3"]));
        const got = await page.evaluate((args) => {
          const run = window.rhofac.run(args.concat(["-o", "out"]));
          return { status: run.status, stderr: run.stderr, out: run.files.out ? Array.from(run.files.out) : [] };
        }, args);
        const expected = nativeStderr(args);
        const what = args.join(" ");
        assert.strictEqual(got.status, expected.status, what);
        assert.strictEqual(got.stderr, expected.stderr, what);
        assert.ok(Buffer.from(got.out).equals(expected.stdout), what);
        compared += got.out.length;
      }
      assert.ok(compared > 100000, `only ${compared} bytes compared`);
    });

    // Typed as a person types, every keystroke a redraw; done when what is
    // shown is of the form as it stands.
    await check("plan() gives the native plan's figures and rows", async () => {
      const p = { ab: 1000, mn: 10, first: 0, last: 120, stationSpacing: 10, lineSpacing: 50,
                  lines: 4, aStation: 20, unit: 10, side: "both", current: 1.5, rho: 30,
                  minVoltage: 0.0002, origin: [512300, 6203400], azimuth: 30 };
      const got = await page.evaluate((p) => window.rhofac.plan(p), p);
      const args = ["plan", "--current", "1.5", "--rho", "30", "--ab", "1000", "--mn", "10",
                    "--first", "0", "--last", "120", "--step", "10", "--line-spacing", "50",
                    "--lines", "4", "--a-station", "20", "--unit", "10", "--format", "csv",
                    "--min-voltage", "0.0002", "--side", "both", "--origin", "512300,6203400",
                    "--azimuth", "30"];
      const expected = nativeStderr(args);
      assert.strictEqual(got.status, 0);
      assert.strictEqual(got.csv, expected.stdout.toString());
      assert.deepStrictEqual(got.summary, expected.stderr.split("\n")
          .filter((l) => l.startsWith("rhofac: plan: ")).map((l) => l.slice(14)));
      // With a chargeability, the IP voltage's columns and count too.
      const ip = await page.evaluate((p) => window.rhofac.plan({ ...p, chargeability: 8 }), p);
      const ipExpected = nativeStderr([...args, "--chargeability", "8"]);
      assert.strictEqual(ip.csv, ipExpected.stdout.toString());
      assert.ok(ip.csv.startsWith("station,line,x,y,easting,northing,k,dv,useful,readable," +
                                  "dv_ip,ip_readable\r\n"), ip.csv.slice(0, 120));
      assert.ok(ip.summary.some((l) => l.includes("IP voltage")), ip.summary);
      const refused = await page.evaluate((p) => window.rhofac.plan({ ...p, mn: 0 }), p);
      assert.strictEqual(refused.status, 2);
      assert.strictEqual(refused.error, "--mn: the dipole length is zero or not a number");
    });

    const set = async (id, value) => {
      await page.click(`#${id}`, { clickCount: 3 });
      await page.type(`#${id}`, value);
      await page.waitForFunction(() => window.plannerDrawn());
    };
    const layout = { ab: "1800", lines: "10", side: "both", current: "1", rho: "50",
                     "min-voltage": "0.0005", chargeability: "12", origin: "500000,6000000",
                     azimuth: "30" };
    const optionsOf = async () => page.evaluate(() => {
      const args = [];
      for (const id of ["ab", "mn", "first", "last", "step", "unit", "a-station", "lines",
                        "line-spacing", "side", "azimuth"]) {
        args.push(document.getElementById(id).dataset.option, document.getElementById(id).value);
      }
      if (document.getElementById("origin").value) args.push("--origin", document.getElementById("origin").value);
      if (document.getElementById("length-unit").value) args.push("--length-unit", document.getElementById("length-unit").value);
      return args;
    });
    // The tool's plan lines as the page words them: its fields by their
    // labels, never a command-line option.
    const summaryOf = (stderr) => stderr.split("\n").filter((l) => l.startsWith("rhofac: plan: "))
        .map((l) => l.slice(14).replace("--min-voltage", "Receiver limit"));
    const plan = async () => ["plan", "--current", layout.current, "--rho", layout.rho,
                              "--min-voltage", layout["min-voltage"], "--chargeability",
                              layout.chargeability, ...(await optionsOf())];

    await check("typed inputs give the native plan's summary and files", async () => {
      for (const [id, value] of Object.entries(layout)) {
        if (id === "side") {
          await page.select("#side", value);
          await page.waitForFunction(() => window.plannerDrawn());
        } else {
          await set(id, value);
        }
      }
      const args = await plan();
      const expected = summaryOf(nativeStderr(args).stderr);
      const shown = await page.$$eval("#summary li", (items) => items.map((li) => li.textContent));
      assert.deepStrictEqual(shown, expected);
      assert.ok(expected.length >= 3);
      assert.ok(expected.some((l) => l.includes("below Receiver limit 0.0005 V")), expected);
      assert.ok(expected.some((l) => l.includes("whose IP voltage (12 mV/V of dV)")), expected);
      assert.ok((await page.$eval("#map", (e) => e.innerHTML)).includes("its IP voltage at 12 mV/V"));

      const download = async (button, name) => {
        const file = path.join(downloads, name);
        if (fs.existsSync(file)) fs.unlinkSync(file);
        await page.click(button);
        for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
        assert.ok(fs.existsSync(file), `${name} not downloaded; the folder has ${fs.readdirSync(downloads)}; ` +
                  `the page says ${await page.$eval("#problem", (e) => e.textContent)}`);
        return fs.readFileSync(file);
      };
      const same = (got, expected, what) => {
        let at = 0;
        while (at < got.length && at < expected.length && got[at] === expected[at]) ++at;
        assert.ok(got.equals(expected), `${what}: ${got.length} bytes against ${expected.length}, ` +
                  `first difference at ${at}: ${JSON.stringify(got.slice(at, at + 40).toString())} ` +
                  `against ${JSON.stringify(expected.slice(at, at + 40).toString())}`);
      };
      same(await download("#download-plan", "plan.csv"),
           native([...args, "--format", "csv", "--quiet"]).stdout, "plan.csv");
      // The K table of the layout alone.
      const table = ["--format", "csv", "--quiet", ...(await optionsOf()).slice(0, 18)];
      same(await download("#download-table", "table.csv"), native(table).stdout, "table.csv");
      const map = await download("#download-map", "map.svg");
      assert.ok(map.toString().startsWith("<?xml"));
    });

    await check("dragging B moves B by the distance dragged, and the plan follows", async () => {
      const before = await page.evaluate(() => {
        const c = document.querySelectorAll("#map g.electrodes circle");
        const a = c[0].getBoundingClientRect(), b = c[1].getBoundingClientRect();
        return { ax: a.x + a.width / 2, ay: a.y + a.height / 2, bx: b.x + b.width / 2,
                 by: b.y + b.height / 2, ab: Number(document.getElementById("ab").value),
                 redraws: Number(document.body.dataset.redraws) };
      });
      const perUnit = Math.hypot(before.bx - before.ax, before.by - before.ay) / before.ab;
      // Outward along A->B by 40 pixels.
      const ux = (before.bx - before.ax) / (before.ab * perUnit), uy = (before.by - before.ay) / (before.ab * perUnit);
      await page.mouse.move(before.bx, before.by);
      await page.mouse.down();
      await page.mouse.move(before.bx + 20 * ux, before.by + 20 * uy, { steps: 3 });
      await page.mouse.move(before.bx + 40 * ux, before.by + 40 * uy, { steps: 3 });
      await page.mouse.up();
      await page.waitForFunction(() => window.plannerDrawn());
      const ab = await page.evaluate(() => Number(document.getElementById("ab").value));
      assert.ok(Math.abs(ab - (before.ab + 40 / perUnit)) < 2 / perUnit, `AB ${before.ab} -> ${ab}`);
      const azimuth = await page.evaluate(() => Number(document.getElementById("azimuth").value));
      assert.ok(Math.abs(azimuth - 30) < 1, `azimuth ${azimuth}`);
      const expected = summaryOf(nativeStderr(await plan()).stderr);
      const shown = await page.$$eval("#summary li", (items) => items.map((li) => li.textContent));
      assert.deepStrictEqual(shown, expected);
    });

    await check("the map's colours, in pixels", async () => {
      await page.click("#show-k");
      await page.waitForFunction(() => window.plannerDrawn());
      const map = await page.$("#map svg");
      const shot = path.join(downloads, "map.png");
      await map.screenshot({ path: shot });
      // The colour bar's ends, as the page draws them, are among the map's
      // cells: the extreme K values are drawn in them.
      const { PNG } = (() => { try { return require("pngjs"); } catch (e) { return {}; } })();
      const ends = await page.evaluate(() => {
        const svg = document.querySelector("#map svg");
        const bar = svg.querySelector("g.colour-bar rect").getBoundingClientRect();
        const box = svg.getBoundingClientRect();
        return { x: bar.x - box.x + bar.width / 2, top: bar.y - box.y + 2, bottom: bar.y - box.y + bar.height - 3 };
      });
      const pixels = await page.evaluate(async (src, ends) => {
        const image = new Image();
        image.src = src;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const g = canvas.getContext("2d");
        g.drawImage(image, 0, 0);
        const data = g.getImageData(0, 0, image.width, image.height).data;
        const at = (x, y) => { const i = (Math.round(y) * image.width + Math.round(x)) * 4; return [data[i], data[i + 1], data[i + 2]]; };
        const counts = new Map();
        for (let i = 0; i < data.length; i += 4) {
          const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
          counts.set(key, (counts.get(key) || 0) + 1);
        }
        return { top: at(ends.x, ends.top), bottom: at(ends.x, ends.bottom),
                 colours: Array.from(counts.entries()).filter(([, n]) => n >= 3).map(([k]) => [k >> 16, (k >> 8) & 255, k & 255]) };
      }, "data:image/png;base64," + fs.readFileSync(shot).toString("base64"), ends);
      const near = (c, d) => Math.abs(c[0] - d[0]) + Math.abs(c[1] - d[1]) + Math.abs(c[2] - d[2]) <= 24;
      assert.ok(pixels.colours.length > 40, `${pixels.colours.length} colours`);
      assert.ok(!near(pixels.top, pixels.bottom));
      // The colour bar's ends are the map's extreme colours (within the
      // bar's gradient near its ends).
      const cells = pixels.colours;
      assert.ok(cells.filter((c) => near(c, pixels.top)).length >= 2, `top ${pixels.top}`);
      assert.ok(cells.filter((c) => near(c, pixels.bottom)).length >= 2, `bottom ${pixels.bottom}`);
    });

    await check("an error is shown beside its field, and clears", async () => {
      await set("mn", "0");
      const said = await page.$eval("#mn-error", (e) => e.textContent);
      assert.strictEqual(said, "MN: the dipole length is zero or not a number");
      assert.strictEqual(await page.$eval("#mn", (e) => e.getAttribute("aria-invalid")), "true");
      // What is shown is of another layout now: dimmed until drawn again.
      assert.ok(await page.$eval("#map", (e) => e.classList.contains("stale") &&
                                                Number(getComputedStyle(e).opacity) < 0.5));
      await set("mn", "40");
      assert.strictEqual(await page.$eval("#mn-error", (e) => e.textContent), "");
      assert.strictEqual(await page.$eval("#map", (e) => getComputedStyle(e).opacity), "1");
    });

    await check("a warning about a field is shown beside it, in the page's words", async () => {
      await set("mn", "3000");
      const said = await page.$eval("#mn-error", (e) => ({ text: e.textContent,
                                                           warning: e.classList.contains("warning") }));
      assert.ok(said.warning);
      assert.ok(/^MN 3000 is not shorter than AB [0-9.]+: the dipole/.test(said.text), said.text);
      assert.strictEqual(await page.$eval("#mn", (e) => e.getAttribute("aria-invalid")), null);
      assert.strictEqual(await page.$eval("#map", (e) => e.classList.contains("stale")), false);
      await set("mn", "40");
      assert.strictEqual(await page.$eval("#mn-error", (e) => e.textContent), "");
      // Blanks around the comma of a pair, as the command line takes them.
      await set("origin", "5e5 , 6e6");
      assert.strictEqual(await page.$eval("#origin-error", (e) => e.textContent), "");
      assert.strictEqual(await page.$eval("#problem", (e) => e.textContent), "");
      await set("origin", layout.origin);
    });

    await check("a plan too large to draw at once is said, drawn on request, the page live", async () => {
      // 1,500,002 stations on 31 lines, set as a paste sets it.
      const paste = async (id, v) => page.evaluate((id, v) => {
        const f = document.getElementById(id);
        f.value = v;
        f.dispatchEvent(new Event("input"));
      }, id, v);
      await page.select("#side", "left");
      await page.waitForFunction(() => window.plannerDrawn());
      await paste("lines", "30");
      await paste("last", "3000000");
      await page.waitForFunction(() => !document.getElementById("large").hidden);
      const said = await page.$eval("#large-size", (e) => e.textContent);
      assert.ok(said.startsWith("This plan has 46,500,062 readings; drawing them takes about"), said);
      assert.ok(await page.$eval("#map", (e) => e.classList.contains("stale")));
      // Drawn on request, in the worker: the page answers within 100 ms
      // all the while, and typing is handled at once.
      await page.click("#draw-large");
      await page.waitForFunction(() => document.body.dataset.busy === "true");
      const latency = await page.evaluate(async () => {
        let most = 0;
        for (let i = 0; i < 20; ++i) {
          const start = performance.now();
          await new Promise((r) => setTimeout(r, 50));
          most = Math.max(most, performance.now() - start - 50);
        }
        return most;
      });
      assert.ok(latency < 100, `the page waited ${latency} ms`);
      assert.strictEqual(await page.evaluate(() => document.body.dataset.busy), "true");
      await page.evaluate(() => {
        window.handled = [];
        document.getElementById("last").addEventListener("input", (e) =>
          window.handled.push(performance.now() - e.timeStamp));
      });
      await page.click("#last", { clickCount: 3 });
      await page.type("#last", "194");
      const handled = await page.evaluate(() => window.handled);
      assert.strictEqual(handled.length, 3);
      assert.ok(handled.every((ms) => ms < 100), `input handled after ${handled} ms`);
      // The large run is stopped for the form's new plan.
      await page.waitForFunction(() => window.plannerDrawn(), { timeout: 20000 });
      assert.ok(await page.$eval("#large", (e) => e.hidden));
      // Beyond what the tool computes: said in the page's words, no drawing offered.
      await paste("last", "2000000000");
      await page.waitForFunction(() => !document.getElementById("large").hidden);
      const beyond = await page.$eval("#large", (e) => ({ text: e.textContent,
        button: !document.getElementById("draw-large").hidden }));
      assert.ok(beyond.text.includes("more than the 100,000,000 the planner draws"), beyond.text);
      assert.ok(!beyond.text.includes("--"), beyond.text);
      assert.ok(!beyond.button);
      await paste("last", "194");
      await paste("lines", layout.lines);
      await page.select("#side", layout.side);
      await page.waitForFunction(() => window.plannerDrawn());
    });

    await check("nothing fetched, no script error", async () => {
      assert.deepStrictEqual(fetched, []);
      assert.deepStrictEqual(problems, []);
    });
  } finally {
    await browser.close();
    fs.rmSync(downloads, { recursive: true, force: true });
  }
  if (failures) {
    console.log(`${failures} failed`);
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
