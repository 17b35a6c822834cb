#!/usr/bin/env bash
# Times recodex side by side with a plain copy and the system's converters
# on a deterministic sample, and prints medians, peak resident sizes and
# ratios.
#
#   bench/compare.sh [SIZE_MIB] [RUNS]      (defaults: 200 MiB, 7 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-200}
runs=${2:-7}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v iconv >/dev/null || missing+=(libc-bin)
if ((${#missing[@]})); then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
recodex=$PWD/build/bench/recodex
make_sample=$PWD/build/bench/bench/make_sample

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

# name|command
# dd copies through its own memory, 64 KiB a read and a write, as any
# converter must; cat may copy inside the kernel. recodex utf8->utf8 only
# applies the line rules.
cases=(
  "cat latin1|cat latin1.xml > out.xml"
  "dd bs=64K latin1|dd if=latin1.xml of=out.xml bs=64K status=none"
  "recodex latin1->utf8|$recodex latin1.xml --output out.xml > /dev/null"
  "iconv latin1->utf8|iconv -f WINDOWS-1252 -t UTF-8 latin1.xml > out.xml"
  "cat utf8|cat utf8.xml > out.xml"
  "recodex utf8->utf8|$recodex utf8.xml --output out.xml > /dev/null"
  "recodex undeclared utf8->utf8|$recodex undeclared.xml --output out.xml > /dev/null"
  "recodex utf8->windows-1252|$recodex utf8.xml --output out.xml --toformat windows-1252 > /dev/null"
  "iconv utf8->windows-1252|iconv -f UTF-8 -t WINDOWS-1252 utf8.xml > out.xml"
  "recodex utf8->latin1 (refs)|$recodex utf8.xml --output out.xml --toformat latin1 > /dev/null"
  "recodex single line latin1->utf8|$recodex latin1-single.xml --output out.xml > /dev/null"
  "recodex single line utf8->windows-1252|$recodex utf8-single.xml --output out.xml --toformat windows-1252 > /dev/null"
)
if command -v uconv >/dev/null; then
  cases+=("uconv latin1->utf8|uconv -f windows-1252 -t utf-8 latin1.xml > out.xml")
  cases+=("uconv utf8->windows-1252|uconv -f utf-8 -t windows-1252 utf8.xml > out.xml")
fi

args=()
for c in "${cases[@]}"; do args+=(-n "${c%%|*}" "${c#*|}"); done
hyperfine --style none --warmup 1 --runs "$runs" --export-csv times.csv "${args[@]}" > /dev/null

declare -A median rss
while IFS=, read -r name _mean _stddev med _rest; do
  [ "$name" = command ] && continue
  median[$name]=$med
done < times.csv
for c in "${cases[@]}"; do
  name=${c%%|*}
  kib=$( { /usr/bin/time -f '%M' sh -c "${c#*|}" ; } 2>&1 >/dev/null | tail -n 1)
  rss[$name]=$kib
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "Sample: ${size_mib} MiB Windows-1252 XML, lines of about 100 bytes; $runs runs, medians."
echo
printf '| %-40s | %9s | %13s | %10s | %12s |\n' command "median s" "peak RSS MiB" "x cat" "x iconv"
printf '|%s|%s|%s|%s|%s|\n' "------------------------------------------" "-----------" "---------------" "------------" "--------------"
for c in "${cases[@]}"; do
  name=${c%%|*}
  m=${median[$name]}
  cat_ref=${median["cat latin1"]}
  iconv_ref=${median["iconv latin1->utf8"]}
  case $name in
    *"utf8->latin1"* | *"utf8->windows-1252" | *"utf8->utf8" | "cat utf8")
      cat_ref=${median["cat utf8"]}; iconv_ref=${median["iconv utf8->windows-1252"]} ;;
  esac
  printf '| %-40s | %9.3f | %13.1f | %10s | %12s |\n' "$name" "$m" \
    "$(awk -v k="${rss[$name]}" 'BEGIN { print k / 1024 }')" \
    "$(ratio "$m" "$cat_ref")" "$(ratio "$m" "$iconv_ref")"
done
