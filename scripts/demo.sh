#!/usr/bin/env bash
# Builds Strandix and runs it against the bundled mock Kafka cluster with live
# sample data, in the working folder ./demo. Ctrl-C stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

mkdir -p demo/strandix/views demo/kafka-root
cp -r views/. demo/strandix/views/

pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

# The mock cluster prints its bootstrap servers as its first line.
coproc MOCK { exec "$root/build/strandix-mock-kafka" --brokers 1 \
  --topic sensors:3 --topic orders:2 --topic strandix-logs:1 --sample-data; }
pids+=("$MOCK_PID")
read -r bootstrap <&"${MOCK[0]}"
# Keep draining the mock's output so it never blocks on a full pipe.
cat <&"${MOCK[0]}" >/dev/null &
pids+=("$!")

cat > demo/nolva.env <<ENV
# Written by scripts/demo.sh for the bundled mock Kafka cluster.
KAFKA_CONNECT_BOOTSTRAP_SERVERS=$bootstrap
KAFKA_ROOT=$root/demo/kafka-root
LOGSTREAMTOPIC=strandix-logs
ONPREM=1
NOLVADEBUG=0
ENV

# Strandix takes the first free port from 8000 to 8100 and writes host,port to strandix.txt.
rm -f demo/strandix.txt
(cd demo && exec "$root/build/strandix" 127.0.0.1 8000:8100) &
pids+=("$!")
for _ in $(seq 1 300); do
  [ -s demo/strandix.txt ] && break
  sleep 0.1
done
port=$(cut -d, -f2 demo/strandix.txt)

echo
echo "Mock Kafka cluster: $bootstrap (topics sensors, orders, strandix-logs)"
echo "Strandix is starting in ./demo - open http://127.0.0.1:$port/ in your browser."
echo "Press Ctrl-C to stop."
wait "${pids[-1]}"
