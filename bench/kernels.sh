#!/usr/bin/env bash
# Processor time (user + system) of recodex beside the streaming anchor
# transcoder (../shared/anchors/transcode, when it is there) on the same
# bytes: 100 MiB of dense generated text in Latin1 and its UTF-8 form (only
# characters Latin1 has, so that no reference is needed), and the real XML
# sample of compare.sh, all to /dev/null; each row with the fastest form
# and again with the AVX2 forms of both (RECODEX_SIMD=avx2 and the anchor's
# haswell form) where the processor has AVX2. Then wall time to a file
# against a synced copy, and to standard output against a plain copy.
# Writes bench/out/kernels.md (the table), bench/out/kernels.dat and, with
# gnuplot, docs/kernels.svg (the chart).
#
#   bench/kernels.sh [SIZE_MIB] [RUNS]      (defaults: 100 MiB, 15 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
size_mib=${1:-100}
runs=${2:-15}
anchor=${RECODEX_ANCHOR:-$root/../shared/anchors/transcode}
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
recodex=$root/build/bench/recodex
make_sample=$root/build/bench/bench/make_sample
rw_copy=$root/build/bench/bench/rw_copy
[ -x "$anchor" ] && "$anchor" l1u8 < /dev/null 2>/dev/null || anchor=""
avx2=$(grep -qw avx2 /proc/cpuinfo && echo yes || echo no)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
bytes=$((size_mib * 1024 * 1024))
"$make_sample" "$bytes" latin1 lines iso > latin1.xml
"$make_sample" "$bytes" utf8 lines iso > utf8.xml
"$make_sample" "$bytes" utf8 lines > utf8-refs.xml
real=/usr/share/xml/iso-codes/iso_639-3.xml
if [ -f "$real" ]; then
  { echo '<?xml version="1.0" encoding="windows-1252"?>'; echo '<lists>'
    body=$(sed -n '/^<iso_/,$p' "$real" | iconv -c -f UTF-8 -t WINDOWS-1252)
    for ((n = 0; n < bytes; n += ${#body})); do printf '%s\n' "$body"; done
    echo '</lists>'; } > real.xml
fi

# name|command|the row it is measured against|what is compared
rows=()
add() { rows+=("$1|$2|$3|$4"); }
to_null() { echo "sh -c '$1 > /dev/null'"; }
for form in default avx2; do
  [ "$form" = avx2 ] && [ "$avx2" = no ] && continue
  env=""; anchor_env=""; tag=""
  if [ "$form" = avx2 ]; then
    env="RECODEX_SIMD=avx2 "; anchor_env="SIMDUTF_FORCE_IMPLEMENTATION=haswell "; tag=" (avx2)"
  fi
  if [ -n "$anchor" ]; then
    add "anchor latin1->utf8$tag" "$(to_null "$anchor_env$anchor l1u8 < latin1.xml")" "" ""
    add "anchor utf8->latin1$tag" "$(to_null "$anchor_env$anchor u8l1 < utf8.xml")" "" ""
    [ -f real.xml ] && add "anchor real->utf8$tag" "$(to_null "$anchor_env$anchor l1u8 < real.xml")" "" ""
  fi
  a1=""; a2=""; a3=""
  [ -n "$anchor" ] && { a1="anchor latin1->utf8$tag"; a2="anchor utf8->latin1$tag"; a3="anchor real->utf8$tag"; }
  add "latin1->utf8 --eol keep$tag" "$(to_null "$env$recodex latin1.xml --eol keep -o -")" "$a1" cpu
  add "latin1->utf8 --eol crlf$tag" "$(to_null "$env$recodex latin1.xml --eol crlf -o -")" "$a1" cpu
  add "utf8->windows-1252 --eol keep$tag" "$(to_null "$env$recodex utf8.xml -t windows-1252 --eol keep -o -")" "$a2" cpu
  add "utf8->latin1 --eol keep$tag" "$(to_null "$env$recodex utf8.xml -t latin1 --eol keep -o -")" "$a2" cpu
  add "utf8->latin1 --eol crlf$tag" "$(to_null "$env$recodex utf8.xml -t latin1 --eol crlf -o -")" "$a2" cpu
  add "utf8->latin1 with references$tag" "$(to_null "$env$recodex utf8-refs.xml -t latin1 --eol keep -o -")" "$a2" cpu
  [ -f real.xml ] && add "real XML->utf8 --eol keep$tag" "$(to_null "$env$recodex real.xml --eol keep -o -")" "$a3" cpu
done
add "copy+sync utf8" "$rw_copy utf8.xml out.xml sync" "" ""
add "utf8->utf8 to a file" "$recodex utf8.xml -o out.xml -q" "copy+sync utf8" wall
add "copy+sync latin1" "$rw_copy latin1.xml out.xml sync" "" ""
add "latin1->utf8 to a file" "$recodex latin1.xml -o out.xml -q" "copy+sync latin1" wall
add "copy latin1" "$rw_copy latin1.xml out.xml" "" ""
add "latin1->utf8 --eol keep to standard output" "sh -c '$recodex latin1.xml --eol keep -o - > out.xml'" "copy latin1" wall
add "copy utf8" "$rw_copy utf8.xml out.xml" "" ""
add "utf8->utf8 --eol keep to standard output" "sh -c '$recodex utf8.xml --eol keep -o - > out.xml'" "copy utf8" wall
add "iconv latin1->utf8" "$(to_null "iconv -f ISO-8859-1 -t UTF-8 latin1.xml")" "anchor latin1->utf8" cpu

# In rounds, every row once a round, so that a row and the one it is
# measured against run seconds apart (bench/rounds.py), on two processors
# of their own where there are four: a run moved from one of a virtual
# machine's processors to another changes speed.
printf '%s\n' "${rows[@]}" > rows.txt
pin=()
[ "$(nproc)" -ge 4 ] && command -v taskset >/dev/null && pin=(taskset -c 2,3)
"${pin[@]}" python3 "$root/bench/rounds.py" "$runs" rows.txt > times.tsv
declare -A wall cpu ratio_of
while IFS=$'\t' read -r name w c q; do
  wall[$name]=$w
  cpu[$name]=$c
  ratio_of[$name]=$q
done < times.tsv

mkdir -p "$root/bench/out"
model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')
flags=$(grep -ow 'avx512_vbmi2\|avx2\|asimd' /proc/cpuinfo | sort -u | paste -sd ' ')
{
  echo "Machine: $model ($flags), $(nproc) processors; $size_mib MiB, $runs rounds, medians;"
  echo "a ratio is the median of the ratios of each round."
  echo "Form in use: $("$recodex" --version | sed -n 's/^Vector form: //p')."
  echo
  echo "| row | wall ms | CPU ms | against | ratio |"
  echo "|---|---|---|---|---|"
  for r in "${rows[@]}"; do
    IFS='|' read -r name _ ref what <<< "$r"
    ratio=""
    if [ -n "$ref" ]; then
      kind=CPU
      [ "$what" = wall ] && kind=wall
      ratio=$(awk -v q="${ratio_of[$name]}" -v k="$kind" 'BEGIN { printf "%.2f (%s)", q, k }')
    fi
    echo "| $name | ${wall[$name]} | ${cpu[$name]} | $ref | $ratio |"
  done
} | tee "$root/bench/out/kernels.md"
# The chart's data: each row, its processor time, and its kind (1 the
# anchor, 2 recodex, 3 a copy or iconv), which colours its bar.
{
  echo "# row CPU_ms kind"
  for r in "${rows[@]}"; do
    IFS='|' read -r name _ _ _ <<< "$r"
    kind=2
    case $name in anchor*) kind=1 ;; copy* | iconv*) kind=3 ;; esac
    echo "\"$name\" ${cpu[$name]} $kind"
  done
} > "$root/bench/out/kernels.dat"
# Horizontal bars, a row a line, the first at the top: no turned labels.
plot_chart() {
  local n
  n=$(($(wc -l < "$root/bench/out/kernels.dat") - 1))
  gnuplot <<PLOT
set terminal svg size 900,$((n * 22 + 120)) font "sans,11"
set output "$root/docs/kernels.svg"
set title "Processor time (user + system) of each row, $size_mib MiB; lower is better"
set style fill solid 0.8
set ytics noenhanced
set yrange [$n:-1]
set xrange [0:*]
set xlabel "ms"
set grid xtics
set key top right
set lmargin 42
bar(k) = column(3) == k ? column(2) : 1/0
plot "$root/bench/out/kernels.dat" using (bar(1)/2):0:(bar(1)/2):(0.35):ytic(1) with boxxyerror lc rgb "#888888" title "anchor transcoder", \\
     "" using (bar(2)/2):0:(bar(2)/2):(0.35) with boxxyerror lc rgb "#1f6fb4" title "recodex", \\
     "" using (bar(3)/2):0:(bar(3)/2):(0.35) with boxxyerror lc rgb "#d08020" title "copy, iconv"
PLOT
}
if command -v gnuplot >/dev/null; then plot_chart; fi
