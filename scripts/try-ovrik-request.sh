#!/usr/bin/env bash
# Development aid beside run-dev-cloud.sh: plays Ovrik. Writes a "connect", "sync" or "open" request
# for one demo Ovrik project into the bridge folder under build-dev-cloud/home and hands it to the
# viewer that run-dev-cloud.sh runs, or, when none runs, starts one (through run-dev-cloud.sh) with
# it. Prints the receipt once the viewer has written it.
#
#   scripts/try-ovrik-request.sh connect|sync|open [--background] [--name NAME] [--room NAME]...
#                                [--select N] [--connection ID]
#
# The demo project keeps its ids between calls: the N-th --room is always the same Ovrik room, so
# giving it another name and sending "sync" renames the room. Without --room the rooms are
# "Dnevna soba" and "Kuhinja"; --select picks the room that "open" opens (1 = the first). "sync" and
# "open" take the connection id from the connection store (or --connection).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-dev-cloud"
home="$build/home"
bridge="$home/localappdata/Merovan/OvrikZorvel/work"
requests="$bridge/requests"
socket="$home/runtime/com.merovan.zorvel_viewer.ovrik_bridge"

company="11111111-2222-4333-8444-555555555555"
source_project="aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee"

usage() {
  sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ "$#" -ge 1 ] || usage
action="$1"
shift
case "$action" in connect|sync|open) ;; *) usage ;; esac

switch="--ovrik-bridge"
name="Hiša Novak"
rooms=()
select=1
connection=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    --background) switch="--ovrik-bridge-background" ;;
    --name) name="${2:?}"; shift ;;
    --room) rooms+=("${2:?}"); shift ;;
    --select) select="${2:?}"; shift ;;
    --connection) connection="${2:?}"; shift ;;
    *) usage ;;
  esac
  shift
done
[ "${#rooms[@]}" -gt 0 ] || rooms=("Dnevna soba" "Kuhinja")

json_text() {
  local text="${1//\\/\\\\}"
  printf '"%s"' "${text//\"/\\\"}"
}
room_id() {
  printf '0a0a0a0a-0000-4000-a000-%012x' "$1"
}

if [ "$action" != connect ] && [ -z "$connection" ]; then
  store="$bridge/connections-v1.json"
  if [ -f "$store" ]; then
    connection="$(grep -o "\"connectionId\":\"[0-9a-f-]*\",\"companyId\":\"$company\",\"sourceProjectId\":\"$source_project\"" \
      "$store" | head -n 1 | sed 's/^"connectionId":"\([0-9a-f-]*\)".*/\1/')" || true
  fi
  if [ -z "$connection" ]; then
    echo "No connection of the demo project yet: send \"connect\" first (or give --connection)." >&2
    exit 1
  fi
fi

request_id="$(cat /proc/sys/kernel/random/uuid)"
room_list=""
for i in "${!rooms[@]}"; do
  [ -z "$room_list" ] || room_list+=","
  room_list+="{\"id\":\"$(room_id $((i + 1)))\",\"name\":$(json_text "${rooms[$i]}"),\"sortOrder\":$((i * 10))}"
done
body="{\"schemaVersion\":1,\"requestId\":\"$request_id\",\"action\":\"$action\",\"companyId\":\"$company\""
body+=",\"sourceProjectId\":\"$source_project\",\"projectName\":$(json_text "$name"),\"rooms\":[$room_list]"
if [ "$action" = open ]; then
  body+=",\"selectedRoomId\":\"$(room_id "$select")\""
fi
if [ "$action" != connect ]; then
  body+=",\"connectionId\":\"$connection\""
fi
body+="}"

# The folder is private to the user, as the viewer requires; the file appears whole.
(umask 077 && mkdir -p "$requests")
request="$requests/$request_id.json"
(umask 077 && printf '%s' "$body" >"$request.tmp" && mv "$request.tmp" "$request")
echo "Request: $request"

if [ -S "$socket" ] && [ -x "$build/app/zorvel-viewer" ]; then
  # The running viewer takes it; this start only hands it over.
  env XDG_RUNTIME_DIR="$home/runtime" LOCALAPPDATA="$home/localappdata" \
    "$build/app/zorvel-viewer" "$switch" "$request"
  receipt="${request%.json}.receipt.json"
  for _ in $(seq 600); do
    if [ -f "$receipt" ]; then
      echo "Receipt: $(cat "$receipt")"
      exit 0
    fi
    sleep 0.2
  done
  echo "No receipt yet (the viewer may be waiting for an answer in its window): $receipt"
  exit 0
fi

echo "No viewer runs: starting one with the request."
status=0
"$root/scripts/run-dev-cloud.sh" "$switch" "$request" || status=$?
receipt="${request%.json}.receipt.json"
[ ! -f "$receipt" ] || echo "Receipt: $(cat "$receipt")"
exit "$status"
