#!/usr/bin/env bash
#SBATCH --job-name=brimstack-catalogue
#SBATCH --cpus-per-task=2
#SBATCH --requeue
#SBATCH --open-mode=append
# Delivers a catalogue through brimstack-render, one manifest line (an album or a single) at a
# time, as a Slurm array task, a Kubernetes Indexed Job's pod or a GNU parallel job; the same
# file is the sbatch script (the lines above are its options). docs/catalogues.md has the
# manifest's format and the ways to run it.
#   sbatch --array=1-N catalogue.sh render MANIFEST   one task per line; N is what `count` says
#   catalogue.sh render MANIFEST [LINE]    one line (1 is the first); LINE defaults to
#                                          $SLURM_ARRAY_TASK_ID, else $JOB_COMPLETION_INDEX + 1
#   catalogue.sh count MANIFEST            the number of lines, once each is found to have an
#                                          output folder of its own
#   catalogue.sh summary MANIFEST SUMMARY.json
#                                          merges every line's reports into SUMMARY.json, prints
#                                          the counts; exits 1 if a delivery failed or is missing
# The renderer is brimstack-render on PATH, or $BRIMSTACK_RENDER. A line renders again where it
# stopped: --skip-existing leaves alone what its report says is finished.
set -euo pipefail

render=${BRIMSTACK_RENDER:-brimstack-render}
audio='.*\.\(wav\|rf64\|w64\|aif\|aiff\|aifc\|caf\|flac\|ogg\|opus\|mp3\)'

fail() { echo "catalogue: $*" >&2; exit 2; }

# The manifest's lines that say something: no blank lines, no comments.
lines() { grep -v -E '^[[:space:]]*(#|$)' "$1" || true; }

# Reads line LINE of MANIFEST into out, formats, options and inputs, its paths taken from the
# manifest's folder. The fields are separated by tabs and never evaluated: a name may hold any
# character but a tab or a newline.
read_line() {
  local manifest=$1 line=$2 text base field
  [[ $line =~ ^[1-9][0-9]*$ ]] || fail "line $line is not a line number"
  text=$(lines "$manifest" | sed -n "${line}p")
  [ -n "$text" ] || fail "$manifest has no line $line"
  base=$(cd "$(dirname "$manifest")" && pwd)
  # Split at every tab: read's splitting would take two tabs for one and shift the fields.
  local fields
  mapfile -d $'\t' -t fields < <(printf '%s' "$text")
  [ "${#fields[@]}" -ge 4 ] || fail "$manifest line $line: expected OUTPUT-FOLDER, FORMATS, OPTIONS and INPUT... separated by tabs"
  for field in "${fields[@]}"; do
    [ -n "$field" ] || fail "$manifest line $line: an empty field (two tabs in a row?); give - for no options"
  done
  within() { case $1 in /*) echo "$1" ;; *) echo "$base/$1" ;; esac; }
  out=$(within "${fields[0]}")
  IFS=, read -r -a formats <<< "${fields[1]}"
  options=()
  [ "${fields[2]}" = - ] || read -r -a options <<< "${fields[2]}"
  for field in "${options[@]}"; do
    case $field in
      --out-dir|--json|--format|--skip-existing|--plot) fail "$manifest line $line: $field is the catalogue's own" ;;
    esac
  done
  inputs=()
  for field in "${fields[@]:3}"; do
    field=$(within "$field")
    if [ -d "$field" ]; then
      local found
      mapfile -d '' found < <(find "$field" -maxdepth 1 -type f -iregex "$audio" -print0 | LC_ALL=C sort -z)
      [ "${#found[@]}" -gt 0 ] || fail "$manifest line $line: no audio files in $field"
      inputs+=("${found[@]}")
    else
      inputs+=("$field")
    fi
  done
}

report_of() { echo "$out/brimstack-render.$1.json"; }

# The number of lines; two lines with one output folder would write one report, and are refused.
count() {
  local manifest=$1 total line folders=()
  total=$(lines "$manifest" | wc -l)
  for ((line = 1; line <= total; line++)); do
    read_line "$manifest" "$line"
    folders+=("$(realpath -m "$out")")
  done
  local repeated
  repeated=$(printf '%s\n' "${folders[@]}" | LC_ALL=C sort | uniq -d | head -n 1)
  [ -z "$repeated" ] || fail "$manifest: more than one line writes into $repeated"
  echo "$total"
}

# One line, each of its formats in turn; the first failure's status is the line's.
render_line() {
  local manifest=$1 line=${2:-${SLURM_ARRAY_TASK_ID:-}} status=0 format jobs=()
  if [ -z "$line" ] && [ -n "${JOB_COMPLETION_INDEX:-}" ]; then line=$((JOB_COMPLETION_INDEX + 1)); fi
  [ -n "$line" ] || fail "render needs a LINE, or a Slurm array task or a Kubernetes Indexed Job to run in"
  read_line "$manifest" "$line"
  # As many files at once as the task has cores for (each file takes a second core at times).
  [ -n "${SLURM_CPUS_PER_TASK:-}" ] && jobs=(--jobs "$SLURM_CPUS_PER_TASK")
  mkdir -p "$out"
  for format in "${formats[@]}"; do
    # The line's own --jobs, given after the task's, wins.
    "$render" "${inputs[@]}" --out-dir "$out" --format "$format" "${jobs[@]}" "${options[@]}" \
      --skip-existing --json "$(report_of "$format")" --quiet || { local s=$?; [ "$status" != 0 ] || status=$s; }
  done
  return "$status"
}

summary() {
  local manifest=$1 into=$2 count line format report entry
  count=$(lines "$manifest" | wc -l)
  each=$(mktemp)
  trap 'rm -f "${each:-}"' EXIT
  for ((line = 1; line <= count; line++)); do
    read_line "$manifest" "$line"
    for format in "${formats[@]}"; do
      report=$(report_of "$format")
      # A report that is not there, or that jq cannot read, counts as missing.
      entry=$(jq -c --argjson line "$line" --arg format "$format" --arg report "$report" \
          '{line: $line, format: $format, report: $report, files: [.files[] | {input, output, status, skipped: (.skipped // false),
            error, exitCode, integratedLufs: .outputLoudness.integratedLufs, truePeakDbtp: .outputLoudness.truePeakDbtp,
            decoded: [(.decoded // [])[] | {codec, bitrateKbps, truePeakDbtp, integratedLufs}]}]}' "$report" 2> /dev/null) \
        || entry=$(jq -cn --argjson line "$line" --arg format "$format" --arg report "$report" \
          '{line: $line, format: $format, report: $report, missing: true, files: []}')
      echo "$entry" >> "$each"
    done
  done
  jq -s --argjson lines "$count" '{
      lines: $lines,
      reports: length,
      reportsMissing: [.[] | select(.missing) | {line, format, report}],
      deliveries: ([.[].files[]] | length),
      rendered: ([.[].files[] | select(.status == "rendered")] | length),
      skipped: ([.[].files[] | select(.skipped)] | length),
      failed: ([.[].files[] | select(.status == "failed")] | length),
      failures: [.[] | .line as $l | .format as $f | .files[] | select(.status == "failed") | {line: $l, format: $f, input, error, exitCode}],
      files: [.[] | .line as $l | .format as $f | .files[] | {line: $l, format: $f} + .]
    }' "$each" > "$into"
  jq -r '"\(.lines) lines, \(.deliveries) deliveries: \(.rendered) rendered (\(.skipped) of them by an earlier run), \(.failed) failed; \(.reportsMissing | length) of \(.reports) reports missing"' "$into"
  jq -r '.failures[] | "failed: line \(.line) (\(.format)): \(.error) [exit \(.exitCode)]"' "$into"
  jq -e '.failed == 0 and (.reportsMissing | length) == 0' "$into" > /dev/null || exit 1
}

case ${1:-} in
  render)
    [ $# -ge 2 ] || fail "usage: catalogue.sh render MANIFEST [LINE]"
    command -v "$render" > /dev/null || fail "no $render on PATH: install the brimstack package, or set BRIMSTACK_RENDER"
    render_line "$2" "${3:-}" ;;
  count) [ $# -eq 2 ] || fail "usage: catalogue.sh count MANIFEST"; count "$2" ;;
  summary) [ $# -eq 3 ] || fail "usage: catalogue.sh summary MANIFEST SUMMARY.json"; summary "$2" "$3" ;;
  *) fail "usage: catalogue.sh render|count|summary MANIFEST ..." ;;
esac
