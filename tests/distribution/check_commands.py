"""Runs every `bin\\tessarin ...` command the archive's texts print, as written, through
Wine's cmd from a copy of the unpacked archive's top folder: each must exit 0.

    check_commands.py <copy of the unpacked archive> <wine> [<least number of commands>]

A command with a placeholder (<...>, ...) cannot run as written and is listed as such.
C:\\CameraSdk\\Cr_Core.dll, the maker's DLL in the texts, is the caller's to provide.
"""
import os
import re
import subprocess
import sys

# A command alone on its line (README.txt, a code block), or in a code span.
COMMAND = re.compile(r"(?:^[ \t>]*|`)(bin\\tessarin(?:[ \t][^`\r\n]*)?)(?=`|\r?$)", re.M)
PLACEHOLDER = re.compile(r"<[^>]*>|\.\.\.")
TIMEOUT = 120  # seconds for one command; a shoot of three on the fast scenario takes about one


def commands(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".md", ".txt")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for command in COMMAND.findall(text):
                command = re.sub(r"\s+#.*$|\s+rem\s.*$", "", command).strip()
                found.setdefault(command, []).append(os.path.relpath(path, root))
    return found


def main(root, wine, least=1):
    found = commands(root)
    failed, ran = [], 0
    for command, where in sorted(found.items()):
        if PLACEHOLDER.search(command):
            print("not run (a placeholder): %s  [%s]" % (command, ", ".join(where)))
            continue
        try:
            r = subprocess.run([wine, "cmd", "/c", command], cwd=root, capture_output=True, text=True,
                               errors="replace", timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            failed.append("%s: still running after %d s  [%s]" % (command, TIMEOUT, ", ".join(where)))
            continue
        ran += 1
        print("exit %d: %s  [%s]" % (r.returncode, command, ", ".join(where)))
        if r.returncode != 0:
            failed.append("%s: exit %d  [%s]\n%s%s" % (command, r.returncode, ", ".join(where), r.stdout, r.stderr))
    print("%d commands run" % ran)
    if ran < least:
        failed.append("only %d commands found to run, fewer than %d: the texts' form changed?" % (ran, least))
    if failed:
        print("\n".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1))
