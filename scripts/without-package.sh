#!/usr/bin/env bash
# Runs a command as on a machine whose set-up lacks some Debian packages, to see
# what the build and the legs say then, without touching the machine: in a
# private mount namespace (root), each folder that holds the packages' files is
# covered by an overlay in which those files and the folders of their own are
# gone. The package database still lists them, so scripts/setup.sh finds
# nothing to do.
#   bash scripts/without-package.sh chromium-driver -- bash .ci/run
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private bash "$0" --inside "$@"
fi
shift
packages=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  packages+=("$1")
  shift
done
if [ "${1:-}" != -- ] || [ $# -lt 2 ] || [ ${#packages[@]} -eq 0 ]; then
  echo "usage: without-package.sh PACKAGE... -- COMMAND..." >&2
  exit 2
fi
shift

work=$(mktemp -d)
mount -t tmpfs none "$work"
files="$work/files"
dpkg -L "${packages[@]}" | sort -u >"$files"

# Whether every entry below a folder belongs to the packages (byte code that
# Python left beside them aside).
own_folder() {
  [ -z "$(find "$1" -mindepth 1 -maxdepth 1 -not -name __pycache__ | sort | comm -23 - "$files")" ] &&
    [ -z "$(find "$1" -mindepth 1 -name __pycache__ -prune -o -print | sort | comm -23 - "$files")" ]
}
# What to take away: the topmost folders of the packages' own, and their other files.
gone=()
folders=()
under() {
  local dir
  for dir in "${@:2}"; do
    [[ $1 == "$dir"/* ]] && return 0
  done
  return 1
}
while read -r path; do
  { [ -e "$path" ] || [ -L "$path" ]; } || continue
  under "$path" "${folders[@]}" && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    own_folder "$path" && gone+=("$path") && folders+=("$path")
  else
    gone+=("$path")
  fi
done <"$files"
# One overlay over each outermost folder that loses entries; a character
# device 0:0 in the upper layer takes an entry away.
tops=()
for dir in $(printf '%s\n' "${gone[@]}" | xargs -r -n1 dirname | sort -u); do
  under "$dir" "${tops[@]}" || tops+=("$dir")
done
n=0
for top in "${tops[@]}"; do
  n=$((n + 1))
  mkdir "$work/upper$n" "$work/work$n"
  for path in "${gone[@]}"; do
    if [[ $path == "$top"/* ]]; then
      mkdir -p "$work/upper$n/$(dirname "${path#"$top"/}")"
      mknod "$work/upper$n/${path#"$top"/}" c 0 0
      echo "without-package: $path is gone"
    fi
  done
  mount -t overlay overlay -o "lowerdir=$top,upperdir=$work/upper$n,workdir=$work/work$n" "$top"
done
exec "$@"
