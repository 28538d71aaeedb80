#!/usr/bin/env bash
# Installs the Debian packages that building or testing needs and the machine lacks.
#   bash scripts/setup.sh build   what configuring and building the linux preset needs
#   bash scripts/setup.sh test    that, plus every test leg's tools (the default)
# As root it runs apt-get; otherwise it prints the one sudo line to run and stops.
# Packages already installed cost one dpkg-query.
set -euo pipefail

profile=${1:-test}

build=(
  cmake ninja-build g++ pkg-config file binutils ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libstb-dev libcli11-dev libedit-dev libboost-dev libmosquitto-dev
)
test=(
  "${build[@]}"
  clang clang-tidy libclang-rt-14-dev lld llvm gdb python3 python3-setuptools python3-pip valgrind gcovr zip unzip
  g++-mingw-w64-x86-64-posix wine wine64
  mono-mcs mono-runtime nunit-console libnunit-cil-dev nuget mono-xbuild
  chromium chromium-driver python3-selenium
  mosquitto mosquitto-clients
)

case $profile in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  *)
    echo "setup: unknown profile '$profile' (build or test)" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup: not a Debian system; install the equivalents of: ${wanted[*]}" >&2
  exit 0
fi

missing=()
while read -r pkg status; do
  [ "$status" = installed ] || missing+=("$pkg")
done < <(for p in "${wanted[@]}"; do
  s=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  echo "$p ${s:-absent}"
done)

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "setup: missing Debian packages. Run this once, then the command again:" >&2
  echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
