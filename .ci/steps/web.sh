#!/usr/bin/env bash
# The planner, built with emscripten and tested in headless Chromium against
# build/'s tool and table (the readme step's), with its redraw bench against
# build-native/'s (the user-flags step's). The page's checks of how soon it
# answers want the machine to themselves: .ci/run runs this step alone.
source "$(dirname "$0")/common.sh"
# The compiler driver needs Debian's acorn module, which this Node.js finds
# only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
cmake --preset web >/dev/null
cmake --build build-web -j"$jobs"
# The DevTools client comes from npm, into a folder of its own.
npm_dir=$(mktemp -d)
trap 'rm -rf "$npm_dir"' EXIT
(cd "$npm_dir" && npm install --no-audit --no-fund --silent puppeteer-core@22 >/dev/null)
NODE_PATH=$npm_dir/node_modules node tests/web/planner_test.js build-web/apps/planner/planner.html \
  build/apps/rhofac/rhofac build/tests/rhofac_table_dump
NODE_PATH=$npm_dir/node_modules node bench/web_planner_bench.js build-web/apps/planner/planner.html \
  build-native/bench/rhofac_bench_coefficients
