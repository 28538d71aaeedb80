#!/usr/bin/env bash
# The release archives, each from its one command: the Linux tarball, and the
# Windows zip when the MinGW-w64 cross compiler is there. The archives' contents
# are tested from the unpacked archive by the Linux and Windows suites (tests/release).
# Beside the zip: the NuGet package, the debug archive and SHA256SUMS. The
# package presets build with the tested flags (RelWithDebInfo, as the linux and
# windows presets), so that after those legs ccache serves every compile.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/legs/parts.sh
cmake --workflow --preset linux-package
if ! part_wanted windows; then
  :
elif command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --workflow --preset windows-package
else
  part_missing windows "x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64-posix), for the Windows zip"
fi
ls -l build/*-package/packages/*.zip build/*-package/packages/*.tar.gz build/*-package/packages/*.nupkg build/*-package/packages/SHA256SUMS 2>/dev/null || true
