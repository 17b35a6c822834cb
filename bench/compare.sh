#!/usr/bin/env bash
# Times recodex side by side with a plain read/write copy and the system's
# converters, on a generated sample dense with accents and on real XML of
# the system's packages, and prints medians, CPU times, peak resident sizes
# and ratios; then start-up against /bin/true, a batch of small files
# against cp, and the same files in place in one run against one run a file
# through xargs; then the main rows once more on one processor (taskset -c 0),
# where the files take no thread, side by side with the same rows on two.
#
#   bench/compare.sh [SIZE_MIB] [RUNS]      (defaults: 200 MiB, 7 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-200}
runs=${2:-7}

# The real XML: the ISO code lists of iso-codes, tab-indented, LF ends.
real_xml=(/usr/share/xml/iso-codes/iso_639-3.xml /usr/share/xml/iso-codes/iso_3166-2.xml)
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v iconv >/dev/null || missing+=(libc-bin)
[ -f "${real_xml[0]}" ] && [ -f "${real_xml[1]}" ] || missing+=(iso-codes)
if ((${#missing[@]})); then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
recodex=$PWD/build/bench/recodex
make_sample=$PWD/build/bench/bench/make_sample
rw_copy=$PWD/build/bench/bench/rw_copy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
bytes=$((size_mib * 1024 * 1024))
"$make_sample" "$bytes" latin1 lines > latin1.xml
"$recodex" latin1.xml --output utf8.xml > /dev/null
"$make_sample" "$bytes" latin1 single > latin1-single.xml
"$recodex" latin1-single.xml --output utf8-single.xml > /dev/null
# The same UTF-8 text without an encoding label, which makes recodex read it
# through once more to tell that it is UTF-8.
sed '1s/ encoding="UTF-8"//' utf8.xml > undeclared.xml

# The real sample: the lists' entries, in Windows-1252 (the few characters
# it lacks dropped), repeated to the size, in one root element; its UTF-8
# twin keeps the LF ends.
for f in "${real_xml[@]}"; do
  sed -n '/^<iso_/,$p' "$f" | grep -v '^<?xml\|^<!DOCTYPE'
done | iconv -c -f UTF-8 -t WINDOWS-1252 > entries.xml
{
  echo '<?xml version="1.0" encoding="windows-1252"?>'
  echo '<lists>'
  entries=$(stat -c %s entries.xml)
  for ((n = 0; n < bytes; n += entries)); do cat entries.xml; done
  echo '</lists>'
} > real-latin1.xml
iconv -f WINDOWS-1252 -t UTF-8 real-latin1.xml |
  sed '1s/windows-1252/UTF-8/' > real-utf8.xml

# name|command|the copy and the iconv run it is measured against
cases=(
  "copy latin1|$rw_copy latin1.xml out.xml|copy latin1|iconv latin1->utf8"
  "copy+sync latin1|$rw_copy latin1.xml out.xml sync|copy+sync latin1|iconv latin1->utf8"
  "copy+sync steps latin1|$rw_copy latin1.xml out.xml steps|copy+sync latin1|iconv latin1->utf8"
  "dd bs=64K latin1|dd if=latin1.xml of=out.xml bs=64K status=none|copy latin1|iconv latin1->utf8"
  "recodex latin1->utf8|$recodex latin1.xml --output out.xml > /dev/null|copy+sync latin1|iconv latin1->utf8"
  "iconv latin1->utf8|iconv -f WINDOWS-1252 -t UTF-8 latin1.xml > out.xml|copy latin1|iconv latin1->utf8"
  "copy utf8|$rw_copy utf8.xml out.xml|copy utf8|iconv utf8->windows-1252"
  "copy+sync utf8|$rw_copy utf8.xml out.xml sync|copy+sync utf8|iconv utf8->windows-1252"
  "copy+sync steps utf8|$rw_copy utf8.xml out.xml steps|copy+sync utf8|iconv utf8->windows-1252"
  "recodex utf8->utf8|$recodex utf8.xml --output out.xml > /dev/null|copy+sync utf8|iconv utf8->windows-1252"
  "recodex undeclared utf8->utf8|$recodex undeclared.xml --output out.xml > /dev/null|copy+sync utf8|iconv utf8->windows-1252"
  "recodex utf8->windows-1252|$recodex utf8.xml --output out.xml --toformat windows-1252 > /dev/null|copy+sync utf8|iconv utf8->windows-1252"
  "iconv utf8->windows-1252|iconv -f UTF-8 -t WINDOWS-1252 utf8.xml > out.xml|copy utf8|iconv utf8->windows-1252"
  "recodex utf8->latin1 (refs)|$recodex utf8.xml --output out.xml --toformat latin1 > /dev/null|copy+sync utf8|iconv utf8->windows-1252"
  "recodex latin1->utf8 --eol keep|$recodex latin1.xml --output out.xml --eol keep > /dev/null|copy+sync latin1|iconv latin1->utf8"
  "recodex latin1->utf8 --eol lf|$recodex latin1.xml --output out.xml --eol lf > /dev/null|copy+sync latin1|iconv latin1->utf8"
  "recodex single line latin1->utf8|$recodex latin1-single.xml --output out.xml > /dev/null|copy+sync latin1|iconv latin1->utf8"
  "recodex single line utf8->windows-1252|$recodex utf8-single.xml --output out.xml --toformat windows-1252 > /dev/null|copy+sync utf8|iconv utf8->windows-1252"
  "copy real latin1|$rw_copy real-latin1.xml out.xml|copy real latin1|iconv real latin1->utf8"
  "copy+sync real latin1|$rw_copy real-latin1.xml out.xml sync|copy+sync real latin1|iconv real latin1->utf8"
  "copy+sync steps real latin1|$rw_copy real-latin1.xml out.xml steps|copy+sync real latin1|iconv real latin1->utf8"
  "recodex real latin1->utf8|$recodex real-latin1.xml --output out.xml > /dev/null|copy+sync real latin1|iconv real latin1->utf8"
  "recodex real latin1->utf8 --eol keep|$recodex real-latin1.xml --output out.xml --eol keep > /dev/null|copy+sync real latin1|iconv real latin1->utf8"
  "iconv real latin1->utf8|iconv -f WINDOWS-1252 -t UTF-8 real-latin1.xml > out.xml|copy real latin1|iconv real latin1->utf8"
  "copy real utf8|$rw_copy real-utf8.xml out.xml|copy real utf8|iconv real utf8->windows-1252"
  "copy+sync real utf8|$rw_copy real-utf8.xml out.xml sync|copy+sync real utf8|iconv real utf8->windows-1252"
  "copy+sync steps real utf8|$rw_copy real-utf8.xml out.xml steps|copy+sync real utf8|iconv real utf8->windows-1252"
  "recodex real utf8->windows-1252|$recodex real-utf8.xml --output out.xml --toformat windows-1252 > /dev/null|copy+sync real utf8|iconv real utf8->windows-1252"
  "recodex real utf8->windows-1252 --eol keep|$recodex real-utf8.xml --output out.xml --toformat windows-1252 --eol keep > /dev/null|copy+sync real utf8|iconv real utf8->windows-1252"
  "recodex real utf8->latin1 (refs)|$recodex real-utf8.xml --output out.xml --toformat latin1 > /dev/null|copy+sync real utf8|iconv real utf8->windows-1252"
  "iconv real utf8->windows-1252|iconv -f UTF-8 -t WINDOWS-1252 real-utf8.xml > out.xml|copy real utf8|iconv real utf8->windows-1252"
)
if command -v uconv >/dev/null; then
  cases+=("uconv latin1->utf8|uconv -f windows-1252 -t utf-8 latin1.xml > out.xml|copy latin1|iconv latin1->utf8")
  cases+=("uconv utf8->windows-1252|uconv -f utf-8 -t windows-1252 utf8.xml > out.xml|copy utf8|iconv utf8->windows-1252")
fi

args=()
# The fields of case $1: name, command, copy, iconv.
fields() {
  local rest=${1#*|}
  name=${1%%|*}
  command=${rest%%|*}
  rest=${rest#*|}
  copy=${rest%%|*}
  iconv_ref=${rest#*|}
}
for c in "${cases[@]}"; do
  fields "$c"
  args+=(-n "$name" "$command")
done
# Each run writes a new file: the time to free the last run's output is
# nobody's.
hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -f out.xml" \
  --export-csv times.csv "${args[@]}" > /dev/null

declare -A median cpu rss
while IFS=, read -r name _mean _stddev med user system _rest; do
  [ "$name" = command ] && continue
  median[$name]=$med
  cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
done < times.csv
for c in "${cases[@]}"; do
  fields "$c"
  kib=$( { /usr/bin/time -f '%M' sh -c "$command" ; } 2>&1 >/dev/null | tail -n 1)
  rss[$name]=$kib
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "Samples: ${size_mib} MiB each; generated Windows-1252 XML, lines of about"
echo "100 bytes with CR LF and an accent, euro sign or quote every 25 bytes or so,"
echo "and its UTF-8 twin; real XML (the iso-codes lists, tab-indented, LF ends, a"
echo "non-ASCII character in about 1000 bytes) in both. $runs runs, medians; CPU is"
echo "user + system; wall x copy and CPU x copy compare with the read/write copy of"
echo "the same input (with its output synced to the disk, as recodex syncs every"
echo "file it writes), x iconv the median with iconv's. 'copy+sync steps' also"
echo "starts the write-out of each 8 MiB and syncs each 32 MiB on a second thread,"
echo "as recodex does with a large file: the floor with the same way of writing."
echo
printf '| %-40s | %8s | %7s | %8s | %7s | %7s | %7s |\n' command "median s" "CPU s" "RSS MiB" \
  "wall x copy" "CPU x copy" "x iconv"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------" "----------" "---------" \
  "----------" "-------------" "------------" "---------"
for c in "${cases[@]}"; do
  fields "$c"
  printf '| %-40s | %8.3f | %7.3f | %8.1f | %11s | %10s | %7s |\n' "$name" "${median[$name]}" \
    "${cpu[$name]}" "$(awk -v k="${rss[$name]}" 'BEGIN { print k / 1024 }')" \
    "$(ratio "${median[$name]}" "${median[$copy]}")" "$(ratio "${cpu[$name]}" "${cpu[$copy]}")" \
    "$(ratio "${median[$name]}" "${median[$iconv_ref]}")"
done

# Start-up, and 500 files of 2 to 8 KiB converted one run each, as a script
# would, against cp copying them.
mkdir -p small out
for ((k = 0; k < 500; k++)); do
  {
    echo '<?xml version="1.0" encoding="windows-1252"?>'
    echo '<lists>'
    head -c $((2048 + (k * 6151) % 6144)) entries.xml | sed '$d'
    echo '</lists>'
  } > "small/f$k.xml"
done
hyperfine --style none -N --warmup 20 --runs $((runs * 30)) --export-csv start.csv \
  -n "/bin/true" "/bin/true" -n "recodex --help" "$recodex --help" > /dev/null
hyperfine --style none --warmup 1 --runs "$runs" --export-csv batch.csv \
  -n "cp 500 small files" "for f in small/*.xml; do cp \"\$f\" out/; done" \
  -n "recodex 500 small files" \
  "for f in small/*.xml; do $recodex \"\$f\" --output \"out/\${f#small/}\" > /dev/null; done" \
  > /dev/null
# The same files in place: one run a file through xargs, as the old recipe
# did, against one run for all of them; each run on fresh copies.
hyperfine --style none --warmup 1 --runs "$runs" --export-csv in_place.csv \
  --prepare 'rm -rf in_place && cp -r small in_place' \
  -n "xargs: a run a file in place" \
  "find in_place -name '*.xml' -print0 | xargs -0 -I{} $recodex {} -o {} -q" \
  -n "recodex --in-place 500 files" "$recodex --in-place in_place/*.xml -q" \
  > /dev/null
declare -A other
while IFS=, read -r name _mean _stddev med _rest; do
  [ "$name" = command ] && continue
  other[$name]=$med
done < <(cat start.csv batch.csv in_place.csv)
echo
printf '| %-40s | %10s | %7s |\n' command "median ms" ratio
printf '|%s|%s|%s|\n' "------------------------------------------" "------------" "---------"
for pair in "/bin/true|/bin/true" "recodex --help|/bin/true" \
  "cp 500 small files|cp 500 small files" "recodex 500 small files|cp 500 small files" \
  "xargs: a run a file in place|xargs: a run a file in place" \
  "recodex --in-place 500 files|xargs: a run a file in place"; do
  name=${pair%%|*}
  ref=${pair#*|}
  printf '| %-40s | %10.1f | %7s |\n' "$name" \
    "$(awk -v m="${other[$name]}" 'BEGIN { print m * 1000 }')" "$(ratio "${other[$name]}" "${other[$ref]}")"
done

# The main rows on one processor and on two, wall and CPU side by side.
one_core=("copy+sync latin1" "recodex latin1->utf8" "copy+sync utf8" "recodex utf8->windows-1252"
  "recodex utf8->latin1 (refs)" "recodex undeclared utf8->utf8" "copy+sync real latin1"
  "recodex real latin1->utf8" "copy+sync real utf8" "recodex real utf8->windows-1252")
args=()
for c in "${cases[@]}"; do
  fields "$c"
  for row in "${one_core[@]}"; do
    [ "$row" = "$name" ] && args+=(-n "$name" "taskset -c 0 sh -c '$command'")
  done
done
hyperfine --style none --warmup 1 --runs "$runs" --prepare "rm -f out.xml" \
  --export-csv one.csv "${args[@]}" > /dev/null
declare -A median1 cpu1
while IFS=, read -r name _mean _stddev med user system _rest; do
  [ "$name" = command ] && continue
  median1[$name]=$med
  cpu1[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')
done < one.csv
echo
printf '| %-40s | %7s | %7s | %7s | %7s | %7s | %7s |\n' command "wall s" "1 core" ratio "CPU s" "1 core" ratio
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------" "---------" "---------" \
  "---------" "---------" "---------" "---------"
for row in "${one_core[@]}"; do
  printf '| %-40s | %7.3f | %7.3f | %7s | %7.3f | %7.3f | %7s |\n' "$row" "${median[$row]}" \
    "${median1[$row]}" "$(ratio "${median1[$row]}" "${median[$row]}")" "${cpu[$row]}" \
    "${cpu1[$row]}" "$(ratio "${cpu1[$row]}" "${cpu[$row]}")"
done
