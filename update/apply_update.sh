#!/bin/sh
# Hands a closing Zorvel Viewer over to its installer: waits for the viewer to end, checks and runs
# the installer silently, checks the installed version and starts the viewer again with the files
# to reopen. Written by the viewer for one hand-over and removed again at its end.
#
# Arguments: viewer process id, installer, viewer executable, expected version, relaunch file,
# ready file, cancel file, installer SHA-256 (lower-case hex), installer length.
# The ready token comes in ZORVEL_UPDATE_READY_TOKEN.

umask 077
PATH=/usr/bin:/bin
export PATH

if [ "$#" -ne 9 ]; then
    printf '%s\n' 'The update handoff was started with the wrong arguments.' >&2
    exit 1
fi

viewer_pid=$1
installer=$2
viewer_exe=$3
expected_version=$4
session_file=$5
ready_file=$6
cancel_file=$7
expected_sha256=$8
expected_length=$9
script_file=$0
token=${ZORVEL_UPDATE_READY_TOKEN-}
unset ZORVEL_UPDATE_READY_TOKEN
unset ZORVEL_VIEWER_UPDATE_SESSION

updated=0
exit_code=0
viewer_closed=0
ready_written=0
installer_started=0
interrupting=0

finish() {
    # An installer that ran is of no further use, also when the hand-over was interrupted meanwhile.
    if [ "$updated" = 1 ] || { [ "$interrupting" = 1 ] && [ "$installer_started" = 1 ]; }; then
        /bin/rm -f -- "$installer"
    fi
    /bin/rm -f -- "$ready_file" "$ready_file.tmp" "$cancel_file" "$script_file"
}
trap finish EXIT

# Cancelled when the cancel file holds the token, or exists and cannot be read.
cancelled() {
    if [ ! -e "$cancel_file" ] && [ ! -L "$cancel_file" ]; then
        return 1
    fi
    cancel_text=$(/bin/cat -- "$cancel_file" 2>/dev/null) || return 0
    [ "$cancel_text" = "$token" ]
}

start_viewer() {
    if [ ! -f "$viewer_exe" ]; then
        printf '%s\n' 'Zorvel Viewer executable is missing after the update.' >&2
        return 1
    fi
    (
        cd -- "${viewer_exe%/*}" || exit 1
        ZORVEL_VIEWER_UPDATE_SESSION=$session_file
        export ZORVEL_VIEWER_UPDATE_SESSION
        exec /usr/bin/setsid "$viewer_exe" </dev/null >/dev/null 2>&1
    ) &
    return 0
}

# Waits until the viewer has ended, at most until the hand-over's deadline; fails when it is
# cancelled meanwhile (the viewer stays) or the deadline passes.
wait_for_viewer() {
    while kill -0 "$viewer_pid" 2>/dev/null; do
        if cancelled; then
            return 1
        fi
        if [ "$(/bin/date +%s)" -ge "$deadline" ]; then
            return 1
        fi
        /bin/sleep 0.2
    done
    return 0
}

failing=0
fail() {
    # Once only: a signal that arrives while failing changes nothing.
    if [ "$failing" = 1 ]; then
        return 0
    fi
    failing=1
    printf '%s\n' "$1" >&2
    exit_code=1
    if [ "$viewer_closed" = 1 ]; then
        start_viewer || :
    else
        /bin/rm -f -- "$session_file"
    fi
    exit "$exit_code"
}

# Once the ready file is there the viewer ends by itself: an interruption then waits for it to end
# and starts it again with the relaunch file, without installing. Before that, or when the viewer
# does not end in time or cancels, the hand-over is undone and the viewer keeps running.
interrupted() {
    # A further signal while waiting changes nothing either.
    if [ "$failing" = 1 ] || [ "$interrupting" = 1 ]; then
        return 0
    fi
    interrupting=1
    if [ "$ready_written" = 1 ] && [ "$viewer_closed" = 0 ]; then
        printf '%s\n' 'The update handoff was interrupted; waiting for Zorvel Viewer to close.' >&2
    fi
    if [ "$ready_written" = 1 ] && [ "$viewer_closed" = 0 ] && wait_for_viewer; then
        viewer_closed=1
        fail 'The update was interrupted; Zorvel Viewer is started again without installing it.'
    fi
    fail 'The update handoff was interrupted.'
}

# Hang-up, interrupt and termination end the hand-over as a failure does. A running installer is
# let finish first (the shell runs the trap when its foreground command has ended); it runs in a
# session of its own, so that a signal to this script's group (a terminal's Ctrl+C, a session that
# ends) does not cut it off halfway.
trap interrupted HUP INT TERM

if [ -z "$token" ]; then
    fail 'The update handoff has no ready token.'
fi
if cancelled; then
    fail 'The update handoff was cancelled before the helper started.'
fi
deadline=$(($(/bin/date +%s) + 60))
# Set first: a signal may come while the file is moved into place and the viewer already sees it.
ready_written=1
if ! printf '%s' "$token" >"$ready_file.tmp" || ! /bin/mv -f -- "$ready_file.tmp" "$ready_file"; then
    fail 'The update handoff could not write its ready file.'
fi

if ! wait_for_viewer; then
    if cancelled; then
        fail 'The update handoff was cancelled while waiting for Viewer.'
    fi
    fail 'Zorvel Viewer did not close before the update timeout.'
fi

viewer_closed=1
if cancelled; then
    fail 'The update handoff was cancelled before installation.'
fi

# The installer is unsigned and waited here a while since the viewer verified it.
if [ ! -f "$installer" ] || [ -L "$installer" ]; then
    fail 'The installer is missing.'
fi
actual_length=$(/usr/bin/stat -c %s -- "$installer") || fail 'The installer cannot be read.'
if [ "$actual_length" != "$expected_length" ]; then
    fail 'The installer changed after it was verified.'
fi
# Hashed from standard input: sha256sum escapes a file name holding a backslash or a line break.
actual_sha256=$(/usr/bin/sha256sum <"$installer") || fail 'The installer cannot be read.'
actual_sha256=${actual_sha256%% *}
if [ "$actual_sha256" != "$expected_sha256" ]; then
    fail 'The installer changed after it was verified.'
fi

installer_started=1
/usr/bin/setsid -w /bin/sh "$installer" --silent </dev/null
installer_code=$?
if [ "$installer_code" -ne 0 ]; then
    fail "The silent installer returned $installer_code."
fi

# The installed build's version marker lies in the data folder beside the program's folder.
actual_version=$(/bin/cat -- "${viewer_exe%/*}/../share/zorvel-viewer/zorvel-viewer.version" 2>/dev/null) \
    || actual_version=
if [ "$actual_version" != "$expected_version" ]; then
    fail "Installed version '$actual_version' does not match '$expected_version'."
fi

updated=1
start_viewer || fail 'Zorvel Viewer could not be started after the update.'
exit "$exit_code"
