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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

table="| file | switches | instr/pixel | ms | peak MiB |
|---|---|---|---|---|"
for f in "$inputs"/*.jpg; do
  name=$(basename "$f")
  dims=$(echo "$name" | grep -oE '[0-9]+x[0-9]+' | head -1)
  pixels=$(( ${dims%x*} * ${dims#*x} ))
  for switches in "" "-scale 1/8" "-nosmooth" "-dct fast" "-gif"; do
    ext=bmp
    [ "$switches" = "-gif" ] && ext=gif
    # shellcheck disable=SC2086
    /usr/bin/time -v "$tarnel" $switches "$f" "$work/out.$ext" 2>"$work/time.txt" >/dev/null || true
    ms=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; printf "%d", s*1000}' "$work/time.txt")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    mib=$(awk -v k="$kb" 'BEGIN {printf "%.1f", k/1024}')
    ipp="-"
    if [ $quick -eq 0 ]; then
      # shellcheck disable=SC2086
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$tarnel" $switches "$f" "$work/out.$ext" >/dev/null 2>&1 || true
      instr=$(awk '/^summary:/ {print $2}' "$work/cg.out")
      ipp=$(awk -v i="$instr" -v p="$pixels" 'BEGIN {printf "%.1f", i/p}')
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
