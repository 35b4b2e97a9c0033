#!/usr/bin/env bash
# Runs a command inside a private network and mount namespace that holds a test release
# server: names parvell.test, updates.parvell.test and wrong.test resolve to 127.0.0.1, a test
# CA is added to the system trust bundle (bind-mounted, so the machine is untouched), and
# update_server.py serves $UPDATE_NET_ROOT over HTTPS (443), HTTP (80) and HTTPS with an untrusted
# certificate (4443). Needs root (or user namespaces). Usage: run-in-netns.sh COMMAND [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${PARVELL_IN_NETNS:-}" != 1 ]; then
  exec unshare --mount --net env PARVELL_IN_NETNS=1 "$0" "$@"
fi

work="$(mktemp -d /tmp/parvell-netns-XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
# A non-loopback interface with an address, so that resolvers asking for configured
# addresses find names at all.
ip link add v0 type veth peer name v1
ip addr add 127.0.10.1/32 dev v0
ip link set v0 up
ip link set v1 up

cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout ca.key -out ca.pem -subj "/CN=Parvell Update Test CA" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=updates.parvell.test" 2>/dev/null
printf 'subjectAltName=DNS:parvell.test,DNS:*.parvell.test\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout rogue.key -out rogue.pem -subj "/CN=updates.parvell.test" \
  -addext "subjectAltName=DNS:updates.parvell.test" 2>/dev/null

cat /etc/ssl/certs/ca-certificates.crt ca.pem > bundle.crt
mount --bind bundle.crt /etc/ssl/certs/ca-certificates.crt
printf '127.0.0.1 localhost parvell.test updates.parvell.test wrong.test\n::1 localhost\n' > hosts
mount --bind hosts /etc/hosts

mkdir www
export UPDATE_NET_ROOT="$work/www"
python3 "$here/update_server.py" --root "$UPDATE_NET_ROOT" --cert server.pem --key server.key \
  --rogue-cert rogue.pem --rogue-key rogue.key &
server_pid=$!
for _ in $(seq 1 100); do
  if curl -s -o /dev/null https://updates.parvell.test/status/204 &&
     curl -s -o /dev/null http://updates.parvell.test/status/204; then
    break
  fi
  sleep 0.1
done

"$@"
