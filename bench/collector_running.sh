#!/usr/bin/env bash
# The running program's flow collector beside nfcapd: records per CPU-second
# of the collector thread of a real q7-ombrix window (under Xvfb, router run
# with flow export on, started by --tab router) against nfcapd's, both fed
# the same recorded softflowd exports, in alternated rounds.
#
#   collector_running.sh [CAPTURE.pcap]     (root; needs Xvfb, softflowd,
#                                            nfcapd, tcpdump, python3)
#
# Everything runs in a private network namespace on its loopback (the script
# enters one itself), so the program's start-up datagram, its router poll and
# the exports reach no other address. Steps:
#   1. softflowd -r reads the capture (default: build/release/bench/
#      traffic_mix.pcap, recorded by record_traffic.sh when missing) once per
#      format (v5, v9, IPFIX) and exports it over loopback; tcpdump keeps the
#      datagrams it sent as they were sent.
#   2. The program starts with a temporary HOME and XDG_DATA_HOME whose
#      traffic.conf turns flow export on (port 2055, exporter 127.0.0.1).
#      Its collector thread is the one whose processor time grows while a
#      warm-up replay arrives (beyond what it does while nothing arrives).
#   3. ROUNDS rounds; in each, for each format, a paced sender replays REPLAY_SECONDS of the
#      export at RATE datagrams per second, first to the program and then to a
#      fresh nfcapd (or the other way round, alternating each round). The
#      collector thread and nfcapd are pinned to the same core (CORE). CPU is
#      read from /proc/PID/task/TID/schedstat (nanoseconds) once the socket
#      queue is empty and the processor time stands still. Records: nfcapd's
#      "Flows:" count of the same replay; kernel drops of each socket
#      (/proc/net/udp) are printed, and a ratio only holds when both are 0.
#   4. Prints each round with the load (1-minute average) at its start and,
#      per format, the medians and the median of the per-round ratios (ours ÷
#      nfcapd records per CPU-second) over the rounds in which neither socket
#      dropped a datagram, saying how many were left out, and the load
#      average before and after. Take the figures on a quiet machine.
#
# Environment: PERF_OUT (a file: the collector thread's perf profile over the
# rounds, which then cost more; take figures without it), OMBRIX_BINARY (default build/release/src/q7-ombrix), ROUNDS
# (5), RATE (35000), REPLAY_SECONDS (4), CORE (the last processor), FORMATS (the
# NetFlow versions measured: "5 9 10").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "collector_running: needs root (network namespace)" >&2; exit 2; }
for prog in /usr/bin/Xvfb /usr/sbin/softflowd /usr/bin/nfcapd /usr/bin/tcpdump /usr/bin/python3 /usr/bin/unshare /usr/bin/taskset /usr/sbin/ip /usr/bin/ss; do
  [ -x "$prog" ] || { echo "collector_running: $prog missing" >&2; exit 2; }
done
if [ -z "${OMBRIX_IN_NETNS:-}" ]; then
  exec /usr/bin/env OMBRIX_IN_NETNS=1 /usr/bin/unshare -n /usr/bin/bash "$0" "$@"
fi
/usr/sbin/ip link set lo up

capture=${1:-$root/build/release/bench/traffic_mix.pcap}
binary=${OMBRIX_BINARY:-$root/build/release/src/q7-ombrix}
ROUNDS=${ROUNDS:-5}
RATE=${RATE:-35000}
SECONDS_PER_ROUND=${REPLAY_SECONDS:-4}
CORE=${CORE:-$(($(nproc) - 1))}
FORMATS=${FORMATS:-5 9 10}
OUR_PORT=2055
NF_PORT=9995
[ -x "$binary" ] || { echo "collector_running: $binary missing (scripts/build release q7-ombrix)" >&2; exit 2; }
if [ ! -f "$capture" ]; then /usr/bin/bash "$root/bench/record_traffic.sh" "$capture"; fi

