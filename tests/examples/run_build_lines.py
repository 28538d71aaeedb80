"""Runs the build lines that the documentation marks with <!-- test: sh --> or <!-- test: cmake -->, as
written, against this build installed into a temporary prefix that stands for /opt/tessarin.

    run_build_lines.py SOURCE_DIR BUILD_DIR WORK_DIR DOC...

A `sh` block runs under bash in a temporary folder laid out like the clone's root (docs/ and build/linux
lead to this tree), outside the build tree; its photos are kept in WORK_DIR. A `cmake` block is the
CMakeLists.txt of a project beside a copy of docs/examples/shoot.c, configured with
CMAKE_PREFIX_PATH=/opt/tessarin. Either way the program it builds must run and leave
three JPEG files in ./photos. Every DOC must mark at least one block.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/opt/tessarin"
BLOCK = re.compile(r"<!-- test: (sh|cmake) -->\n```\w*\n(.*?)```", re.S)


def run(command, cwd, **kwargs):
    print("$", command if isinstance(command, str) else " ".join(command), flush=True)
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=240, **kwargs)
    except subprocess.TimeoutExpired as e:
        sys.exit("no end within %d s in %s; the output so far:\n%s" % (e.timeout, cwd, e.stdout or ""))
    print(done.stdout, end="", flush=True)
    if done.returncode != 0:
        sys.exit("failed (%d) in %s" % (done.returncode, cwd))


def check_photos(folder):
    photos = sorted(os.listdir(os.path.join(folder, "photos")))
    for name in photos:
        with open(os.path.join(folder, "photos", name), "rb") as f:
            if f.read(2) != b"\xff\xd8":
                sys.exit("%s is not a JPEG" % name)
    if len(photos) != 3:
        sys.exit("expected 3 files in %s/photos, found %d" % (folder, len(photos)))


def main(source, build, work, *docs):
    shutil.rmtree(work, ignore_errors=True)
    prefix = os.path.join(work, "prefix")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    run([cmake, "--install", build, "--prefix", prefix], cwd=source)
    count = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            blocks = BLOCK.findall(f.read())
        if not blocks:
            sys.exit("%s marks no build lines with <!-- test: sh --> or <!-- test: cmake -->" % doc)
        for kind, text in blocks:
            count += 1
            text = text.replace(PREFIX, prefix)
            here = os.path.join(work, "%d-%s" % (count, kind))
            print("== %s, block %d (%s)" % (os.path.basename(doc), count, kind), flush=True)
            if kind == "sh":
                # The links lead back into the build tree, so the folder they sit in lies outside it:
                # a walk of the build tree that follows links would never end.
                with tempfile.TemporaryDirectory(prefix="tessarin-build-lines-") as root:
                    os.makedirs(os.path.join(root, "build"))
                    os.symlink(os.path.join(source, "docs"), os.path.join(root, "docs"))
                    os.symlink(build, os.path.join(root, "build", "linux"))
                    run(["bash", "-euo", "pipefail", "-c", text], cwd=root)
                    check_photos(root)
                    shutil.copytree(os.path.join(root, "photos"), os.path.join(here, "photos"))
            else:
                os.makedirs(here)
                with open(os.path.join(here, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                    f.write(text)
                shutil.copy(os.path.join(source, "docs", "examples", "shoot.c"), here)
                run([cmake, "-S", here, "-B", os.path.join(here, "build"), "-G", "Ninja",
                     "-DCMAKE_PREFIX_PATH=" + prefix], cwd=here)
                run([cmake, "--build", os.path.join(here, "build")], cwd=here)
                program = re.search(r"add_executable\((\w+)", text).group(1)
                run([os.path.join(here, "build", program)], cwd=here)
                check_photos(here)
    print("%d documented build lines ran" % count)


if __name__ == "__main__":
    main(*sys.argv[1:])
