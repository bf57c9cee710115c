#!/usr/bin/env bash
# Steinberg's VST3 validator on the built VST3, and pluginval at its strictest on the VST3 and
# the LV2, editors included, under a virtual display. The validators are not in the project:
# they are looked for in ../shared/tools beside this clone or beside the repository it was
# cloned from. Where they are missing, a user's clone says what is missing and passes; under
# CI=true the run fails, so that no CI machine goes green without them.
# Usage: tests/validators.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
artefacts="$build/Brimstack_artefacts/Release"

tools=
missing=()
origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
for candidate in "$root/../shared/tools" ${origin:+"$origin/../shared/tools"}; do
  if [ -x "$candidate/validator" ] && [ -x "$candidate/pluginval" ]; then
    tools=$(cd "$candidate" && pwd)
    break
  fi
  for tool in validator pluginval; do
    [ -x "$candidate/$tool" ] || missing+=("$candidate/$tool")
  done
done
if [ -z "$tools" ]; then
  if [ "${CI:-}" = true ]; then
    echo "validators: FAILED: CI=true, and these are missing: ${missing[*]}" >&2
    exit 1
  fi
  echo "validators: skipped: these are missing: ${missing[*]}"
  exit 0
fi

log=$(mktemp /tmp/brimstack-validators.XXXXXX)
# pluginval's LV2 host loads every bundle in ~/.lv2, /usr/lib/lv2 and /usr/local/lib/lv2 before
# the one it is given, and an installed Brimstack of the same URI wins over the build's: it runs
# with a home of its own, and a copy installed for the whole system stops the run.
home=$(mktemp -d /tmp/brimstack-validators-home.XXXXXX)
trap 'rm -rf "$log" "$home"' EXIT
for installed in /usr/lib/lv2/Brimstack.lv2 /usr/lib64/lv2/Brimstack.lv2 /usr/local/lib/lv2/Brimstack.lv2 \
                 /usr/local/lib64/lv2/Brimstack.lv2; do
  if [ -e "$installed" ]; then
    echo "validators: $installed is installed and would be validated in place of the build's LV2; remove it first" >&2
    exit 1
  fi
done

# The one failure kept on purpose: the plug-in's single program has an empty name, as hosts
# have always been shown it. The validator ends with a "Result:" line and exits 255 where a test
# failed; a run that stops early ends without it, or with fewer tests than its whole suite runs
# on this plug-in (47 for SDK 3.7.12's validator, a count that changes only with the SDK or with
# what the plug-in offers: its buses, parameters and programs).
vst3_tests=47
status=0
"$tools/validator" "$artefacts/VST3/Brimstack.vst3" > "$log" 2>&1 || status=$?
result=$(grep '^Result:' "$log" | tail -n 1 || true)
if [ "$status" != 255 ] || [ "$result" != "Result: $((vst3_tests - 1)) tests passed, 1 tests failed" ] \
   || [ "$(grep -c '^\[XXXXXXX Failed\]' "$log")" != 1 ] \
   || [ "$(grep '^ERROR:' "$log")" != 'ERROR: Programlist 000->Program 000: has no name!!!' ]; then
  cat "$log"
  echo "validators: the VST3 validator exited $status with '$result'; expected exit 255 with" \
       "'Result: $((vst3_tests - 1)) tests passed, 1 tests failed', the unnamed program its one failure" >&2
  exit 1
fi
echo "validators: VST3 validator: $result, the unnamed program as intended"

for bundle in VST3/Brimstack.vst3 LV2/Brimstack.lv2; do
  if ! HOME=$home xvfb-run -a "$tools/pluginval" --strictness-level 10 --validate "$artefacts/$bundle" > "$log" 2>&1; then
    cat "$log"
    echo "validators: pluginval failed on $bundle" >&2
    exit 1
  fi
  echo "validators: pluginval, strictness 10, editor included: $bundle passed"
done
