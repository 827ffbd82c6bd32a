# Shared by the scripts that run a peer side by side: sourced after $python, $work and $repeats
# are set.

# Process time (user + sys of the finished child, from its resource usage, to the microsecond)
# and peak memory (KB, from time(1), which forks from a small process so that Python's own pages
# do not count). The child's standard error is kept, so a failing run says why.
measure() {
  "$python" -c '
import os, subprocess, sys
peak = sys.argv[1]
with open(os.devnull, "wb") as null:
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + sys.argv[2:], stdout=null)
    _, status, usage = os.wait4(child.pid, 0)
if status != 0:
    sys.exit(1)
with open(peak) as f:
    kb = int(f.read().split()[-1])
print("%.4f %d" % (usage.ru_utime + usage.ru_stime, kb))' "$work/peak" "$@"
}

# The best time and the smallest peak of $repeats runs.
best() {
  bestTime=
  bestRss=
  i=0
  while [ $i -lt "$repeats" ]; do
    line=$(measure "$@") || {
      echo "failed: $*" >&2
      return 1
    }
    t=${line% *}
    m=${line#* }
    if [ -z "$bestTime" ] || awk "BEGIN{exit !($t < $bestTime)}"; then bestTime=$t; fi
    if [ -z "$bestRss" ] || [ "$m" -lt "$bestRss" ]; then bestRss=$m; fi
    i=$((i + 1))
  done
  echo "$bestTime $bestRss"
}
