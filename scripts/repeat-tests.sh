#!/usr/bin/env bash
# Runs test programs again and again on few cores while the machine's other cores are kept busy, in a
# shuffled order whose seed is printed, and lists the tests that failed with the seed of their run, so that
# a failure seen once can be run again in the same order. A test that fails here is a fault to find.
#
#   scripts/repeat-tests.sh [options] [PROGRAM…] [-- GTEST_OPTION…]
#
# PROGRAM: a test program's path, or its name (looked up under the build folder's tests/). Without
# programs: every test program of the build folder, one after the other.
#   -n RUNS      runs of each program (default 10)
#   -c CPUS      the cores the tests run on, as taskset takes them (default 0)
#   -l CPUS      the cores kept busy meanwhile, one spinning process each (default: 0-5 without the test
#                cores; "none" for none)
#   -B FOLDER    the build folder (default build)
#   -t SECONDS   a program run that takes longer is stopped and counted as failed (default 1800)
#   -k           keep every run's output (else only that of failed runs), in the log folder
#   -o FOLDER    the log folder (default: a new one under ${TMPDIR:-/tmp})
# After `--`: options for every program (for example --gtest_filter=Suite.*).
#
# A failed run is run again alone with:
#   taskset -c CPUS PROGRAM --gtest_shuffle --gtest_random_seed=SEED [GTEST_OPTION…]
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs=10
cpus=0
load=""
build="$root/build"
limit=1800
keep=0
logs=""
programs=()
extra=()

usage() {
    sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while (($#)); do
    case "$1" in
        -n) runs=$2; shift 2 ;;
        -c) cpus=$2; shift 2 ;;
        -l) load=$2; shift 2 ;;
        -B) build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
        -t) limit=$2; shift 2 ;;
        -k) keep=1; shift ;;
        -o) logs=$2; shift 2 ;;
        -h|--help) usage ;;
        --) shift; extra=("$@"); break ;;
        -*) usage ;;
        *) programs+=("$1"); shift ;;
    esac
done
[[ $runs =~ ^[0-9]+$ && $limit =~ ^[0-9]+$ ]] || usage

# The cores of a taskset list ("0-2,5") one by one.
expand_cpus() {
    local part from to
    local -a parts
    IFS=',' read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
            from=${BASH_REMATCH[1]}
            to=${BASH_REMATCH[2]}
            seq "$from" "$to"
        elif [[ $part =~ ^[0-9]+$ ]]; then
            echo "$part"
        else
            echo "not a core list: $1" >&2
            exit 2
        fi
    done
}

mapfile -t test_cpus < <(expand_cpus "$cpus")
if [[ -z $load ]]; then
    load_cpus=()
    for core in $(seq 0 5); do
        [[ " ${test_cpus[*]} " == *" $core "* ]] || load_cpus+=("$core")
    done
elif [[ $load == none ]]; then
    load_cpus=()
else
    mapfile -t load_cpus < <(expand_cpus "$load")
fi

# The programs: names are found under the build folder; none given, all of them.
resolved=()
if ((${#programs[@]} == 0)); then
    mapfile -t resolved < <(find "$build/tests" -maxdepth 2 -type f -perm -u+x -name '*_tests' | sort)
    ((${#resolved[@]})) || { echo "no test programs under $build/tests" >&2; exit 2; }
else
    for program in "${programs[@]}"; do
        if [[ -x $program && -f $program ]]; then
            resolved+=("$(cd "$(dirname "$program")" && pwd)/$(basename "$program")")
        else
            found=$(find "$build/tests" -maxdepth 2 -type f -perm -u+x -name "$program" | head -n 1)
            [[ -n $found ]] || { echo "no test program $program under $build/tests" >&2; exit 2; }
            resolved+=("$found")
        fi
    done
fi

[[ -n $logs ]] || logs=$(mktemp -d "${TMPDIR:-/tmp}/repeat-tests.XXXXXX")
mkdir -p "$logs"

# The spinning processes end with this script, however it ends.
spinners=()
stop_spinners() {
    local pid
    for pid in "${spinners[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${spinners[@]}"; do
        wait "$pid" 2>/dev/null
    done
    spinners=()
}
trap stop_spinners EXIT
trap 'exit 130' INT TERM
for core in "${load_cpus[@]}"; do
    taskset -c "$core" yes >/dev/null &
    spinners+=("$!")
done

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
echo "Tests on cores $cpus, ${#load_cpus[@]} busy cores (${load_cpus[*]:-none}), $runs runs of ${#resolved[@]} program(s); logs in $logs"

failures=()
failed_runs=0
total_runs=0
for program in "${resolved[@]}"; do
    name=$(basename "$program")
    passed=0
    for ((run = 1; run <= runs; ++run)); do
        seed=$((RANDOM % 99999 + 1))
        log="$logs/$name.$run.seed-$seed.log"
        started=$(date +%s)
        (cd "$(dirname "$program")" && timeout --signal=ABRT --kill-after=30 "$limit" \
            taskset -c "$cpus" "$program" --gtest_shuffle "--gtest_random_seed=$seed" "${extra[@]}") >"$log" 2>&1
        status=$?
        took=$(($(date +%s) - started))
        total_runs=$((total_runs + 1))
        if ((status == 0)); then
            passed=$((passed + 1))
            echo "$name run $run/$runs seed $seed: passed in $took s"
            ((keep)) || rm -f "$log"
            continue
        fi
        failed_runs=$((failed_runs + 1))
        # The summary's failed tests; a run that ended without one (a crash, the time limit) names the test
        # that started last and never ended.
        mapfile -t failed < <(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sed -n '/\./p' | sort -u)
        if ((${#failed[@]} == 0)); then
            last=$(sed -n 's/^\[ RUN      \] \(.*\)$/\1/p' "$log" | tail -n 1)
            ended=$(grep -cE "^\[ +(OK|FAILED|SKIPPED) +\] ${last//./\\.}( |$)" "$log")
            if ((status == 124)); then
                why="stopped after $limit s"
            else
                why="exit $status"
            fi
            if [[ -n $last && $ended == 0 ]]; then
                failed=("$last ($why)")
            else
                failed=("(program: $why)")
            fi
        fi
        echo "$name run $run/$runs seed $seed: FAILED in $took s: ${failed[*]}"
        for test in "${failed[@]}"; do
            failures+=("$name seed $seed: $test")
        done
    done
    echo "$name: $passed of $runs runs passed"
done

echo
echo "$((total_runs - failed_runs)) of $total_runs runs passed (tests on cores $cpus, ${#load_cpus[@]} busy cores)."
if ((${#failures[@]})); then
    echo "Failed tests (run again with --gtest_shuffle --gtest_random_seed=SEED):"
    printf '  %s\n' "${failures[@]}"
    echo "Logs of the failed runs: $logs"
    exit 1
fi
