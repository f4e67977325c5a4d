// The planner's goals, measured in headless Chromium:
//   - computeTable at 20,000 stations x 64 lines: the time per coefficient
//     against the native library's (its AVX-512 version where the CPU has
//     it), goal at most 6 times;
//   - a redraw of a 500-station, 21-line plan (the tool's run in the page's
//     worker, the map, the profiles and the summary put on the page and
//     laid out), goal under 30 ms.
// Usage: node web_planner_bench.js PLANNER_HTML COEFFICIENTS_BENCH
// (COEFFICIENTS_BENCH: bench/rhofac_bench_coefficients of a native build).
"use strict";
const { execFileSync } = require("child_process");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [planner, nativeBench] = process.argv.slice(2).map((p) => path.resolve(p));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const out = execFileSync(nativeBench, ["--benchmark_filter=BM_Api/large",
                                         "--benchmark_repetitions=5", "--benchmark_format=json"]);
  const runs = JSON.parse(out.toString()).benchmarks.filter((b) => b.run_type === "iteration");
  const nativeNs = median(runs.map((b) => 1e9 / b.items_per_second));

  const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true,
                                           args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                                  "--disable-component-update", "--disable-sync", "--no-first-run"] });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await page.goto("file://" + planner);
    await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
    const web = await page.evaluate(() => {
      const layout = { ab: 40000, mn: 10, first: 0, last: 19999, stationSpacing: 2, lineSpacing: 25,
                       lines: 63, aStation: -100, unit: 2 };
      const times = [];
      for (let i = 0; i < 9; ++i) {
        const start = performance.now();
        const t = window.rhofac.computeTable(layout);
        times.push(performance.now() - start);
        if (t.ierr !== 0) throw new Error("ierr " + t.ierr);
      }
      times.sort((a, b) => a - b);
      return times[4];
    });
    const coefficients = 20000 * 64;
    const webNs = web * 1e6 / coefficients;
    console.log(`computeTable 20,000 x 64: ${web.toFixed(1)} ms, ${webNs.toFixed(2)} ns a coefficient; ` +
                `native ${nativeNs.toFixed(2)} ns: ${(webNs / nativeNs).toFixed(1)} times (goal <= 6)`);

    const redraw = await page.evaluate(async () => {
      const set = (id, v) => { document.getElementById(id).value = v; };
      set("first", "0"); set("last", "499"); set("step", "20"); set("unit", "20");
      set("ab", "8000"); set("a-station", "-50"); set("lines", "10"); set("side", "both");
      const times = [];
      for (let i = 0; i < 9; ++i) {
        const start = performance.now();
        await window.plannerRedraw();
        document.querySelector("#map svg").getBoundingClientRect();
        document.body.offsetHeight;
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return { median: times[4], low: times[0], high: times[8],
               summary: document.querySelector("#summary li").textContent };
    });
    console.log(`redraw of a 500 x 21 plan: ${redraw.median.toFixed(1)} ms median of 9 ` +
                `(${redraw.low.toFixed(1)}-${redraw.high.toFixed(1)}; goal < 30); ${redraw.summary}`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
