#!/bin/sh
# A private CUPS scheduler for one print: its configuration, spool and logs under DIR, reached
# only through a local socket; a raw queue whose device is the stock socket (JetDirect) backend
# on a loopback port, where a listener writes what arrives to DIR/out/queue.prn (the scheduler's
# own file: device writes nothing for a raw job); one replayed "Print" sent to it through
# --printer="pipe:lp ..."; the scheduler and the listener stopped again.
# Usage: cups_round_trip.sh VMORPH HOME IMAGE DIR "PROGRAM LINE"
# Exit 0 when the queue wrote its file, 77 when no scheduler can run here, 1 on a failure.
set -u
exe=$1 home=$2 image=$3 dir=$4 line=$5

for tool in cupsd lp lpadmin lpstat; do
  command -v "$tool" > /dev/null 2>&1 || PATH="$PATH:/usr/sbin"
  command -v "$tool" > /dev/null 2>&1 || { echo "skipped: $tool is not installed (package cups / cups-client)"; exit 77; }
done

rm -rf "$dir"
mkdir -p "$dir/etc" "$dir/spool" "$dir/tmp" "$dir/cache" "$dir/state" "$dir/log" "$dir/out" || exit 1
chmod 755 "$dir" "$dir/out"
sock="$dir/cups.sock"
sockdir=""
# A local socket's path has room for about 100 bytes; a deep build folder gets one in /tmp.
if [ ${#sock} -gt 100 ]; then
  sockdir=$(mktemp -d) || exit 1
  sock="$sockdir/cups.sock"
fi
user=$(id -un)
group=$(id -gn)

cat > "$dir/etc/cupsd.conf" << EOF
Listen $sock
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF
cat > "$dir/etc/cups-files.conf" << EOF
FileDevice Yes
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
SystemGroup $group
EOF
# A scheduler run by root hands jobs to an unprivileged user; its own user otherwise.
if [ "$(id -u)" -ne 0 ]; then
  echo "User $user" >> "$dir/etc/cups-files.conf"
  echo "Group $group" >> "$dir/etc/cups-files.conf"
fi

cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" > "$dir/log/cupsd.out" 2>&1 &
pid=$!
listener=""
stop() {
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  [ -n "$listener" ] && kill "$listener" 2> /dev/null
  [ -n "$sockdir" ] && rm -rf "$sockdir"
}
trap stop EXIT

up=0
for i in $(seq 1 100); do
  if lpstat -h "$sock" -r 2> /dev/null | grep -q "is running"; then up=1; break; fi
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.1
done
if [ $up -ne 1 ]; then
  echo "skipped: the private cupsd did not start"
  cat "$dir/log/cupsd.out" "$dir/log/error_log" 2> /dev/null
  exit 77
fi

# The printer at the end of the queue: one connection on a free loopback port, kept as a file.
cat > "$dir/listen.py" << 'EOF'
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[2] + ".new", sys.argv[2])
c, _ = s.accept()
with open(sys.argv[1] + ".part", "wb") as out:
    while True:
        b = c.recv(65536)
        if not b:
            break
        out.write(b)
c.close()
os.rename(sys.argv[1] + ".part", sys.argv[1])
EOF
/usr/bin/python3 "$dir/listen.py" "$dir/out/queue.prn" "$dir/port" &
listener=$!
for i in $(seq 1 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(cat "$dir/port" 2> /dev/null)
[ -n "$port" ] || { echo "the listener did not start"; exit 1; }
lpadmin -h "$sock" -p vmqueue -E -v "socket://127.0.0.1:$port" || { cat "$dir/log/error_log"; exit 1; }
printf 'p\n %s\n' "$line" > "$dir/p.pro"
"$exe" --home="$home" --batch="$dir/p.pro" --printer="pipe:lp -h $sock -d vmqueue -o raw" "$image" || {
  echo "the print failed"; exit 1; }

# The job is done once the queue has nothing left and the file is there.
for i in $(seq 1 300); do
  if [ -s "$dir/out/queue.prn" ] && [ -z "$(lpstat -h "$sock" -o vmqueue 2> /dev/null)" ]; then
    exit 0
  fi
  sleep 0.1
done
echo "the queue did not write its file"
lpstat -h "$sock" -t
cat "$dir/log/error_log" 2> /dev/null
exit 1
