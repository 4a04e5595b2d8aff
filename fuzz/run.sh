#!/usr/bin/env bash
# Runs the libFuzzer builds of the harnesses (made by `make fuzz` in the
# build folder given) for a bounded time each, over a working copy of each
# seed corpus so that fuzz/corpus/ itself never changes.
#
#   fuzz/run.sh BUILD_DIR SECONDS [NAME...]   (names without "fuzz_"; none: all)
#
# Per harness, in BUILD_DIR: corpus/<name>/ (the seeds, then what the fuzzer
# adds; kept between runs), artifacts/<name>/ (crash, leak and timeout
# inputs of the last run), logs/<name>.log. Harnesses run side by side, FUZZ_JOBS at a time
# (default: the number of processors). Each harness's line gives its executions,
# executions per second, edges covered and the processor time it really had
# (user + system, which is less than the wall time on a busy machine); the
# lines also go to logs/summary.txt. Exits 1 when any harness found something.
set -u
build=${1:?build folder}
seconds=${2:-30}
shift 2 || true
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-$(nproc)}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for h in "$build"/fuzz/fuzz_*; do [ -x "$h" ] && names+=("$(basename "$h" | sed 's/^fuzz_//')"); done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz: no harnesses in $build/fuzz" >&2; exit 2; }
mkdir -p "$build/logs"

run_one() {
  local name=$1 build=$2 seconds=$3 here=$4
  local bin="$build/fuzz/fuzz_$name" work="$build/corpus/$name" art="$build/artifacts/$name"
  [ -x "$bin" ] || { echo "fuzz_$name: not built"; return 1; }
  rm -rf "$art"   # only this run's findings
  mkdir -p "$work" "$art"
  [ -d "$here/corpus/$name" ] && cp -f "$here/corpus/$name"/* "$work"/ 2>/dev/null
  # Stdout closed: a few readers print the text they refused.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    /usr/bin/time -f '%U %S' -o "$build/logs/$name.cpu" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$art/" "$work" \
      >"$build/logs/$name.log" 2>&1
  local rc=$?
  local execs rate cov cpu line
  execs=$(grep -m1 'stat::number_of_executed_units' "$build/logs/$name.log" | awk '{print $2}')
  rate=$(grep -m1 'stat::average_exec_per_sec' "$build/logs/$name.log" | awk '{print $2}')
  cov=$(grep -E '^#[0-9]+.*cov:' "$build/logs/$name.log" | tail -1 | sed -E 's/.*cov: ([0-9]+).*/\1/')
  cpu=$(tail -1 "$build/logs/$name.cpu" 2>/dev/null | awk 'NF == 2 {printf "%.1f", ($1 + $2) / 60}')
  if [ $rc -eq 0 ]; then
    line=$(printf 'fuzz_%-22s ok     %9s runs %6s/s  cov %5s  cpu %5s min  corpus %4s files' "$name" \
      "${execs:-?}" "${rate:-?}" "${cov:-?}" "${cpu:-?}" "$(ls "$work" | wc -l)")
  else
    line=$(printf 'fuzz_%-22s FOUND  %9s runs %6s/s  cov %5s  cpu %5s min  see %s and %s' "$name" "${execs:-?}" \
      "${rate:-?}" "${cov:-?}" "${cpu:-?}" "$build/logs/$name.log" "$art/")
  fi
  echo "$line"
  echo "$(date -u +%H:%M) $seconds s  $line" >>"$build/logs/summary.txt"
  [ $rc -eq 0 ]
}
export -f run_one

printf '%s\n' "${names[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@" 2>/dev/null' _ {} "$build" "$seconds" "$here"
status=$?
[ $status -eq 0 ] || { echo "fuzz: findings above (replay one: $build/fuzz/fuzz_NAME FILE)"; exit 1; }
echo "fuzz: nothing found in ${#names[@]} harnesses, ${seconds} s each"
