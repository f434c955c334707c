#!/usr/bin/env bash
# Runs tarnel.exe under Wine and the Linux build on the same files with the same switches, and
# requires the same output bytes, the same messages and the same exit status, and no temporary
# file left behind by either.
#
#   tests/windows/compare.sh        after `cmake --build --preset release` and `--preset windows`
#
# Messages may differ only where Windows differs by design: its lines end in CR LF, the program
# name it prints is its own argument 0 (under Wine the full Windows path of tarnel.exe), and it
# joins a temporary file's name to its directory with "\". Every other byte must match.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$root/build/release/tarnel
windows=$root/build/windows/tarnel.exe
tools=$root/build/release/tests/tools
work=$root/build/windows/compare
# A Wine prefix of its own: the runs change its TMP and TEMP (below), which the unit tests' prefix
# keeps as Wine made them.
export WINEPREFIX=${TARNEL_COMPARE_WINEPREFIX:-$root/build/windows/wine-compare}
export WINEDEBUG=-all
# The temporary-file directory of every run, relative to the run's own directory; a non-ASCII
# name, so that the Windows build's UTF-8 handling of TMP is checked along the way.
temp_dir='tmp-é'

# ---- One case: both programs in directories of their own --------------------------------------
run_case() {
  local line
  line=$(sed -n "$1p" "$work/cases")
  local -a fields
  IFS=$'\t' read -r -a fields <<<"$line"
  local name=${fields[0]}
  local -a args=("${fields[@]:1}")
  local dir=$work/runs/$name
  rm -rf "$dir"
  for side in linux windows; do
    mkdir -p "$dir/$side/$temp_dir"
    ln -s ../../../inputs "$dir/$side/in"
    cp "$work/inputs/baseline.jpg" "$dir/$side/own.jpg"  # a file a run may name as its output
  done
  local linux_status=0 windows_status=0
  (cd "$dir/linux" && env -u TEMP TMP="$temp_dir" "$linux" "${args[@]}" \
    </dev/null >"$dir/linux.out" 2>"$dir/linux.err") || linux_status=$?
  (cd "$dir/windows" && wine "$windows" "${args[@]}" \
    </dev/null >"$dir/windows.out" 2>"$dir/windows.err") || windows_status=$?
  # What Windows prints by design, brought to the Linux form: CR LF line ends, its own program
  # name, and "\" before a temporary file's name.
  PROGRAM_NAME=$(cat "$work/windows-program-name") LINUX_NAME=$linux TEMP_DIR=$temp_dir \
    perl -pe 's/\r\n/\n/; s/\Q$ENV{PROGRAM_NAME}\E/$ENV{LINUX_NAME}/g;
                   s/\Q$ENV{TEMP_DIR}\E\\(JPG\d+\.TMP)/$ENV{TEMP_DIR}\/$1/g' \
    <"$dir/windows.err" >"$dir/windows.err.normal"
  local problems=()
  [ "$linux_status" -eq "$windows_status" ] ||
    problems+=("status $linux_status on Linux, $windows_status on Windows")
  cmp -s "$dir/linux.err" "$dir/windows.err.normal" || problems+=("messages differ")
  cmp -s "$dir/linux.out" "$dir/windows.out" || problems+=("standard output differs")
  diff -r --no-dereference -x "$temp_dir" "$dir/linux" "$dir/windows" >/dev/null ||
    problems+=("output files differ")
  for side in linux windows; do
    [ -z "$(ls -A "$dir/$side/$temp_dir")" ] || problems+=("$side left a temporary file")
  done
  if [ ${#problems[@]} -eq 0 ]; then
    rm -rf "$dir"
    return 0
  fi
  local IFS=';'
  echo "FAIL $name (${args[*]}): ${problems[*]}" >&2
  return 1
}

if [ "${1-}" = --case ]; then
  run_case "$2"
  exit
fi

for program in "$linux" "$windows" "$tools/jpeg_build" "$tools/fuzz_cases"; do
  [ -x "$program" ] || { echo "compare.sh: $program is missing; build both presets" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "compare.sh: wine is not installed" >&2; exit 1; }

started=$SECONDS
rm -rf "$work"
mkdir -p "$work/inputs" "$work/runs"
inputs=$work/inputs

# ---- Wine: one prefix, one server for every run ----------------------------------------------
# The server is started first and told to persist, so that it neither ends nor stops its own
# system processes in a moment between two runs, while another starts (the flag only takes
# effect when it starts the server); the end of the script stops it.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot --init >/dev/null 2>&1; fi
# Wine gives programs TMP and TEMP from its registry, not from the environment: every run gets
# the relative TMP of the Linux runs, and no TEMP.
environment_keys=('HKCU\Environment'
  'HKLM\System\CurrentControlSet\Control\Session Manager\Environment')
for key in "${environment_keys[@]}"; do
  for variable in TMP TEMP; do wine reg delete "$key" /v "$variable" /f >/dev/null 2>&1 || true; done
done
wine reg add 'HKCU\Environment' /v TMP /t REG_SZ /d "$temp_dir" /f >/dev/null 2>&1

# The program name that tarnel.exe prints: its argument 0 as Wine passes it.
(wine "$windows" </dev/null 2>"$work/usage.err" >/dev/null) || true
first_line=$(head -n 1 "$work/usage.err" | tr -d '\r')
suffix=': must name one input and one output file'
case $first_line in
  *"$suffix") printf '%s' "${first_line%"$suffix"}" >"$work/windows-program-name" ;;
  *) echo "compare.sh: tarnel.exe did not run: $first_line" >&2; exit 1 ;;
