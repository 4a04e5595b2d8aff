#!/usr/bin/env bash
# Runs the README's "Try it" walkthrough, the lines between its try-it markers
# as they stand (only "make build" left out: the programs are built already,
# and B points at this build), then checks what the walkthrough promises: the
# cloud reads the output point as True, the board's output follows its input,
# the panel picture changes, and the controller logged no ERR line but the
# first start's settings files.
#   try_it.sh SOURCE_DIR BUILD_DIR [--as-nobody]
# With --as-nobody (root only) it runs as the user nobody, in the same private
# network namespace. Outside such a namespace the controller is not started:
# the steps before it run, and the test reports itself skipped (77).
set -uo pipefail
src="$1" build="$2" mode="${3:-}"

if [ "$mode" = "--as-nobody" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "try_it: not root, so no other user to run as: skipped"; exit 77
  fi
  command -v setpriv >/dev/null || { echo "try_it: setpriv missing: skipped"; exit 77; }
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if ! "${as_nobody[@]}" test -r "$src/README.md" -a -x "$build/OrmuController" -a -r "$src/tools/bundle/example/switch.logic"; then
    echo "try_it: the user nobody cannot read this clone or build: skipped"; exit 77
  fi
  scratch=$(mktemp -d)
  chown 65534:65534 "$scratch"
  trap 'rm -rf "$scratch"' EXIT
  HOME="$scratch" TMPDIR="$scratch" "${as_nobody[@]}" bash "$0" "$src" "$build"
  exit $?
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
block="$scratch/walkthrough.sh"
awk '/<!-- try-it:begin -->/{on=1; next} /<!-- try-it:end -->/{on=0} on && !/^```/' "$src/README.md" \
  | sed -e 's|^make build .*|:|' -e "s|^R=\$PWD B=\$PWD/build/plain\$|R='$src' B='$build'|" > "$block"
grep -q "^R='$src' B='$build'" "$block" || { echo "try_it: the README's walkthrough lost its R=/B= line"; exit 1; }
# A walkthrough that stops half-way still ends the programs it started.
sed -i '1i trap '"'"'kill $(jobs -p) 2>/dev/null || true; wait || true'"'"' EXIT' "$block"

partial=0
if [ "${ORMU_NETNS:-}" != "1" ]; then
  # No private network: stop before the controller, end the stand-ins.
  partial=1
  sed -i '/^# The controller in console mode/,$d' "$block"
  echo 'kill $(jobs -p); wait' >> "$block"
fi

out="$scratch/out.txt"
( cd "$src" && TMPDIR="$scratch" timeout -k 5 180 bash -e "$block" ) > "$out" 2>&1
rc=$?
work=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d -name 'tmp.*' | head -1)
fail() {
  echo "try_it: $1"
  echo "--- walkthrough output"; cat "$out"
  [ -n "$work" ] && [ -f "$work/controller.log" ] && { echo "--- controller.log (end)"; tail -40 "$work/controller.log"; }
  [ -n "$work" ] && [ -f "$work/cloud.log" ] && { echo "--- cloud.log (end)"; tail -20 "$work/cloud.log"; }
  exit 1
}
[ $rc -eq 0 ] || fail "the walkthrough ended with status $rc"
[ -n "$work" ] || fail "the walkthrough made no scratch folder"
[ -s "$work/device/bundles/example.bundle" ] || fail "tools/bundle made no bundle"
[ -s "$work/device/certs/0889703b-9d1a-4ffb-b960-8b9f079a59c8.public" ] || fail "tools/bundle wrote no master key"
if [ $partial -eq 1 ]; then
  echo "try_it: the bundle and the stand-ins ran; the controller needs the private network namespace: skipped"
  exit 77
fi
grep -q '"value":"BOOL(True)"' "$out" || fail "the cloud did not read the output as True"
grep -q 'DO1 BOOL(True)' "$out" || fail "the board's output did not follow its input"
grep -q 'the panel changed' "$out" || fail "the panel picture did not change"
errors=$(grep '{ERR}' "$work/controller.log" | grep -v 'Service_LoadConfig(.*): Failed to load config.json > unable to open apps/')
[ -z "$errors" ] || fail "ERR lines the README does not list: $errors"
echo "try_it: the walkthrough ran as the README says"
