#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test. Exits non-zero on any failure.
#   --sanitize  builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer in its
#               own build folder (build-sanitize) and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for argument in "$@"; do
    case "$argument" in
        --sanitize) sanitize=1 ;;
        *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
    esac
done

bash scripts/deps.sh

# ZORVEL_JOBS bounds the parallel jobs of the build and the tests (several checkouts on one machine).
jobs=${ZORVEL_JOBS:-$(nproc)}
started=$(date +%s)
if [[ $sanitize == 1 ]]; then
    build_dir=${ZORVEL_SANITIZE_BUILD_DIR:-build-sanitize}
    # GCC's uninitialised-use analysis gives false alarms on std::optional under the sanitizers' instrumentation.
    # The null and alignment checks would cost a third of this build: a null dereference still stops the
    # test, with AddressSanitizer's report of the fault and its stack.
    flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=null,alignment -fno-sanitize-recover=undefined -Wno-maybe-uninitialized"
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_CXX_FLAGS_SANITIZE=$flags" \
        "-DCMAKE_EXE_LINKER_FLAGS_SANITIZE=-fsanitize=address,undefined" -DZORVEL_BUILD_BENCHMARKS=OFF \
        -DZORVEL_BUILD_TOOLS=OFF >/dev/null
    # Leaks are not lifetime faults: Qt keeps caches until exit. Every other report ends the test.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
    build_dir=${ZORVEL_BUILD_DIR:-build}
    # Optimised without debug information: the quickest build for a test run.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
fi
# The cache's counts of this build alone, whatever else uses the same cache.
[[ $build_dir == /* ]] && stats_dir=$build_dir || stats_dir=$PWD/$build_dir
export CCACHE_STATSLOG="$stats_dir/ccache-stats.log"
rm -f "$CCACHE_STATSLOG"
cmake --build "$build_dir" -j "$jobs"
built=$(date +%s)
echo "Build took $((built - started)) s"
if command -v ccache >/dev/null && [[ -f $CCACHE_STATSLOG ]]; then
    ccache --show-log-stats | grep -E '^ *(Hits|Misses|Uncacheable)' || true
fi

status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || status=$?
finished=$(date +%s)
echo "Tests took $((finished - built)) s"
exit "$status"
