#!/usr/bin/env bash
# Times a batch in place side by side, on two processors (taskset -c 0,1):
# 10,000 files of 4 KiB and 20 of 20 MiB with --jobs 1 and --jobs 2, the
# same files through find | xargs -P 2 -n 100, the small files against cp
# of them followed by one sync, and a second run over the converted tree
# against the first, and the small files against replace_floor (the same
# files replaced atomically, without converting them). Also two runs of
# --jobs 1 at once over the tree's two halves (files of other folders, so
# that nothing is shared but the file system): the most that any split of
# the work in two can give on this machine. Each run starts from a fresh
# copy of the tree. Prints medians, ratios and the peak resident size.
#
#   bench/batch.sh [RUNS] [SMALL_FILES]      (defaults: 5 runs, 10000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
small=${2:-10000}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
if ((${#missing[@]})); then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
recodex=$PWD/build/bench/recodex
make_sample=$PWD/build/bench/bench/make_sample
replace_floor=$PWD/build/bench/bench/replace_floor

# On the disk, not in memory: the syncs are part of what is measured.
work=$(mktemp -d "$PWD/build/bench/batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p pristine/small pristine/large
"$make_sample" 4096 latin1 lines > one-small.xml
"$make_sample" $((20 * 1024 * 1024)) latin1 lines > one-large.xml
for ((k = 0; k < small; k++)); do
  d=pristine/small/$((k / 500))
  [ -d "$d" ] || mkdir -p "$d"
  cp one-small.xml "$d/f$k.xml"
done
for ((k = 0; k < 20; k++)); do cp one-large.xml "pristine/large/f$k.xml"; done
cp -a pristine converted
"$recodex" -i -q -r converted
sync

two="taskset -c 0,1"
fresh="rm -rf tree && cp -a pristine tree && sync"
fresh_small="rm -rf tree copy && cp -a pristine tree && sync"
again="rm -rf tree && cp -a converted tree && sync"
# The small files' names, for the floor of replacing them atomically.
find pristine/small -name '*.xml' | sort | sed 's|^pristine/|tree/|' > small.list
# The tree's two halves: folders of small files, and large files, apart.
mapfile -t folders < <(find pristine/small -mindepth 1 -maxdepth 1 -type d |
  sort -V | sed 's|^pristine/|tree/|')
half=$((${#folders[@]} / 2))
first="${folders[*]:0:half} $(for ((k = 0; k < 10; k++)); do printf 'tree/large/f%d.xml ' $k; done)"
second="${folders[*]:half} $(for ((k = 10; k < 20; k++)); do printf 'tree/large/f%d.xml ' $k; done)"
# One --prepare for each command, in their order.
hyperfine --style basic --runs "$runs" --export-json batch.json \
  --prepare "$fresh" --prepare "$fresh" --prepare "$fresh" \
  --prepare "$fresh_small" --prepare "$fresh_small" --prepare "$fresh_small" \
  --prepare "$again" --prepare "$fresh" \
  -n "jobs 1" "$two $recodex -i -q -r -j 1 tree" \
  -n "jobs 2" "$two $recodex -i -q -r -j 2 tree" \
  -n "xargs -P 2 -n 100" "find tree -name '*.xml' -print0 | $two xargs -0 -P 2 -n 100 $recodex -i -q" \
  -n "small jobs 2" "$two $recodex -i -q -r -j 2 tree/small" \
  -n "cp small + sync" "$two cp -a tree/small copy && sync" \
  -n "replace small" "$two $replace_floor small.list" \
  -n "second run jobs 2" "$two $recodex -i -q -r -j 2 tree" \
  -n "halves at once" "$two $recodex -i -q -r -j 1 $first & p=\$!; $two $recodex -i -q -r -j 1 $second && wait \$p" \
  > hyperfine.txt
python3 - batch.json <<'EOF'
import json, sys
rows = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
for name, t in rows.items():
    print(f"{name:22s} {t * 1000:9.0f} ms")
def ratio(a, b, target):
    print(f"{a} / {b}: {rows[a] / rows[b]:.2f} (target at most {target})")
ratio("jobs 2", "jobs 1", 0.6)
ratio("jobs 2", "xargs -P 2 -n 100", 0.8)
ratio("small jobs 2", "cp small + sync", 1.2)
print(f"small jobs 2 / replace small: "
      f"{rows['small jobs 2'] / rows['replace small']:.2f} "
      "(the file system's own work for files replaced atomically)")
ratio("second run jobs 2", "jobs 2", 0.3)
print(f"halves at once / jobs 1: "
      f"{rows['halves at once'] / rows['jobs 1']:.2f} "
      "(two processes over disjoint halves: the best split in two)")
EOF
rm -rf tree && cp -a pristine tree && sync
/usr/bin/time -f "peak resident, -j 2: %M KiB" $two "$recodex" -i -q -r -j 2 tree