esac

# ---- The files -------------------------------------------------------------------------------
cp "$root"/examples/*.jpg "$inputs/"
build() {  # NAME.jpg, then jpeg_build options
  local name=$1
  shift
  "$tools/jpeg_build" "$@" "$inputs/$name"
}
build s444.jpg --sampling 444
build s422.jpg --sampling 422 --size 50x37
build s411.jpg --sampling 411 --quality 30
build s440.jpg --sampling 440 --optimal
build gray.jpg --sampling gray --size 33x17
build progressive-large.jpg --progressive --size 320x240
build progressive-gray.jpg --progressive --sampling gray --size 61x45
build restarts.jpg --restart 3 --size 100x80
build restarts-progressive.jpg --restart 1 --progressive --sampling 422
build large.jpg --size 400x300 --sampling 444 --quality 95
head -c 1500 "$inputs/baseline.jpg" >"$inputs/truncated.jpg"
head -c 900 "$inputs/progressive.jpg" >"$inputs/truncated-progressive.jpg"
# A damaged scan: bytes in the middle of the entropy-coded data overwritten.
cp "$inputs/restarts.jpg" "$inputs/damaged.jpg"
printf '\377\320\000\377\331\001' |
  dd of="$inputs/damaged.jpg" bs=1 seek=1200 conv=notrunc status=none
: >"$inputs/empty.jpg"
printf 'not a JPEG file at all\n' >"$inputs/text.jpg"
# Colour maps for -map: a GIF that the Linux build writes, and a PPM.
"$linux" -gif -colors 12 "$inputs/baseline.jpg" "$inputs/map.gif" 2>/dev/null
{ printf 'P6\n4 2\n255\n'; printf '\000\000\000\377\377\377\377\000\000\000\377\000'
  printf '\000\000\377\377\377\000\000\377\377\377\000\377'; } >"$inputs/map.ppm"
# Non-ASCII names (and a space): the Windows build takes arguments and opens files as UTF-8.
cp "$inputs/baseline.jpg" "$inputs/café ü.jpg"
cp "$inputs/map.gif" "$inputs/палитра.gif"

# ---- The cases: name, then the arguments, tab-separated --------------------------------------
{
  n=0
  case_line() {
    n=$((n + 1))
    local IFS=$'\t'
    printf 'c%03d\t%s\n' "$n" "$*"
  }
  for f in baseline progressive; do
    case_line "in/$f.jpg" out.bmp
    case_line -os2 "in/$f.jpg" out.bmp
    case_line -gif "in/$f.jpg" out.gif
    case_line -targa "in/$f.jpg" out.tga
    case_line -grayscale -targa "in/$f.jpg" out.tga
    case_line -scale 1/2 "in/$f.jpg" out.bmp
    case_line -scale 1/4 -dct fast "in/$f.jpg" out.bmp
    case_line -scale 1/8 -dct float "in/$f.jpg" out.bmp
    case_line -dct float -nosmooth "in/$f.jpg" out.bmp
    case_line -fast -gif "in/$f.jpg" out.gif
    case_line -gif -colors 16 -onepass -dither ordered "in/$f.jpg" out.gif
    case_line -colors 40 -dither none "in/$f.jpg" out.bmp
    case_line -maxmemory 1 -verbose "in/$f.jpg" out.bmp
    case_line -verbose -verbose -verbose "in/$f.jpg" out.bmp
    case_line -map in/map.gif "in/$f.jpg" out.bmp
    case_line -map in/map.ppm -gif "in/$f.jpg" out.gif
    case_line -outfile out.bmp "in/$f.jpg"
  done
  for f in s444 s422 s411 s440 gray progressive-gray restarts restarts-progressive; do
    case_line "in/$f.jpg" out.bmp
    case_line -gif -scale 1/2 "in/$f.jpg" out.gif
  done
  case_line -maxmemory 1 -verbose in/progressive-large.jpg out.bmp
  case_line -maxmemory 1 -gif in/progressive-large.jpg out.gif
  case_line -maxmemory 1 -os2 -colors 100 in/large.jpg out.bmp
  case_line -maxmemory 20 -verbose -targa in/large.jpg out.tga
  case_line -verbose -verbose -verbose in/restarts.jpg out.bmp
  for f in truncated truncated-progressive damaged empty text; do
    case_line -verbose "in/$f.jpg" out.bmp
    case_line -maxmemory 1 -gif "in/$f.jpg" out.gif
  done
  case_line "in/café ü.jpg" résumé.bmp
  case_line -map in/палитра.gif -verbose "in/café ü.jpg" "résumé ü.gif"
  case_line -outfile ünïcode.tga -targa "in/café ü.jpg"
  case_line in/missing-é.jpg out.bmp
  case_line in/baseline.jpg no-such-directory/out.bmp
  case_line -map in/missing.gif in/baseline.jpg out.bmp
  case_line -pnm -verbose in/baseline.jpg out.ppm
  case_line -rle in/baseline.jpg out.rle
  case_line -unknown in/baseline.jpg out.bmp
  case_line -scale in/baseline.jpg
  case_line in/baseline.jpg
  case_line in/baseline.jpg out.bmp extra.bmp
  case_line -gif in/baseline.jpg -verbose out.gif
  case_line -maxmemory m in/baseline.jpg out.bmp
  case_line -colors 1 in/baseline.jpg out.bmp
  case_line -colors 300 -gif in/baseline.jpg out.gif
  case_line -scale 3/0 in/baseline.jpg out.bmp
  case_line own.jpg own.jpg
  case_line -outfile ./own.jpg own.jpg
  # The fuzzing seed corpus, with the switches the fuzz target gives each file.
  while IFS= read -r line; do
    fields=()
    IFS=$'\t' read -r -a fields <<<"$line"
    case_line "${fields[@]:1}" "in/${fields[0]}" out
  done < <("$tools/fuzz_cases" "$root/fuzz/corpus" "$inputs")
} >"$work/cases"

# ---- Run them --------------------------------------------------------------------------------
total=$(wc -l <"$work/cases")
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
seq 1 "$total" | xargs -P "$jobs" -I{} bash "$0" --case {} || true
failed=$(find "$work/runs" -mindepth 1 -maxdepth 1 -type d | wc -l)

# ---- Ctrl-C in the middle of a paged decode ---------------------------------------------------
# Wine hands an interrupt signal to a console program as Ctrl-C. The run must end with status 1,
# print nothing and leave no temporary file.
interrupt_run() {
  local dir=$work/interrupt
  mkdir -p "$dir/$temp_dir"
  "$tools/jpeg_build" --size 4000x3000 --progressive "$dir/big.jpg"
  (cd "$dir" && exec wine "$windows" -maxmemory 1 -gif big.jpg big.gif </dev/null 2>"$dir/err") &
  local pid=$! status=0 k
  for ((k = 0; k < 600; ++k)); do
    [ -n "$(ls -A "$dir/$temp_dir")" ] && break
    sleep 0.05
  done
  if [ -z "$(ls -A "$dir/$temp_dir")" ]; then
    echo "FAIL interruption: the paged decode opened no temporary file" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" || true
    return 1
  fi
  kill -INT "$pid"
  wait "$pid" || status=$?
  # The server closes the ended process's handles, and with them deletes the files, as it gets to it.
  for ((k = 0; k < 100; ++k)); do
    [ -z "$(ls -A "$dir/$temp_dir")" ] && break
    sleep 0.05
  done
  local problems=()
  [ "$status" -eq 1 ] || problems+=("status $status")
  [ ! -s "$dir/err" ] || problems+=("printed: $(head -c 200 "$dir/err")")
  [ -z "$(ls -A "$dir/$temp_dir")" ] || problems+=("left $(ls "$dir/$temp_dir" | tr '\n' ' ')")
  if [ ${#problems[@]} -gt 0 ]; then
    local IFS=';'
    echo "FAIL interruption: ${problems[*]}" >&2
    return 1
  fi
  rm -rf "$dir"
}
total=$((total + 1))
interrupt_run || failed=$((failed + 1))
wineserver -k 2>/dev/null || true
echo "Windows comparison: $total cases in $((SECONDS - started)) s"
echo "compare: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