work=$(mktemp -d /tmp/ombrix-collector-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(cat /proc/loadavg)"

# [SECTION] The exports, recorded once per format
# A sink on the port keeps softflowd's sends from failing on a closed port.
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
while True: s.recv(65535)' "$OUR_PORT" &
sink=$!
pids+=("$sink")
# softflowd keeps only 16 bytes of a file name: a short copy.
short=/tmp/sr$$
cp "$capture" "$short"
declare -A grams
for v in 5 9 10; do
  /usr/bin/tcpdump -i lo -B 262144 -U -w "$work/ex$v.pcap" "udp dst port $OUR_PORT" 2>"$work/td$v.log" &
  td=$!
  until grep -qs "listening on" "$work/td$v.log"; do sleep 0.05; done
  /usr/sbin/softflowd -d -r "$short" -n "127.0.0.1:$OUR_PORT" -v "$v" -m 1000000 -p "$short.p" \
    >"$work/sf$v.log" 2>&1
  # softflowd's last "N packets (F failures)": what it sent. tcpdump writes
  # the datagrams as its capture buffer hands them over, which on a busy
  # machine lags: stop it once the recording holds them all. While tcpdump
  # still writes, the file's last record may be cut short, which tcpdump -r
  # reports as an error after printing the whole ones: only those count here.
  read -r made _ failed _ < <(grep -o '[0-9]* packets ([0-9]* failures)' "$work/sf$v.log" | tail -1 | tr -d '()') || true
  sent=$((${made:-0} - ${failed:-0}))
  kept=0
  for ((try = 0; try < 300; try++)); do
    kept=$({ /usr/bin/tcpdump -r "$work/ex$v.pcap" 2>/dev/null || true; } | wc -l)
    ((kept < sent)) || break
    sleep 0.1
  done
  kill -INT "$td"
  wait "$td" || true
  # tcpdump has ended and written out everything: now the recording must
  # read to its end.
  if ! /usr/bin/tcpdump -r "$work/ex$v.pcap" >"$work/ex$v.txt" 2>"$work/ex$v.err"; then
    echo "collector_running: the recording of format $v does not read to its end:" \
      "$(grep -v '^reading from file' "$work/ex$v.err" | tail -1)" >&2
    exit 1
  fi
  grams[$v]=$(wc -l <"$work/ex$v.txt")
  echo "format $v: ${grams[$v]} datagrams recorded of $sent sent (${made:-?} packets, ${failed:-?} failures)"
  if ((sent == 0 || grams[$v] < sent)); then
    echo "collector_running: the recording of format $v holds ${grams[$v]} of $sent datagrams" >&2
    exit 1
  fi
done
rm -f "$short" "$short.p" "$short.c"
kill "$sink"
wait "$sink" 2>/dev/null || true

# Sends COUNT datagrams of a recorded export (cycled) to 127.0.0.1:PORT at
# RATE per second, paced in steps of a millisecond, as they were recorded.
replay() { # pcap, port, count
  /usr/bin/python3 -c '
import socket, struct, sys, time
data = open(sys.argv[1], "rb").read()
grams, at = [], 24
while at + 16 <= len(data):
    size = struct.unpack_from("<I", data, at + 8)[0]
    frame = data[at + 16:at + 16 + size]
    at += 16 + size
    ip = 14 + (frame[14] & 15) * 4
    grams.append(frame[ip + 8:])
port, count, rate = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 24)
to, sent, t0 = ("127.0.0.1", port), 0, time.monotonic()
while sent < count:
    due = min(count, int((time.monotonic() - t0) * rate))
    while sent < due:
        s.sendto(grams[sent % len(grams)], to)
        sent += 1
    time.sleep(0.0005)' "$1" "$2" "$3" "$RATE"
}

# [SECTION] The program
home=$work/home
data=$home/.local/share
mkdir -p "$data/Q7 Ombrix"
printf '%s\n' "mirror_iface=lo" "local_net=10.98.0.0/24" "flow_port=$OUR_PORT" "sflow_port=6343" \
  "exporters=127.0.0.1" "router_host=127.0.0.1" "snmp_port=161" "router_flows=1" \
  >"$data/Q7 Ombrix/traffic.conf"
