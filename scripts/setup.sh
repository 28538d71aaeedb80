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
  mosquitto mosquitto-clients dpkg-dev
  # the rig across hosts (tests/rignet): namespaces and bridges, partitions and
  # loss, delay and jitter (the kernel has no netem), a host's clock ahead
  iproute2 nftables vde-switch vde-wirefilter faketime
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

if [ ${#missing[@]} -gt 0 ]; then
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
fi

[ "$profile" = test ] || exit 0

# libmosquitto as static libraries, for the tools of the release archives
# (which need nothing beyond the platform's own libraries): Debian's own source
# package of the version libmosquitto-dev installs, fetched through a private
# deb-src list (the machine's apt sources are left as they are), its .dsc
# checked against the digest below, built for Linux and with MinGW-w64 for
# Windows, and cached.
mosquitto_version=2.0.11-1.2+deb12u2
mosquitto_dsc_sha256=77afb2d38230b37b085ff7b363a71669951044460e28731e958c0b94019e9263
cache=${TESSARIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessarin}/mosquitto-$mosquitto_version
if [ ! -f "$cache/mingw/lib/libmosquitto_static.a" ] || [ ! -f "$cache/linux/lib/libmosquitto_static.a" ]; then
  echo "setup: building libmosquitto $mosquitto_version for Linux and MinGW-w64 into $cache"
  rm -rf "$cache.tmp"
  mkdir -p "$cache.tmp/sources.d" "$cache.tmp/lists/partial" "$cache.tmp/src"
  cat >"$cache.tmp/sources.d/deb-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$cache.tmp/sources.d"
    -o "Dir::State::Lists=$cache.tmp/lists" -o APT::Sandbox::User=root)
  apt-get -qq "${apt_private[@]}" update
  (cd "$cache.tmp/src" && apt-get -qq "${apt_private[@]}" source --download-only "mosquitto=$mosquitto_version")
  dsc="$cache.tmp/src/mosquitto_$mosquitto_version.dsc"
  echo "$mosquitto_dsc_sha256  $dsc" | sha256sum -c --quiet -
  # dpkg-source checks the tarballs against the .dsc and applies Debian's patches.
  dpkg-source -q -x "$dsc" "$cache.tmp/src/tree" >"$cache.tmp/dpkg-source.log" 2>&1
  # The one change: winpthreads in place of a hard-coded pthreads-win32 folder.
  sed -i -e 's|set (PTHREAD_LIBRARIES C:\\\\pthreads\\\\Pre-built.2\\\\lib\\\\x[0-9]*\\\\pthreadVC2.lib)|set (PTHREAD_LIBRARIES pthread)|' \
    -e 's|set (PTHREAD_INCLUDE_DIR C:\\\\pthreads\\\\Pre-built.2\\\\include)|set (PTHREAD_INCLUDE_DIR "")|' \
    "$cache.tmp/src/tree/CMakeLists.txt"
  if grep -q 'pthreadVC2' "$cache.tmp/src/tree/CMakeLists.txt"; then
    echo "setup: libmosquitto's CMakeLists.txt no longer reads as expected; not built" >&2
    exit 1
  fi
  here=$(cd "$(dirname "$0")/.." && pwd)
  for target in linux mingw; do
    toolchain=()
    [ $target = mingw ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake")
    cmake -S "$cache.tmp/src/tree" -B "$cache.tmp/build-$target" -G Ninja "${toolchain[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache.tmp/$target" -DWITH_TLS=OFF -DWITH_BROKER=OFF \
      -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DWITH_CJSON=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_PIC=ON \
      -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF >"$cache.tmp/configure-$target.log"
    cmake --build "$cache.tmp/build-$target" -j"$(nproc)" >"$cache.tmp/build-$target.log"
    cmake --install "$cache.tmp/build-$target" >/dev/null
    cp "$cache.tmp/src/tree/epl-v20" "$cache.tmp/src/tree/edl-v10" "$cache.tmp/$target/"
  done
  rm -rf "$cache"
  mkdir -p "$cache"
  mv "$cache.tmp/linux" "$cache.tmp/mingw" "$cache/"
  rm -rf "$cache.tmp"
  echo "setup: libmosquitto for Linux and MinGW-w64 in $cache"
fi
