#!/usr/bin/env bash
# Development aid: builds the viewer for the loopback cloud (build-dev-cloud, configured with
# ZORVEL_CLOUD_DEV_LOOPBACK), starts zorvel-devcloud with its demo account, then the viewer against
# it with private data folders under build-dev-cloud/home, and stops the back end when the viewer
# ends. Arguments go to the viewer. ZORVEL_DEVCLOUD_ARGS passes options to the back end.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-dev-cloud"
home="$build/home"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZORVEL_DEV_CLOUD_BUILD_TYPE:-Release}" \
  -DZORVEL_CLOUD_DEV_LOOPBACK=ON -DZORVEL_BUILD_TESTS=ON -DZORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${ZORVEL_BUILD_JOBS:-2}" --target zorvel-devcloud zorvel-viewer

# Nothing of the user's own session, cache or covers is touched: every data folder is private.
mkdir -p "$home/localappdata" "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home" "$home"/*

log="$build/devcloud.log"
: >"$log"
# shellcheck disable=SC2086
"$build/devcloud/zorvel-devcloud" ${ZORVEL_DEVCLOUD_ARGS:-} >"$log" 2>&1 &
devcloud_pid=$!
follow_pid=""
stop() {
  if [ -n "$follow_pid" ]; then kill "$follow_pid" 2>/dev/null || true; fi
  if kill -0 "$devcloud_pid" 2>/dev/null; then
    kill "$devcloud_pid" 2>/dev/null || true
    wait "$devcloud_pid" 2>/dev/null || true
  fi
}
trap stop EXIT

# The demo is seeded before the two lines appear.
until grep -q '^ZORVEL_CLOUD_ANON_KEY=' "$log"; do
  if ! kill -0 "$devcloud_pid" 2>/dev/null; then
    cat "$log" >&2
    echo "zorvel-devcloud did not start" >&2
    exit 1
  fi
  sleep 0.2
done
cat "$log"
url="$(sed -n 's/^ZORVEL_CLOUD_URL=//p' "$log")"
key="$(sed -n 's/^ZORVEL_CLOUD_ANON_KEY=//p' "$log")"

# Confirmation links of sign-ups made in the viewer appear here, in place of e-mails.
tail -n 0 -f "$log" &
follow_pid=$!

status=0
env ZORVEL_CLOUD_URL="$url" ZORVEL_CLOUD_ANON_KEY="$key" \
  LOCALAPPDATA="$home/localappdata" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  "$build/app/zorvel-viewer" "$@" || status=$?
exit "$status"
