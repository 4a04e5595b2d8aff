#!/usr/bin/env bash
# The set-up script's service step leaves alone a service process that ran
# before it and stops only one that appeared during its own install. Stand-in
# processes carry the services' own names; where a private PID namespace can
# be made they run in one, so no real service of the machine is seen.
set -euo pipefail
src="$1"

if [ -z "${ORMU_SETUP_TEST_INNER:-}" ] && [ "$(id -u)" -eq 0 ] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec env ORMU_SETUP_TEST_INNER=1 unshare --pid --fork --mount-proc bash "$0" "$@"
fi

tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT

SETUP_FUNCTIONS_ONLY=1 source "$src/scripts/setup"
if [ -z "${ORMU_SETUP_TEST_INNER:-}" ]; then
  # No PID namespace: names of our own, so the machine's services are never matched.
  SERVICE_PROCS=("ot$$n" "ot$$c")
fi
old="${SERVICE_PROCS[1]}"   # running before the install
new="${SERVICE_PROCS[0]}"   # started "by its package" during the install

standin() { cp /bin/sleep "$tmp/$1"; "$tmp/$1" 300 & pids+=($!); }
standin "$old"
oldpid=${pids[-1]}
sleep 0.2
before=$(service_pids)
grep -qx "$oldpid" <<<"$before" || { echo "FAIL: stand-in $old not seen by service_pids"; exit 1; }

standin "$new"
newpid=${pids[-1]}
sleep 0.2
out=$(stop_new_services "$before" 2>&1)
echo "$out"
sleep 0.2

kill -0 "$oldpid" 2>/dev/null || { echo "FAIL: $old (pid $oldpid), running before, was stopped"; exit 1; }
if kill -0 "$newpid" 2>/dev/null && [ "$(cat /proc/$newpid/stat | awk '{print $3}')" != Z ]; then
  echo "FAIL: $new (pid $newpid), started during the install, still runs"; exit 1
fi
grep -q "$old (pid $oldpid) was running before this install; left as it is" <<<"$out" || { echo "FAIL: $old not named"; exit 1; }
echo "PASS"
