#!/usr/bin/env bash
# Records a mixed capture for the traffic benchmark, live: two network
# namespaces joined by a veth pair, real peers in the "server" namespace
# (dnsmasq, an HTTP server, a TLS server, an iperf3 server) and real clients in
# the "client" namespace (dig, curl, iperf3, nping), while tcpdump records the
# client's end of the pair. Nothing leaves the two namespaces: the client's
# default route leads to the server namespace, which does not forward.
#
#   client 10.98.0.2 fd98::2  <-- veth -->  server 10.98.0.1 fd98::1
#
# Traffic: DNS queries (A and AAAA) of many names and their answers, HTTP
# downloads, TLS sessions each to another server name (ClientHellos with SNI),
# UDP streams, and a sweep of UDP, TCP SYN and ICMP probes to many addresses
# and ports of 198.18.0.0/15 (the benchmarking range), so most frames carry a
# flow key not seen before. The sweep runs while the other peers talk, so the
# kinds interleave.
#
# Usage: record_traffic.sh OUT.pcap   (root; writes OUT.pcap atomically and
# prints a summary line). Exit status 0 on success.
set -euo pipefail

out=${1:?usage: record_traffic.sh OUT.pcap}
[ "$(id -u)" -eq 0 ] || { echo "record_traffic: needs root (network namespaces)" >&2; exit 2; }
for prog in /usr/sbin/ip /usr/bin/tcpdump /usr/sbin/dnsmasq /usr/bin/dig /usr/bin/curl /usr/bin/openssl \
            /usr/bin/python3 /usr/bin/iperf3 /usr/bin/nping; do
  [ -x "$prog" ] || { echo "record_traffic: $prog missing (scripts/setup installs it)" >&2; exit 2; }
done

NAMES=${OMBRIX_RECORD_NAMES:-1500} # DNS names, each asked for A and AAAA
SITES=${OMBRIX_RECORD_SITES:-200}  # TLS server names, one session each
PAGES=${OMBRIX_RECORD_PAGES:-200}  # HTTP downloads

tag=$$
cns=obr${tag}c
sns=obr${tag}s
cif=obrc${tag}
sif=obrs${tag}
work=$(mktemp -d /tmp/ombrix-record.XXXXXX)
pids=()

