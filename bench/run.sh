#!/usr/bin/env bash
# Whole-program figures on the fixed benchmark inputs: instructions per output pixel of the
# full-size image (callgrind, deterministic), wall milliseconds and peak resident memory
# (/usr/bin/time -v). Prints a Markdown table; with -o FILE it also writes it there.
#   bench/run.sh [-o bench/RESULTS.md] [-b path/to/tarnel] [-d input-dir] [-q] (quick: no callgrind)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tarnel="$here/build/release/tarnel"
inputs="$here/../shared/bench"
out=""
quick=0
while getopts "o:b:d:q" opt; do
  case $opt in
    o) out=$OPTARG ;;
    b) tarnel=$OPTARG ;;
    d) inputs=$OPTARG ;;
    q) quick=1 ;;
    *) exit 2 ;;
  esac
done
[ -x "$tarnel" ] || { echo "no tarnel binary at $tarnel (run: make release)" >&2; exit 1; }
command -v valgrind >/dev/null || quick=1
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package: time)" >&2; exit 1; }

shopt -s nullglob
files=("$inputs"/*.jpg)
[ ${#files[@]} -gt 0 ] || { echo "no .jpg inputs in $inputs" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

table="| file | switches | instr/pixel | ms | peak MiB |
|---|---|---|---|---|"
for f in "${files[@]}"; do
  name=$(basename "$f")
  dims=$(echo "$name" | grep -oE '[0-9]+x[0-9]+' | head -1)
  pixels=$(( ${dims%x*} * ${dims#*x} ))
  for switches in "" "-scale 1/8" "-nosmooth" "-dct fast" "-gif"; do
    ext=bmp
    [ "$switches" = "-gif" ] && ext=gif
    # Wall time from the clock around the run (millisecond resolution; the elapsed time that
    # time -v prints has only hundredths of a second). Exit status 1 is a failed decode and is
    # shown as such; 2 (warnings) is a completed one.
    status=0
    start_ns=$(date +%s%N)
    # shellcheck disable=SC2086
    /usr/bin/time -v "$tarnel" $switches "$f" "$work/out.$ext" 2>"$work/time.txt" >/dev/null || status=$?
    end_ns=$(date +%s%N)
    ms=$(( (end_ns - start_ns) / 1000000 ))
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    mib=$(awk -v k="$kb" 'BEGIN {printf "%.1f", k/1024}')
    if [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; then
      ms="failed ($status)"
    fi
    ipp="-"
    if [ $quick -eq 0 ]; then
      rm -f "$work/cg.out"
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$tarnel" $switches "$f" "$work/out.$ext" >/dev/null 2>&1 || true
      if [ -s "$work/cg.out" ]; then
        instr=$(awk '/^summary:/ {print $2}' "$work/cg.out")
        ipp=$(awk -v i="$instr" -v p="$pixels" 'BEGIN {printf "%.1f", i/p}')
      else
        ipp="failed"
      fi
    fi
    table+="
| $name | ${switches:-(default)} | $ipp | $ms | $mib |"
  done
done

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
report="Measured $(date -u +%Y-%m-%d) on $cpu.

$table"
echo "$report"
if [ -n "$out" ]; then
  printf '# Benchmark results\n\nWritten by `bench/run.sh -o bench/RESULTS.md`.\n\n%s\n' "$report" > "$out"
fi
