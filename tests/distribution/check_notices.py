"""Every library a shipped binary is built from is named in THIRD-PARTY-NOTICES.txt.

    check_notices.py BUILD_DIR NOTICES BINARY...

For each BINARY (a ninja output such as bin/Tessarin.dll) the link command of the build is rerun
into a scratch file with the linker's --trace, which lists every object and library the linker
read; the headers its objects were compiled from come from ninja's dependency records (header-only
libraries leave no trace at link time). Each file from outside the source and build trees is
traced to its Debian package, and each package to the notice that must cover it. A package not in
the table fails the test as well: add its notice, then its row.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Debian package (regular expression) -> the section heading it needs, or None for the system's
# own parts that a binary calls but does not contain (the C library, Windows' import libraries).
PACKAGES = [
    (r"libcli11-dev", "CLI11"),
    (r"nlohmann-json3?-dev", "nlohmann/json"),
    (r"libstb-dev", "stb"),
    (r"libedit(-dev|2)", "libedit"),
    (r"libncurses.*-dev|libtinfo.*", "ncurses"),
    (r"libbsd(-dev|0)", "libbsd"),
    (r"libmd(-dev|0)", "libmd"),
    (r"libboost.*", "Boost"),
    (r"libcpp-httplib.*", "cpp-httplib"),
    (r"(lib)?(stdc\+\+|gcc)-[0-9]+-dev|libstdc\+\+6|libgcc-s1|(g\+\+|gcc)-mingw-w64-x86-64-(posix|win32)(-runtime)?",
     "GCC runtime libraries"),
    (r"libc6(-dev)?|linux-libc-dev|libcrypt-dev", None),
    # Clang's own headers (intrinsics, stddef.h): part of the compiler, not a library.
    (r"libclang-common-[0-9]+-dev", None),
]
# Libraries scripts/setup.sh builds from a Debian source package into its cache, by path.
BUILT_FROM_SOURCE = [
    (r"/tessarin/mosquitto-[^/]+/(linux|mingw)/", "libmosquitto"),
]
# Within MinGW-w64's packages, which files are which part.
MINGW_PACKAGES = ("mingw-w64-x86-64-dev", "mingw-w64-common")
MINGW_FILES = [
    (r"/lib/lib(win)?pthread(\.dll)?\.a$", "winpthreads"),
    (r"/include/(pthread|sched|semaphore|pthread_[a-z_]+)\.h$", "winpthreads"),
    (r"/lib/(crt2|dllcrt2|crtbegin|crtend|binmode|txtmode)\.o$|/lib/lib(mingw32|mingwex|moldname|msvcrt)\.a$",
     "MinGW-w64 runtime"),
    (r"/lib/lib[a-z0-9_]+\.a$", None),  # import libraries of Windows' own DLLs
    (r"/include/", None),  # the Windows API's headers
]


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)
    return done.returncode, done.stdout


def link_inputs(build, binary, scratch):
    """The files the linker reads for `binary`, relinked into `scratch`."""
    rc, out = run(["ninja", "-t", "commands", "-s", binary], build)
    if rc != 0 or not out.strip():
        sys.exit("ninja knows no command for %s:\n%s" % (binary, out))
    command = out.strip().splitlines()[-1]
    command = re.sub(r"^: && ", "", command)
    command = re.sub(r" && :$", "", command)
    words = shlex.split(command)
    relinked = []
    i = 0
    while i < len(words):
        w = words[i]
        if w == "-o":
            relinked += ["-o", os.path.join(scratch, "out")]
            i += 2
            continue
        w = re.sub(r"^(-Wl,--out-implib,).*", r"\1" + os.path.join(scratch, "implib.a"), w)
        w = re.sub(r"^(-Wl,--pdb=).*", r"\1" + os.path.join(scratch, "out.pdb"), w)
        relinked.append(w)
        i += 1
    relinked.append("-Wl,--trace")
    rc, out = run(relinked, build)
    if rc != 0:
        sys.exit("relinking %s failed:\n%s\n%s" % (binary, " ".join(relinked), out))
    files = set()
    for line in out.splitlines():
        line = line.strip()
        m = re.match(r"^(?:-l\S+ \()?(/[^()]+?|[^/()][^()]*?)\)?$", line)
        if m and not line.startswith(("/usr/bin/ld", "ld:")):
            files.add(os.path.realpath(os.path.join(build, m.group(1))))
    return files


def objects_of(build, binary):
    """The objects that go into `binary`: its link inputs, through the archives and libraries of the build
    it links, not through what it merely needs built first (ninja's order-only inputs)."""
    objects, seen, todo = set(), set(), [binary]
    while todo:
        target = todo.pop()
        if target in seen:
            continue
        seen.add(target)
        rc, out = run(["ninja", "-t", "query", target], build)
        if rc != 0:
            sys.exit("ninja -t query %s failed:\n%s" % (target, out))
        section = None
        for line in out.splitlines():
            if line.startswith("  input:"):
                section = "input"
            elif line.startswith("  outputs:"):
                section = None
            elif section == "input" and line.startswith("    ") and not line.strip().startswith("||"):
                name = line.strip().lstrip("| ").strip()
                if name.endswith((".o", ".obj")):
                    objects.add(name)
                elif name.endswith(".a") and not name.endswith(".dll.a"):
                    todo.append(name)  # an archive of the build; a shared library is checked on its own
    return sorted(objects)


def header_inputs(build, binary):
    """The headers that the objects of `binary` (and of what it links from the build) were compiled with."""
    objects = objects_of(build, binary)
    files = set()
    for start in range(0, len(objects), 200):
        rc, out = run(["ninja", "-t", "deps"] + objects[start:start + 200], build)
        for line in out.splitlines():
            if line.startswith("    "):
                files.add(os.path.realpath(os.path.join(build, line.strip())))
    if not files:
        sys.exit("no dependency records for the objects of %s: build it first" % binary)
    return files


def packages_of(files):
    """file -> Debian package, for the files dpkg knows."""
    owner = {}
    files = sorted(files)
    for start in range(0, len(files), 300):
        done = subprocess.run(["dpkg", "-S"] + files[start:start + 300], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=240)
        for line in done.stdout.splitlines():
            m = re.match(r"^([^:, ]+)(?::[a-z0-9]+)?(?:, [^:]+)*: (/.*)$", line)
            if m:
                owner[m.group(2)] = m.group(1)
    return owner


def merged(path):
    """The names dpkg may know `path` by: /usr/lib and /lib are one folder on a merged /usr."""
    names = [path]
    for short in ("/lib/", "/lib64/", "/bin/", "/sbin/"):
        if path.startswith("/usr" + short):
            names.append(path[len("/usr"):])
    return names


def notice_of(path, package):
    if package in MINGW_PACKAGES:
        for pattern, notice in MINGW_FILES:
            if re.search(pattern, path):
                return True, notice
        return False, None
    for pattern, notice in PACKAGES:
        if re.fullmatch(pattern, package):
            return True, notice
    return False, None


def main():
    build, notices_file = os.path.realpath(sys.argv[1]), sys.argv[2]
    binaries = [os.path.relpath(os.path.realpath(b), build) if os.path.isabs(b) else b for b in sys.argv[3:]]
    source = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
    with open(notices_file, encoding="utf-8") as f:
        headings = set(re.findall(r"^== (.+?) ==\r?$", f.read(), re.M))
    problems = []
    used = {}
    with tempfile.TemporaryDirectory() as scratch:
        for binary in binaries:
            files = link_inputs(build, binary, scratch) | header_inputs(build, binary)
            outside = {f for f in files if not f.startswith((source + os.sep, build + os.sep, scratch))}
            owner = packages_of({name for f in outside for name in merged(f)})
            for path in sorted(outside):
                built = next((n for p, n in BUILT_FROM_SOURCE if re.search(p, path)), None)
                if built:
                    used.setdefault(built, set()).add(binary)
                    if built not in headings:
                        problems.append("%s links %s (%s, built by scripts/setup.sh), which %s does not name"
                                        % (binary, built, path, os.path.basename(notices_file)))
                    continue
                package = next((owner[n] for n in merged(path) if n in owner), None)
                if package is None:
                    problems.append("%s: %s belongs to no Debian package; say in the notices what it is" % (binary, path))
                    continue
                known, notice = notice_of(path, package)
                if not known:
                    problems.append("%s: %s (package %s) is not in this test's table; add its notice to %s and "
                                    "its row here" % (binary, path, package, os.path.basename(notices_file)))
                elif notice is not None:
                    used.setdefault(notice, set()).add(binary)
                    if notice not in headings:
                        problems.append("%s links %s (%s, package %s), which %s does not name"
                                        % (binary, notice, path, package, os.path.basename(notices_file)))
    for notice in sorted(used):
        print("%-24s %s" % (notice, ", ".join(sorted(used[notice]))))
    if problems:
        sys.exit("\n".join(sorted(set(problems))))
    print("every linked library is named in %s" % notices_file)


if __name__ == "__main__":
    main()
