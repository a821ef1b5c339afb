#!/usr/bin/env bash
# Draws the ratios kvfs/tar of bench/run.sh's output as a bar chart (PNG):
# per set, one bar per run given, as high as the run's median ratio, with a
# whisker from its lowest to its highest ratio, against the line at 1 where
# kvfs takes as long as tar.
#
#   bench/chart.sh OUT.png RUN[@COLUMN][=LABEL]...
#
# RUN is what bench/run.sh printed (`bench/run.sh ... | tee RUN`). Of a run
# of one kvfs only its rows of sets are read (set, kvfs s, tar s, ratio, min
# ratio, max ratio, ...), so outputs of runs of single sets may be joined
# into one file. A run of several kvfs (-v LABEL=COMMAND) has a block per set
# with a column per kvfs: COLUMN is the kvfs's label there, and one RUN may
# be given several times with other columns (bars side by side). The sets
# come in the order of the first RUN; LABEL names the bar in the legend
# (default: RUN's file name and COLUMN). Needs gnuplot (Debian package
# gnuplot-nox).
#
#   bench/chart.sh docs/performance-ratios.png \
#     "bench/results/several-writers.txt@j1=--jobs 1" \
#     "bench/results/several-writers.txt@default=default"
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OUT.png RUN[@COLUMN][=LABEL]..." >&2
  exit 2
fi
command -v gnuplot >/dev/null || { echo "needs gnuplot (Debian package gnuplot-nox)" >&2; exit 1; }
out=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=$#
files=() columns=() labels=()
for run in "$@"; do
  source_run=${run%%=*}
  file=${source_run%%@*} column=""
  [[ $source_run == *@* ]] && column=${source_run#*@}
  [ -f "$file" ] || { echo "no such file: $file" >&2; exit 1; }
  [[ $column != *[[:space:]\|]* ]] || { echo "not a column's label: $column" >&2; exit 2; }
  files+=("$file")
  columns+=("$column")
  if [[ $run == *=* ]]; then
    labels+=("${run#*=}")
  else
    labels+=("$(basename "$file" .txt)${column:+ $column}")
  fi
done

# One block per run, in the sets' order of the first run: the bar's place
# (the set's number, shifted for the run), median, lowest and highest ratio;
# and the axes' settings that follow from the sets and runs.
awk -v runs="$runs" -v width=0.8 -v axes="$work/axes.gp" -v columns="$(IFS='|'; echo "${columns[*]}")" '
  function fail(message) { print message > "/dev/stderr"; failed = 1; exit 1 }
  function bar(set, ratio, low, high) {
    if (run == 1 && !(set in order)) { order[set] = ++sets; names[sets] = set }
    if (!(set in order)) fail("set " set " is not in the first run")
    x = order[set] - 1 + (run - (runs + 1) / 2) * width / runs
    printf "%s %.4f %s %s %s\n", set, x, ratio, low, high
    ++bars[run]
  }
  BEGIN { split(columns, column, "|") }
  FNR == 1 { run++; if (run > 1) printf "\n\n"; set = "" }
  # A run of one kvfs: a row per set.
  column[run] == "" && $1 ~ /^(big|small|deep|chain[0-9]+)$/ && $4 ~ /^[0-9.]+$/ { bar($1, $4, $5, $6) }
  # A run of several: the set and the programs, then a row per figure.
  column[run] != "" && $1 ~ /^(big|small|deep|chain[0-9]+)$/ && $2 == "tar" {
    set = $1
    at = 0
    for (i = 3; i <= NF; i++) if ($i == column[run]) at = i
    if (!at) fail("no column " column[run] " in set " set " of run " run)
  }
  set != "" && $1 == "ratio" { ratio = $at }
  set != "" && $1 == "min" && $2 == "ratio" { low = $(at + 1) }
  set != "" && $1 == "max" && $2 == "ratio" { bar(set, ratio, low, $(at + 1)); set = "" }
  END {
    if (failed) exit 1
    for (i = 1; i <= runs; i++) if (!bars[i]) fail("no rows of sets in run " i)
    tics = ""
    for (i = 1; i <= sets; i++) tics = tics (i > 1 ? ", " : "") "\"" names[i] "\" " (i - 1)
    printf "set xtics (%s)\nset xrange [-0.6:%.1f]\nset boxwidth %.4f\n", tics, sets - 0.4, width / runs > axes
  }
' "${files[@]}" >"$work/data"

plots=()
colours=("#4878a8" "#e08a3c" "#5aa05a" "#b05050" "#8a6cb0")
for ((i = 0; i < runs; i++)); do
  colour=${colours[i % ${#colours[@]}]}
  title=${labels[i]//\"/\\\"}
  plots+=("'$work/data' index $i using 2:3 with boxes lc rgb '$colour' title \"$title\""
    "'' index $i using 2:3:4:5:3 with candlesticks whiskerbars 0.3 fs empty lc rgb '#303030' notitle"
    "'' index $i using 2:(\$5):(sprintf('%.2f', \$3)) with labels offset 0,0.8 font ',10' notitle")
done
plot_list=$(printf '%s, ' "${plots[@]}")

gnuplot <<EOF
set terminal pngcairo size 880,520 font "DejaVu Sans,11"
set output "$out"
set title "kvfs unpack against tar -xf of the same files (bench/run.sh)"
set ylabel "kvfs time / tar time: median, lowest to highest"
load "$work/axes.gp"
set yrange [0:*]
set grid ytics lc rgb "#dddddd"
set style fill solid 0.85 border lc rgb "#303030"
set key below Left reverse
plot ${plot_list}1 with lines dt 2 lw 2 lc rgb "#b00000" title "as fast as tar"
EOF
echo "$out"
