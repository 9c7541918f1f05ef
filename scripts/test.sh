#!/usr/bin/env bash
# Installs what the project needs, builds it and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# Integration tests start their own peers (mock Kafka cluster, SMTP sink, HTTP
# peers) on loopback; nothing else needs to be running.
cd build
ctest --output-on-failure -j2 --timeout 300