cleanup() {
  # Stop what this script started, by process id, then remove the namespaces.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  /usr/sbin/ip netns del "$cns" 2>/dev/null || true
  /usr/sbin/ip netns del "$sns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a command in the client or server namespace. `ip netns exec` execs the
# command, so a daemon started with "$NS_EXEC ... &" has the pid in $! (a shell
# function put in the background would be a subshell of its own instead).
inc() { /usr/sbin/ip netns exec "$cns" "$@"; }
ins() { /usr/sbin/ip netns exec "$sns" "$@"; }
CLIENT=(/usr/sbin/ip netns exec "$cns")
SERVER=(/usr/sbin/ip netns exec "$sns")

# Waits (polling, up to 30 s) until a command succeeds.
wait_for() {
  local i
  for i in $(seq 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "record_traffic: gave up waiting for: $*" >&2
  return 1
}

# ---- namespaces and the veth pair ------------------------------------------
/usr/sbin/ip netns add "$cns"
/usr/sbin/ip netns add "$sns"
/usr/sbin/ip link add "$cif" type veth peer name "$sif"
/usr/sbin/ip link set "$cif" netns "$cns"
/usr/sbin/ip link set "$sif" netns "$sns"
inc /usr/sbin/ip link set lo up
ins /usr/sbin/ip link set lo up
inc /usr/sbin/ip addr add 10.98.0.2/24 dev "$cif"
ins /usr/sbin/ip addr add 10.98.0.1/24 dev "$sif"
inc /usr/sbin/ip addr add fd98::2/64 dev "$cif" nodad
ins /usr/sbin/ip addr add fd98::1/64 dev "$sif" nodad
inc /usr/sbin/ip link set "$cif" up
ins /usr/sbin/ip link set "$sif" up
inc /usr/sbin/ip route add default via 10.98.0.1
inc /usr/sbin/ip -6 route add default via fd98::1
ins /usr/sbin/sysctl -qw net.ipv4.ip_forward=0
ins /usr/sbin/sysctl -qw net.ipv4.icmp_ratelimit=0

# ---- peers in the server namespace -----------------------------------------
hosts=$work/hosts
for i in $(seq "$NAMES"); do
  printf '198.18.%d.%d host%d.bench.test\n' $((i / 250)) $((i % 250 + 1)) "$i"
  printf '2001:db8:5::%x host%d.bench.test\n' "$i" "$i"
done >"$hosts"
chmod 0644 "$hosts"
"${SERVER[@]}" /usr/sbin/dnsmasq --keep-in-foreground --no-resolv --no-hosts --addn-hosts="$hosts" \
  --listen-address=10.98.0.1 --listen-address=fd98::1 --bind-interfaces --cache-size=0 \
  --pid-file="$work/dnsmasq.pid" --user=root --log-facility=/dev/null >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$work/www"
head -c 20000 /dev/zero | tr '\0' 'x' >"$work/www/page"
(cd "$work/www" && exec /usr/sbin/ip netns exec "$sns" /usr/bin/python3 -m http.server 8080 --bind :: \
  >/dev/null 2>&1) &
pids+=($!)

/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=bench.test -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
"${SERVER[@]}" /usr/bin/openssl s_server -accept 8443 -cert "$work/cert.pem" -key "$work/key.pem" -www -quiet \
  </dev/null >/dev/null 2>&1 &
pids+=($!)

"${SERVER[@]}" /usr/bin/iperf3 -s -B 10.98.0.1 -p 5201 >/dev/null 2>&1 &
pids+=($!)

wait_for inc /usr/bin/dig @10.98.0.1 +tries=1 +time=1 +short host1.bench.test A
wait_for inc /usr/bin/curl -s -o /dev/null http://10.98.0.1:8080/page
wait_for inc /usr/bin/curl -sk -o /dev/null --resolve probe.bench.test:8443:10.98.0.1 https://probe.bench.test:8443/
wait_for inc /usr/bin/bash -c "exec 3<>/dev/tcp/10.98.0.1/5201"

# ---- the recording ---------------------------------------------------------
"${CLIENT[@]}" /usr/bin/tcpdump -i "$cif" -n -s 262144 -B 65536 -U -Z root -w "$work/mix.pcap" 2>"$work/tcpdump.err" &
tcpdump_pid=$!
pids+=($tcpdump_pid)
wait_for grep -q "listening on" "$work/tcpdump.err"

# The sweep, beside everything else: UDP to 20 addresses x 2000 ports, SYNs
# to 200 addresses x 20 ports, echo requests to 2000 addresses.
(
  inc /usr/bin/nping --udp -p 1024-3023 --rate 8000 -c 1 -H -N --quiet 198.18.100.1-20
  inc /usr/bin/nping --tcp --flags syn -p 20-39 --rate 8000 -c 1 -H -N --quiet 198.18.101.1-200
  inc /usr/bin/nping --icmp --rate 8000 -c 1 -H -N --quiet 198.18.102-109.1-250
) >/dev/null 2>&1 &
sweep=$!
pids+=($sweep)

queries=$work/queries
for i in $(seq "$NAMES"); do
  echo "host$i.bench.test A"
  echo "host$i.bench.test AAAA"
done >"$queries"
"${CLIENT[@]}" /usr/bin/dig @10.98.0.1 +tries=1 +time=2 +short -f "$queries" >/dev/null 2>&1 &
dig4=$!
head -n 400 "$queries" >"$work/queries6"
"${CLIENT[@]}" /usr/bin/dig @fd98::1 +tries=1 +time=2 +short -f "$work/queries6" >/dev/null 2>&1 &
dig6=$!

tls=$work/tls.conf
for i in $(seq "$SITES"); do
  echo "url = \"https://site$i.bench.test:8443/\""
  echo "resolve = \"site$i.bench.test:8443:10.98.0.1\""
  echo "output = \"/dev/null\""
done >"$tls"
"${CLIENT[@]}" /usr/bin/curl -sk --no-keepalive -K "$tls" >/dev/null 2>&1 &
curl_tls=$!

http=$work/http.conf
for i in $(seq "$PAGES"); do
  if ((i % 4 == 0)); then echo 'url = "http://[fd98::1]:8080/page"'; else echo 'url = "http://10.98.0.1:8080/page"'; fi
  echo 'output = "/dev/null"'
done >"$http"
"${CLIENT[@]}" /usr/bin/curl -s -H "Connection: close" -K "$http" >/dev/null 2>&1 &
curl_http=$!

inc /usr/bin/iperf3 -c 10.98.0.1 -p 5201 -u -b 4M -l 400 -t 2 -P 4 >/dev/null 2>&1 || true
for p in $dig4 $dig6 $curl_tls $curl_http $sweep; do wait "$p" || true; done

# Let the last answers in, then stop tcpdump (SIGTERM: a background job
# ignores SIGINT) so it writes its buffer out.
inc /usr/bin/ping -c 1 -W 1 10.98.0.1 >/dev/null 2>&1 || true
kill -TERM "$tcpdump_pid"
wait "$tcpdump_pid" || true
dropped=$(sed -n 's/^\([0-9]*\) packets dropped by kernel.*/\1/p' "$work/tcpdump.err")
captured=$(sed -n 's/^\([0-9]*\) packets captured.*/\1/p' "$work/tcpdump.err")
mv "$work/mix.pcap" "$out.tmp"
mv "$out.tmp" "$out"
echo "record_traffic: ${captured:-?} frames captured, ${dropped:-?} dropped by the kernel, $(stat -c %s "$out") bytes"