mkfifo "$work/display"
/usr/bin/Xvfb -displayfd 3 -screen 0 1100x750x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=("$!")
read -r display <"$work/display"
/usr/bin/env -i "DISPLAY=:$display" "HOME=$home" "XDG_DATA_HOME=$data" "XDG_CONFIG_HOME=$home/.config" \
  LIBGL_ALWAYS_SOFTWARE=1 PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  "$binary" --size 1000x650 --lang en --tab router >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")

# Nanoseconds on a processor of one thread, or of every thread of a process.
thread_ns() { read -r ns _ <"/proc/$app/task/$1/schedstat"; echo "$ns"; }
process_ns() {
  local sum=0 t ns
  for t in /proc/"$1"/task/*; do read -r ns _ <"$t/schedstat"; sum=$((sum + ns)); done
  echo "$sum"
}
# Bytes waiting and drops of this namespace's UDP socket on a port (IPv4 or
# dual-stack).
socket_line() {
  /usr/bin/python3 -c '
import sys
want = ":%04X" % int(sys.argv[1])
lines = open("/proc/net/udp").readlines()[1:] + open("/proc/net/udp6").readlines()[1:]
for line in lines:
    f = line.split()
    if f[1].endswith(want):
        print(int(f[4].split(":")[1], 16), f[-1]); break
else:
    print("none none")' "$1"
}
until [ "$(socket_line $OUR_PORT)" != "none none" ]; do
  kill -0 "$app" 2>/dev/null || { cat "$work/app.log" >&2; exit 1; }
  sleep 0.1
done
# Until the socket is empty and the counted CPU stands still.
settle() { # port, command printing CPU ns
  local port=$1 before=-1 now
  until [ "$(socket_line "$port" | cut -d' ' -f1)" = 0 ]; do sleep 0.05; done
  now=$($2)
  while [ "$now" != "$before" ]; do before=$now; sleep 0.3; now=$($2); done
  echo "$now"
}

# The collector thread: the most growth during a warm-up beyond idle growth.
declare -A idle0 idle1 busy1
tasks() { ls "/proc/$app/task"; }
for t in $(tasks); do idle0[$t]=$(thread_ns "$t"); done
sleep 1
for t in $(tasks); do idle1[$t]=$(thread_ns "$t"); done
replay "$work/ex10.pcap" $OUR_PORT "$RATE"
sleep 1
for t in $(tasks); do busy1[$t]=$(thread_ns "$t"); done
collector="" best=0
for t in "${!idle0[@]}"; do
  [ -n "${busy1[$t]:-}" ] || continue
  grow=$(((busy1[$t] - idle1[$t]) - (idle1[$t] - idle0[$t])))
  if [ "$grow" -gt "$best" ]; then best=$grow collector=$t; fi
done
[ -n "$collector" ] || { echo "collector_running: no collector thread found" >&2; exit 1; }
/usr/bin/taskset -p -c "$CORE" "$collector" >/dev/null
echo "program $app, collector thread $collector pinned to processor $CORE, display :$display"
# The receive buffer the kernel gave a socket (rb in ss's skmem: twice what
# was granted, the other half its bookkeeping).
receive_buffer() { /usr/bin/ss -Huamn "sport = :$1" | grep -o 'rb[0-9]*' | head -1 || true; }
echo "our socket: $(receive_buffer $OUR_PORT)"

# [SECTION] Rounds
ours_round() { # format -> "cpu_ns drops"
  local v=$1 c0 c1 d0 d1
  d0=$(socket_line $OUR_PORT | cut -d' ' -f2)
  c0=$(settle $OUR_PORT "thread_ns $collector")
  replay "$work/ex$v.pcap" $OUR_PORT "$((RATE * SECONDS_PER_ROUND))"
  c1=$(settle $OUR_PORT "thread_ns $collector")
  d1=$(socket_line $OUR_PORT | cut -d' ' -f2)
  echo "$((c1 - c0)) $((d1 - d0))"
}
nf_round() { # format -> "cpu_ns drops flows receive_buffer"
  local v=$1 dir=$work/nfcapd c1 d1 nf
  rm -rf "$dir"
  mkdir -p "$dir"
  /usr/bin/taskset -c "$CORE" /usr/bin/nfcapd -w "$dir" -p "$NF_PORT" -t 3600 -B 4000000 >"$dir.log" 2>&1 &
  nf=$!
  until [ "$(socket_line $NF_PORT)" != "none none" ]; do sleep 0.05; done
  sleep 0.2
  local c0
  c0=$(process_ns "$nf")
  replay "$work/ex$v.pcap" $NF_PORT "$((RATE * SECONDS_PER_ROUND))"
  c1=$(settle $NF_PORT "process_ns $nf")
  local rb
  rb=$(receive_buffer $NF_PORT)
  d1=$(socket_line $NF_PORT | cut -d' ' -f2)
  kill -TERM "$nf"
  wait "$nf" || true
  local flows
  flows=$(grep -o 'Flows: [0-9]*' "$dir.log" | tail -1 | cut -d' ' -f2)
  echo "$((c1 - c0)) $d1 ${flows:-0} ${rb:-rb?}"
}
declare -A ratios ours_rate nf_rate left_out
# PERF_OUT: the collector thread's profile over the rounds (perf, cpu-clock).
if [ -n "${PERF_OUT:-}" ]; then
  /usr/bin/perf record -q -g -e cpu-clock -t "$collector" -o "$PERF_OUT" 2>/dev/null &
  perf_pid=$!
  pids+=("$perf_pid")
fi
for ((r = 1; r <= ROUNDS; r++)); do
  for v in $FORMATS; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    if ((r % 2)); then
      read -r our_ns our_drops < <(ours_round "$v")
      read -r nf_ns nf_drops flows nf_rb < <(nf_round "$v")
    else
      read -r nf_ns nf_drops flows nf_rb < <(nf_round "$v")
      read -r our_ns our_drops < <(ours_round "$v")
    fi
    line=$(/usr/bin/python3 -c '
import sys
f, o, n = (float(x) for x in sys.argv[1:4])
if not (f and o and n): print("0 0 0")
else: print("%.0f %.0f %.3f" % (f / (o / 1e9), f / (n / 1e9), n / o))' \
      "$flows" "$our_ns" "$nf_ns")
    read -r ours nfc ratio <<<"$line"
    echo "round $r format $v: load $load, records $flows, CPU ns ours $our_ns nfcapd $nf_ns," \
      "ours $ours/CPU-s (drops $our_drops), nfcapd $nfc/CPU-s (drops $nf_drops, $nf_rb), ratio $ratio"
    # nfcapd's records stand for ours only when neither socket dropped one.
    if [ "$our_drops" != 0 ] || [ "$nf_drops" != 0 ]; then
      left_out[$v]=$((${left_out[$v]:-0} + 1))
      continue
    fi
    ratios[$v]+="$ratio "
    ours_rate[$v]+="$ours "
    nf_rate[$v]+="$nfc "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for v in $FORMATS; do
  skipped=${left_out[$v]:-0}
  if ((skipped == ROUNDS)); then
    echo "format $v: no medians, every round ($ROUNDS) had drops"
    continue
  fi
  echo "format $v medians over $((ROUNDS - skipped)) rounds ($skipped left out for drops):" \
    "ours $(median "${ours_rate[$v]}")/CPU-s, nfcapd $(median "${nf_rate[$v]}")/CPU-s," \
    "ratio $(median "${ratios[$v]}")"
done
echo "load after: $(cat /proc/loadavg)"
if [ -n "${PERF_OUT:-}" ]; then
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi
