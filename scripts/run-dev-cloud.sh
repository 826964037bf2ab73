#!/usr/bin/env bash
# Development aid: builds the viewer for the loopback cloud (build-dev-cloud, configured with
# ZORVEL_CLOUD_DEV_LOOPBACK), starts zorvel-devcloud with its demo account, then the viewer against
# it with private data folders under build-dev-cloud/home, and stops the back end when the viewer
# ends. Arguments go to the viewer. ZORVEL_DEVCLOUD_ARGS passes options to the back end.
#
# --offer-update (first argument): the back end's update site offers 0.9.32+67 with a demo installer
# under the trusted name that only rewrites the build's version marker
# (build-dev-cloud/share/zorvel-viewer/zorvel-viewer.version). Once the viewer has ended for the
# update, the site serves the installed build as the latest, and the back end stays up until the
# viewer the hand-over started again has ended.
set -euo pipefail

offer_update=0
if [ "${1-}" = "--offer-update" ]; then
  offer_update=1
  shift
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-dev-cloud"
home="$build/home"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZORVEL_DEV_CLOUD_BUILD_TYPE:-Release}" \
  -DZORVEL_CLOUD_DEV_LOOPBACK=ON -DZORVEL_BUILD_TESTS=ON -DZORVEL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"${ZORVEL_BUILD_JOBS:-2}" --target zorvel-devcloud zorvel-viewer

# Nothing of the user's own session, cache or covers is touched: every data folder is private.
mkdir -p "$home/localappdata" "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
chmod 700 "$home" "$home"/*

viewer="$build/app/zorvel-viewer"
site="$build/update-site"
installer_name="ZorvelViewer-WORK-0.9.32.67-x86_64-Setup-unsigned.run"
update_args=()
if [ "$offer_update" = 1 ]; then
  mkdir -p "$site"
  marker_path="$build/share/zorvel-viewer/zorvel-viewer.version"
  quoted_marker="'$(printf '%s' "$marker_path" | sed "s/'/'\\\\''/g")'"
  printf '#!/bin/sh\n# Demo installer: marks the built viewer as the offered version.\nprintf %%s 0.9.32+67 > %s\n' \
    "$quoted_marker" >"$site/$installer_name"
  : >"$site/latest.json"
  update_args=(--update-manifest "work=$site/latest.json" --update-download "$installer_name=$site/$installer_name")
fi

log="$build/devcloud.log"
: >"$log"
# Its own runtime folder too: Qt warns when none is set.
# shellcheck disable=SC2086
XDG_RUNTIME_DIR="$home/runtime" "$build/devcloud/zorvel-devcloud" ${ZORVEL_DEVCLOUD_ARGS:-} "${update_args[@]}" >"$log" 2>&1 &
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
update_url="$(sed -n 's/^ZORVEL_UPDATE_URL=//p' "$log")"

# The update site's manifest: `latest` offered, or served as the running build once installed.
write_manifest() {
  local build_number=$1 minimum=$2 sha length
  sha="$(sha256sum <"$site/$installer_name" | cut -d' ' -f1 | tr 'a-f' 'A-F')"
  length="$(stat -c %s "$site/$installer_name")"
  printf '{"schemaVersion":1,"appId":"com.merovan.zorvel_viewer","channel":"WORK","latestVersion":"0.9.%s",' \
    "$((build_number - 35))" >"$site/latest.json.tmp"
  printf '"latestBuild":%s,"minimumBuild":%s,"installerUrl":"%s/downloads/%s","sha256":"%s","length":%s,' \
    "$build_number" "$minimum" "$update_url" "$installer_name" "$sha" "$length" >>"$site/latest.json.tmp"
  printf '"message":"Demo posodobitev razvojnega zaledja."}\n' >>"$site/latest.json.tmp"
  mv -f "$site/latest.json.tmp" "$site/latest.json"
}
if [ "$offer_update" = 1 ]; then
  write_manifest 67 "${ZORVEL_DEV_UPDATE_MINIMUM_BUILD:-60}"
fi

# Confirmation links of sign-ups made in the viewer appear here, in place of e-mails.
tail -n 0 -f "$log" &
follow_pid=$!

status=0
env ZORVEL_CLOUD_URL="$url" ZORVEL_CLOUD_ANON_KEY="$key" ZORVEL_UPDATE_URL="$update_url" \
  LOCALAPPDATA="$home/localappdata" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
  "$viewer" "$@" || status=$?

# Ended for the update: the hand-over installs and starts the viewer again; the site then serves the
# installed build, and the back end stays up until that viewer has ended too.
viewer_running() {
  local link
  for link in /proc/[0-9]*/exe; do
    if [ "$(readlink "$link" 2>/dev/null)" = "$viewer" ]; then return 0; fi
  done
  return 1
}
if [ "$offer_update" = 1 ] && [ "$status" = 0 ]; then
  write_manifest 66 0
  echo "Viewer se je zaprl za posodobitev; čakam, da se znova zažene in konča." >&2
  for _ in $(seq 1 300); do
    if [ "$(cat "$marker_path" 2>/dev/null)" = "0.9.32+67" ] && viewer_running; then break; fi
    sleep 0.2
  done
  while viewer_running; do sleep 0.5; done
fi
exit "$status"
