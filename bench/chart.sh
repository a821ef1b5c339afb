#!/usr/bin/env bash
# Draws the ratios kvfs/tar of bench/run.sh's output as a bar chart (PNG):
# per set, one bar per run given, as high as the run's median ratio, with a
# whisker from its lowest to its highest ratio, against the line at 1 where
# kvfs takes as long as tar.
#
#   bench/chart.sh OUT.png RUN[=LABEL]...
#
# RUN is what bench/run.sh printed (`bench/run.sh ... | tee RUN`); only its
# rows of sets are read (set, kvfs s, tar s, ratio, min ratio, max ratio,
# ...), so outputs of runs of single sets may be joined into one file. The
# sets come in the order of the first RUN; LABEL names the run in the legend
# (default: RUN's file name). Needs gnuplot (Debian package gnuplot-nox).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OUT.png RUN[=LABEL]..." >&2
  exit 2
fi
command -v gnuplot >/dev/null || { echo "needs gnuplot (Debian package gnuplot-nox)" >&2; exit 1; }
out=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=$#
files=() labels=()
for run in "$@"; do
  file=${run%%=*}
  [ -f "$file" ] || { echo "no such file: $file" >&2; exit 1; }
  files+=("$file")
  if [[ $run == *=* ]]; then labels+=("${run#*=}"); else labels+=("$(basename "$file" .txt)"); fi
done

# One block per run, in the sets' order of the first run: the bar's place
# (the set's number, shifted for the run), median, lowest and highest ratio;
# and the axes' settings that follow from the sets and runs.
awk -v runs="$runs" -v width=0.8 -v axes="$work/axes.gp" '
  FNR == 1 { run++; if (run > 1) printf "\n\n" }
  $1 ~ /^(big|small|deep|chain[0-9]+)$/ && $4 ~ /^[0-9.]+$/ {
    if (run == 1) { order[$1] = ++sets; names[sets] = $1 }
    if (!($1 in order)) { print "set " $1 " is not in the first run" > "/dev/stderr"; exit 1 }
    x = order[$1] - 1 + (run - (runs + 1) / 2) * width / runs
    printf "%s %.4f %s %s %s\n", $1, x, $4, $5, $6
  }
  END {
    if (sets == 0) exit 1
    tics = ""
    for (i = 1; i <= sets; i++) tics = tics (i > 1 ? ", " : "") "\"" names[i] "\" " (i - 1)
    printf "set xtics (%s)\nset xrange [-0.6:%.1f]\nset boxwidth %.4f\n", tics, sets - 0.4, width / runs > axes
  }
' "${files[@]}" >"$work/data" || { echo "no rows of sets in ${files[0]}" >&2; exit 1; }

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
