#!/usr/bin/env bash
# Whole-process figures of tarnel against a baseline binary, on every .jpg of an input directory
# and five switch sets. Wall time decides: the two binaries run in turn (baseline, new, baseline,
# new, ...), each pair gives a ratio new/old of their wall times, and the table shows the median
# of those ratios. Beside it, the new binary's median wall, user and system milliseconds, the
# peak resident memory of both (/usr/bin/time -v) and, as a diagnostic, the new binary's
# instructions per pixel of the full-size image (callgrind; skipped with -q).
#
# usage: bench/run.sh -b BASELINE_BINARY -d INPUT_DIR [-t NEW_BINARY] [-n PAIRS] [-o FILE] [-q]
#   -b  the binary to compare against (for example a release build of an earlier commit)
#   -d  the directory of .jpg inputs (this repository's benchmark inputs are ../shared/bench)
#   -t  the binary measured (default: build/release/tarnel of this tree)
#   -n  pairs of runs per file and switch set (default 15)
#   -o  also write the table to FILE
#   -q  quick: no callgrind column
# Output goes to /dev/null. Exit status 1 of either binary (a failed decode) is shown in the row.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
new="$here/build/release/tarnel"
old=""
inputs=""
pairs=15
out=""
quick=0
usage() {
  echo "usage: bench/run.sh -b BASELINE_BINARY -d INPUT_DIR [-t NEW_BINARY] [-n PAIRS] [-o FILE] [-q]" >&2
  exit 2
}
while getopts "b:d:t:n:o:q" opt; do
  case $opt in
    b) old=$OPTARG ;;
    d) inputs=$OPTARG ;;
    t) new=$OPTARG ;;
    n) pairs=$OPTARG ;;
    o) out=$OPTARG ;;
    q) quick=1 ;;
    *) usage ;;
  esac
done
[ -n "$old" ] && [ -n "$inputs" ] || usage
[[ "$pairs" =~ ^[1-9][0-9]*$ ]] || { echo "-n wants a positive number of pairs" >&2; exit 2; }
[ -x "$old" ] || { echo "no baseline binary at $old" >&2; exit 1; }
[ -x "$new" ] || { echo "no tarnel binary at $new (run: make release)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package: time)" >&2; exit 1; }
command -v valgrind >/dev/null || quick=1

shopt -s nullglob
files=("$inputs"/*.jpg)
[ ${#files[@]} -gt 0 ] || { echo "no .jpg inputs in $inputs" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f", m }'
}

# One timed run: "wall_us user_ms sys_ms status". User and system time are the shell's own
# accounting of its children (the `times` builtin, read before and after the run).
timed_run() {
  local bin=$1
  shift
  local t0 t1 status=0
  times >"$work/c0"
  t0=${EPOCHREALTIME/[.,]/}  # microseconds, from the shell's own clock
  "$bin" "$@" /dev/null >/dev/null 2>&1 || status=$?
  t1=${EPOCHREALTIME/[.,]/}
  times >"$work/c1"
  echo "$((t1 - t0)) $(awk 'function ms(f) { split(f, p, "m"); sub("s", "", p[2]); return (p[1] * 60 + p[2]) * 1000 }
    FNR == 2 { u[NR > FNR] = ms($1); s[NR > FNR] = ms($2) }
    END { printf "%.0f %.0f", u[1] - u[0], s[1] - s[0] }' "$work/c0" "$work/c1") $status"
}

peak_mib() {
  /usr/bin/time -v "$@" /dev/null 2>"$work/time.txt" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time.txt"
}

table="| file | switches | wall new/old | new ms | user ms | sys ms | peak MiB new (old) | instr/pixel |
|---|---|---|---|---|---|---|---|"
for f in "${files[@]}"; do
  name=$(basename "$f")
  dims=$(echo "$name" | grep -oE '[0-9]+x[0-9]+' | head -1 || true)
  pixels=0
  [ -n "$dims" ] && pixels=$((${dims%x*} * ${dims#*x}))
  for switches in "" "-scale 1/8" "-nosmooth" "-dct fast" "-gif"; do
    # shellcheck disable=SC2206
    args=($switches "$f")
    : >"$work/ratio" && : >"$work/wall" && : >"$work/user" && : >"$work/sys"
    failed=""
    # One warm-up run each, not counted.
    timed_run "$old" "${args[@]}" >/dev/null
    timed_run "$new" "${args[@]}" >/dev/null
    for ((i = 0; i < pairs; i++)); do
      read -r wo _ _ so <<<"$(timed_run "$old" "${args[@]}")"
      read -r wn un sn st <<<"$(timed_run "$new" "${args[@]}")"
      # Exit status 2 (warnings) is a completed decode; 1 is a failed one.
      [ "$so" -eq 1 ] && failed="baseline failed"
      [ "$st" -eq 1 ] && failed="failed"
      awk -v n="$wn" -v o="$wo" 'BEGIN {printf "%.6f\n", n / o}' >>"$work/ratio"
      echo "$wn" >>"$work/wall"
      echo "$un" >>"$work/user"
      echo "$sn" >>"$work/sys"
    done
    ratio=$(median <"$work/ratio")
    ms=$(awk '{print $1 / 1000}' "$work/wall" | median | awk '{printf "%.1f", $1}')
    user=$(median <"$work/user")
    sys=$(median <"$work/sys")
    peak="$(peak_mib "$new" "${args[@]}") ($(peak_mib "$old" "${args[@]}"))"
    ipp="-"
    if [ $quick -eq 0 ] && [ "$pixels" -gt 0 ]; then
      rm -f "$work/cg.out"
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$new" "${args[@]}" /dev/null \
        >/dev/null 2>&1 || true
      if [ -s "$work/cg.out" ]; then
        instr=$(awk '/^summary:/ {print $2}' "$work/cg.out")
        ipp=$(awk -v i="$instr" -v p="$pixels" 'BEGIN {printf "%.1f", i / p}')
      else
        ipp="failed"
      fi
    fi
    [ -n "$failed" ] && ratio="$ratio ($failed)"
    table+="
| $name | ${switches:-(default)} | $ratio | $ms | ${user%.*} | ${sys%.*} | $peak | $ipp |"
  done
done

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
report="Measured $(date -u +%Y-%m-%d) on $cpu ($(nproc) processors), $pairs pairs per row.
New: $new. Baseline: $old.

$table"
echo "$report"
if [ -n "$out" ]; then
  printf '%s\n' "$report" >"$out"
fi
