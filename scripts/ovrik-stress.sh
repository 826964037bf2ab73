#!/usr/bin/env bash
# Runs the Ovrik hand-over stress test of the real program for longer than the suite does:
#   scripts/ovrik-stress.sh [STARTS] [SEED]   (default 10000 starts, a random seed)
# Every request handed to a start must get exactly one receipt. Where the system allows a user and
# pid namespace of its own, the run happens in one, so that the test can give the id of a killed
# viewer to another process. Build first (scripts/test.sh, or the zorvel_workspace_tests target).
set -euo pipefail
cd "$(dirname "$0")/.."

starts=${1:-10000}
build_dir=${ZORVEL_BUILD_DIR:-build}
program="$build_dir/tests/workspace/zorvel_workspace_tests"
if [[ ! -x $program ]]; then
    echo "build the tests first: $program is missing" >&2
    exit 2
fi
export ZORVEL_OVRIK_STRESS_STARTS=$starts
if [[ $# -ge 2 ]]; then
    export ZORVEL_OVRIK_STRESS_SEED=$2
fi
export QT_QPA_PLATFORM=offscreen
run=("$program" --gtest_filter=ViewerOvrikStress.* --gtest_brief=1)
if unshare --user --map-root-user --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --user --map-root-user --pid --fork --mount-proc "${run[@]}"
fi
echo "no pid namespace of its own here: no viewer's id is given to another process" >&2
exec "${run[@]}"
