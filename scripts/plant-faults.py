#!/usr/bin/env python3
"""Plants faults one at a time in the tools' sources and counts how many the tests catch.

Each fault is one small change to one line of the host library and the command
line, tools/host/*.cpp, tools/cli/*.cpp and tools/cli/verbs/*.cpp (the server's
folder and the Windows-only code are left out; a tree from before tools/ had
these folders is read in its flat tools/*.cpp and tools/verbs/*.cpp): a comparison
flipped, && and || swapped, true and false swapped, a number changed by one, a
negation dropped, or a call statement dropped. Text inside string literals and
comments is not touched. The faults are listed in a fixed order and sampled
with a fixed seed, so the same tree gives the same faults.

Every worker copies the tree (or the git revision --rev) into OUT/wN/src, configures and builds it once,
then for each of its faults writes the changed file, rebuilds the targets the
tests run, runs ctest on the chosen labels and puts the file back. A fault
that does not compile is not counted. A test failure or a test that runs out
of time counts as caught.

    python3 scripts/plant-faults.py --out build/faults [--sample 100] [--seed 1]
        [--jobs 5] [--labels 'cli|host'] [--rev main] [--plant FILE] [--list]

    --plant scripts/listed-faults.json plants the faults the tools' tests must
    catch, and a change of the library's confirm polls.

    --faults-of REV plants the faults sampled (same --seed and --sample) from
    revision REV's tree, each on the line that holds its code today (found by
    the line and the lines around it, in the file of the same name), so that
    two trees are measured on one list of faults. A fault whose code is no
    longer there is listed as gone and not counted.

Prints one line per fault and the figure at the end; OUT/result.json keeps them.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP_FILES = set()
STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')

# (name, pattern, replacement)
OPERATORS = [
    ("eq->ne", re.compile(r"=="), "!="),
    ("ne->eq", re.compile(r"!="), "=="),
    ("le->lt", re.compile(r" <= "), " < "),
    ("ge->gt", re.compile(r" >= "), " > "),
    ("lt->le", re.compile(r" < "), " <= "),
    ("gt->ge", re.compile(r" > "), " >= "),
    ("and->or", re.compile(r" && "), " || "),
    ("or->and", re.compile(r" \|\| "), " && "),
    ("true->false", re.compile(r"\btrue\b"), "false"),
    ("false->true", re.compile(r"\bfalse\b"), "true"),
    ("not-dropped", re.compile(r"(?<=[(\s])!(?=[A-Za-z_(])"), ""),
]
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
CALL_STATEMENT = re.compile(r"^\s*(?!return\b|throw\b|case\b|using\b|const\b|auto\b|static\b)[\w:.>\-\[\]]+(?:\([^;]*\))\s*;\s*$")


def code_spans(line):
    """The parts of a line that are code: no strings, no trailing comment."""
    cut = len(line)
    pos = 0
    spans = []
    for m in STRING.finditer(line):
        comment = line.find("//", pos, m.start())
        if comment != -1:
            cut = comment
            break
        spans.append((pos, m.start()))
        pos = m.end()
    else:
        comment = line.find("//", pos)
        if comment != -1:
            cut = comment
    if pos < cut:
        spans.append((pos, cut))
    return [(a, min(b, cut)) for a, b in spans if a < min(b, cut)]


def in_spans(spans, start, end):
    return any(a <= start and end <= b for a, b in spans)


def faults_of(path, tree):
    rel = os.path.relpath(path, tree)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = []
    in_block_comment = False
    levels = []  # per open #if: [its condition is "Windows", "not Windows" or other, in its #else]
    for i, line in enumerate(lines):
        stripped = line.strip()
        if stripped.startswith("#if"):
            kind = "not" if "!defined(_WIN32)" in stripped else "win" if "defined(_WIN32)" in stripped else "other"
            levels.append([kind, False])
            continue
        if stripped.startswith(("#else", "#elif")) and levels:
            levels[-1][1] = True
            continue
        if stripped.startswith("#endif") and levels:
            levels.pop()
            continue
        if any((kind == "win" and not other) or (kind == "not" and other) for kind, other in levels):
            continue
        if in_block_comment:
            if "*/" in stripped:
                in_block_comment = False
            continue
        if stripped.startswith("/*"):
            in_block_comment = "*/" not in stripped
            continue
        if not stripped or stripped.startswith(("//", "#")):
            continue
        spans = code_spans(line)
        for name, pattern, repl in OPERATORS:
            for m in pattern.finditer(line):
                if in_spans(spans, m.start(), m.end()):
                    out.append((rel, i, name, line[:m.start()] + repl + line[m.end():]))
        for m in NUMBER.finditer(line):
            if in_spans(spans, m.start(), m.end()):
                value = int(m.group(1))
                out.append((rel, i, "number+1", line[:m.start()] + str(value + 1) + line[m.end():]))
        if CALL_STATEMENT.match(line) and in_spans(spans, len(line) - len(line.lstrip()), len(line.rstrip())):
            indent = line[:len(line) - len(line.lstrip())]
            out.append((rel, i, "call-dropped", indent + "; // " + stripped))
    return out


def fault_folders(tree):
    folders = [os.path.join("tools", "host"), os.path.join("tools", "cli"), os.path.join("tools", "cli", "verbs")]
    if not os.path.isdir(os.path.join(tree, folders[0])):
        folders = ["tools", os.path.join("tools", "verbs")]
    return folders


def all_faults(tree):
    files = []
    for folder in fault_folders(tree):
        for name in sorted(os.listdir(os.path.join(tree, folder))):
            if name.endswith(".cpp") and name not in SKIP_FILES:
                files.append(os.path.join(tree, folder, name))
    faults = []
    for path in files:
        faults.extend(faults_of(path, tree))
    return faults


def extract(rev, tree):
    if os.path.exists(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    archive = subprocess.run(["git", "-C", ROOT, "archive", rev], capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)


def same_code(line):
    """A line as code, whatever folder its includes name."""
    return re.sub(r'^#include "tools/(?:host/|cli/)?', '#include "tools/', line.rstrip())


def find_again(fault, old_tree, tree):
    """Where a fault of old_tree stands in tree: (file, line), or None when its code is gone."""
    rel, line = fault[0], fault[1]
    old = [same_code(l) for l in open(os.path.join(old_tree, rel), encoding="utf-8").read().split("\n")]
    name = os.path.basename(rel)
    candidates = []
    for folder in fault_folders(tree):
        path = os.path.join(tree, folder, name)
        if os.path.exists(path) and (folder.endswith("verbs") == (os.path.basename(os.path.dirname(rel)) == "verbs")):
            candidates.append(os.path.join(folder, name))
    for new_rel in candidates:
        new = [same_code(l) for l in open(os.path.join(tree, new_rel), encoding="utf-8").read().split("\n")]
        # The fewest lines around it that tell the line apart in both files.
        for k in range(0, 8):
            block = old[max(0, line - k):line + k + 1]
            before = line - max(0, line - k)

            def at(lines):
                return [i for i in range(len(lines) - len(block) + 1) if lines[i:i + len(block)] == block]

            if len(at(old)) != 1:
                continue
            found = at(new)
            if len(found) == 1:
                return new_rel, found[0] + before
            if not found:
                break
    return None


def run(cmd, cwd, timeout=None):
    try:
        r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)
        return r.returncode, r.stdout + r.stderr
    except subprocess.TimeoutExpired:
        return None, "ran out of %s s" % timeout


def prepare(tree, work, targets):
    src = os.path.join(work, "src")
    build = os.path.join(work, "build")
    if os.path.exists(src):
        shutil.rmtree(src)
    shutil.copytree(tree, src, ignore=shutil.ignore_patterns("build", ".git"))
    # Unoptimised: each fault costs one compile of one file, and tests do not run faster optimised.
    code, text = run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                      "-DTESSARIN_BUILD_TESTS=ON", "-DTESSARIN_BUILD_TOOLS=ON", "-DTESSARIN_BUILD_BENCH=OFF"], work)
    if code != 0:
        raise SystemExit("configure failed in %s:\n%s" % (work, text[-3000:]))
    code, text = run(["cmake", "--build", build, "--target", *targets, "-j4"], work)
    if code != 0:
        raise SystemExit("build failed in %s:\n%s" % (work, text[-3000:]))
    return src, build


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "faults"))
    ap.add_argument("--sample", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--rev", help="plant in this git revision (e.g. main) instead of the working tree")
    ap.add_argument("--labels", default="cli|host")
    ap.add_argument("--test-timeout", type=int, default=240)
    ap.add_argument("--list", action="store_true", help="list the sampled faults and stop")
    ap.add_argument("--plant", help="plant the faults of this JSON file instead: [{\"file\", \"old\", \"new\"}], "
                                    "each old text found once in its file")
    ap.add_argument("--faults-of", metavar="REV",
                    help="plant the faults sampled from this git revision's tree, where their lines are now")
    args = ap.parse_args()
    args.out = os.path.abspath(args.out)

    os.makedirs(args.out, exist_ok=True)
    tree = ROOT
    if args.rev:
        tree = os.path.join(args.out, "tree")
        extract(args.rev, tree)
    gone = []
    if args.plant:
        with open(args.plant, encoding="utf-8") as f:
            listed = json.load(f)
        chosen = []
        for entry in listed:
            with open(os.path.join(tree, entry["file"]), encoding="utf-8") as f:
                text = f.read()
            if text.count(entry["old"]) != 1:
                raise SystemExit("%s: the text to change is not there once: %r" % (entry["file"], entry["old"]))
            start = text[:text.index(entry["old"])].count("\n")
            lines = text.split("\n")
            old_lines = entry["old"].split("\n")
            block = "\n".join(lines[start:start + len(old_lines)])
            changed = block.replace(entry["old"], entry["new"])
            # One entry of the list: the first line takes the changed block, the others are emptied.
            chosen.append((entry["file"], start, "listed", changed, len(old_lines)))
        print("%d listed faults" % len(chosen), flush=True)
    else:
        sampled_tree = tree
        if args.faults_of:
            sampled_tree = os.path.join(args.out, "sampled-tree")
            extract(args.faults_of, sampled_tree)
        faults = all_faults(sampled_tree)
        random.Random(args.seed).shuffle(faults)
        chosen = [f + (1,) for f in (faults[:args.sample] if args.sample > 0 else faults)]
        print("%d faults possible, %d sampled (seed %d)" % (len(faults), len(chosen), args.seed), flush=True)
        if args.faults_of:
            again = []
            for fault in chosen:
                where = find_again(fault, sampled_tree, tree)
                if where is None:
                    gone.append({"file": fault[0], "line": fault[1] + 1, "fault": fault[2],
                                 "changed": fault[3].strip(), "verdict": "gone"})
                    print("%-12s %s:%d %s: %s" % ("gone", fault[0], fault[1] + 1, fault[2], fault[3].strip()))
                else:
                    again.append((where[0], where[1]) + fault[2:])
            chosen = again
            print("%d of them planted where their lines are now (from %s), %d gone"
                  % (len(chosen), args.faults_of, len(gone)), flush=True)
    if args.list:
        for rel, line, name, _, _ in chosen:
            print("%s:%d %s" % (rel, line + 1, name))
        return 0

    # What ctest -L needs built: the tool, and the host tests when there are any.
    targets = ["tessarin_cli"]
    host_tests = os.path.join(tree, "tests", "host", "CMakeLists.txt")
    if os.path.exists(host_tests):
        with open(host_tests, encoding="utf-8") as f:
            targets += re.findall(r"^add_executable\((\w+)", f.read(), re.M)
    results = []
    lock = threading.Lock()
    queue = list(enumerate(chosen))

    def worker(n):
        try:
            src, build = prepare(tree, os.path.join(args.out, "w%d" % n), targets)
        except BaseException as e:  # a thread drops SystemExit silently
            print("worker %d cannot start: %s" % (n, e), flush=True)
            return
        while True:
            with lock:
                if not queue:
                    return
                index, (rel, line, name, changed, span) = queue.pop(0)
            path = os.path.join(src, rel)
            with open(path, encoding="utf-8") as f:
                original = f.read()
            lines = original.split("\n")
            lines[line:line + span] = [changed]
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))
            try:
                code, _ = run(["cmake", "--build", build, "--target", *targets, "-j2"], src)
                if code != 0:
                    verdict = "not-compiled"
                else:
                    code, text = run(["ctest", "--test-dir", build, "-L", args.labels, "-j4",
                                      "--no-tests=error"], src, timeout=args.test_timeout)
                    verdict = "caught" if code != 0 else "survived"
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
            entry = {"index": index, "file": rel, "line": line + 1, "fault": name, "changed": changed.strip(),
                     "verdict": verdict}
            with lock:
                results.append(entry)
                print("%-12s %s:%d %s: %s" % (verdict, rel, line + 1, name, changed.strip()), flush=True)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.sort(key=lambda e: e["index"])
    counted = [e for e in results if e["verdict"] != "not-compiled"]
    caught = [e for e in counted if e["verdict"] == "caught"]
    with open(os.path.join(args.out, "result.json"), "w", encoding="utf-8") as f:
        json.dump({"sampled": len(chosen) + len(gone), "compiled": len(counted), "caught": len(caught),
                   "faults": results, "gone": gone}, f, indent=1)
    share = 100.0 * len(caught) / len(counted) if counted else 0.0
    print("caught %d of %d faults that compile (%.0f %%); %d did not compile" %
          (len(caught), len(counted), share, len(results) - len(counted)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
