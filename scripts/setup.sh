#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs (run as root on a fresh machine).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build pkg-config git ca-certificates \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libboost-filesystem-dev libboost-serialization-dev libboost-regex-dev libboost-locale-dev \
  libboost-thread-dev libboost-system-dev \
  libjsoncpp-dev libminizip-dev zlib1g-dev libcurl4-openssl-dev libssl-dev \
  clang libclang-rt-14-dev llvm libspdlog-dev \
  libpulse-dev pulseaudio libudev-dev >/dev/null
