#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build_dir=${ZORVEL_BUILD_DIR:-build}
jobs=$(nproc)

started=$(date +%s)
# Optimised without debug information: the quickest build for a test run.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build "$build_dir" -j "$jobs"
built=$(date +%s)
echo "Build took $((built - started)) s"

status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || status=$?
finished=$(date +%s)
echo "Tests took $((finished - built)) s"
exit "$status"
