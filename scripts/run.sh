#!/usr/bin/env bash
# Installs what is missing, builds the viewer and starts it with the given arguments
# (".zorvel" packages and photos to open); without arguments it opens the sample project.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$#" -eq 0 ]; then
  set -- "$PWD/samples/sample-project.zorvel"
fi

bash scripts/deps.sh

build_dir=${ZORVEL_BUILD_DIR:-build}
# Optimised without debug information: the quickest build for a test run.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target zorvel-viewer

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display here. Run the viewer under a virtual one, for example:"
  echo "  xvfb-run -a -s '-screen 0 1600x1000x24' bash scripts/run.sh $*"
  exit 1
fi
exec "$build_dir/app/zorvel-viewer" "$@"
