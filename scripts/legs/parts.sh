# Sourced by the legs: the optional parts of a run, as in the CMake build.
# Each part is AUTO, ON or OFF, from the environment variable TESSARIN_<PART>
# (TESSARIN_CLANG, TESSARIN_WINDOWS, ...); AUTO is the default, and
# TESSARIN_REQUIRE, a list of parts (comma or space separated) or "all", turns
# it into ON. AUTO runs a part when its tools are there and otherwise says
# "skipped: ..."; ON fails the leg, naming what is missing; OFF leaves it out.
# .ci/run sets TESSARIN_REQUIRE=all.
#
# The parts of the legs: clang, naming, windows, asan, tsan, valgrind, fuzz,
# coverage, and tests (every registered test runs: none may skip).

# part_mode <part>: prints AUTO, ON or OFF.
part_mode() {
  local name=$1 var mode required
  var=TESSARIN_$(printf '%s' "$name" | tr 'a-z-' 'A-Z_')
  mode=$(printf '%s' "${!var:-AUTO}" | tr 'a-z' 'A-Z')
  case $mode in
    ON | OFF) ;;
    AUTO)
      required=",$(printf '%s' "${TESSARIN_REQUIRE:-}" | tr 'A-Z \t' 'a-z,,'),"
      if [[ $required == *,all,* || $required == *,"$name",* ]]; then
        mode=ON
      fi
      ;;
    *)
      echo "$var is '${!var}': AUTO, ON or OFF" >&2
      exit 2
      ;;
  esac
  echo "$mode"
}

# part_wanted <part>: true unless the part is OFF (which it then says).
part_wanted() {
  if [ "$(part_mode "$1")" = OFF ]; then
    echo "skipped: $1 (TESSARIN_$(printf '%s' "$1" | tr 'a-z-' 'A-Z_')=OFF)"
    return 1
  fi
}

# part_missing <part> <what>: <what> the part needs is not there. Under ON the
# leg fails here, naming it; otherwise it prints "skipped: ..." and returns.
part_missing() {
  if [ "$(part_mode "$1")" = ON ]; then
    echo "FAILED: part $1 is ON (TESSARIN_REQUIRE=${TESSARIN_REQUIRE:-}), but it needs $2" >&2
    exit 1
  fi
  echo "skipped: $1 needs $2"
}

# part_ctest <ctest arguments>: ctest, with as many tests at once as suit the
# machine; when the part "tests" is ON, a test that was skipped or is disabled
# (which ctest counts as passed) then fails the leg, by name.
part_ctest() {
  local junit rc=0 skipped
  junit=$(mktemp)
  ctest -j "$(part_ctest_jobs)" --output-junit "$junit" "$@" || rc=$?
  skipped=$(sed -n 's/.*<testcase name="\([^"]*\)".*status="\(notrun\|disabled\)".*/\1 (\2)/p' "$junit" | sed 's/(notrun)$/(skipped)/')
  rm -f "$junit"
  if [ "$rc" -ne 0 ]; then
    return "$rc"
  fi
  if [ -n "$skipped" ]; then
    if [ "$(part_mode tests)" = ON ]; then
      echo "FAILED: part tests is ON (TESSARIN_REQUIRE=${TESSARIN_REQUIRE:-}), but these tests did not run:" >&2
      printf '%s\n' "$skipped" | sed 's/^/  /' >&2
      return 1
    fi
    echo "skipped tests (ctest lists why above):"
    printf '%s\n' "$skipped" | sed 's/^/  /'
  fi
}

# Tests at once: TESSARIN_CTEST_JOBS, else one per core this process may use
# and at least 16: most tests spend their time waiting on the simulated camera
# (on 2 cores the Linux suite took 72 s at 8 and 51 s at 16, as at 24; the
# ThreadSanitizer suite 114 s and 80 s).
part_ctest_jobs() {
  local cores
  cores=$(nproc)
  echo "${TESSARIN_CTEST_JOBS:-$((cores < 16 ? 16 : cores))}"
}

# compiler_runs <compiler> <flags...>: whether the compiler builds a program
# with these flags and the program runs (a sanitizer's runtime is there).
compiler_runs() {
  local cxx=$1 dir rc=0
  shift
  dir=$(mktemp -d)
  printf 'int main() { return 0; }\n' >"$dir/probe.cpp"
  if ! "$cxx" "$@" "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1; then
    rc=1
  elif ! "$dir/probe" >/dev/null 2>&1; then
    rc=1
  fi
  rm -rf "$dir"
  return $rc
}
