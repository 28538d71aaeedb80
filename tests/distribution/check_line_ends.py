"""Line ends of the text files for people in an unpacked archive: CRLF only (crlf) or LF only (lf).

    check_line_ends.py crlf|lf ROOT
"""
import os
import re
import sys

TEXT = re.compile(r"(^|/)(README\.txt|LICENSE|[A-Z-]+\.(txt|md)|CMakeLists\.txt|[^/]+\.(h|c|cpp|cs|csproj|py|md))$")


def main():
    want, root = sys.argv[1], sys.argv[2]
    checked, bad = [], []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            if not TEXT.search(path):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            crlf = data.count(b"\r\n")
            bare = data.count(b"\n") - crlf
            checked.append(path)
            if want == "crlf" and bare:
                bad.append("%s: %d lines end in a bare LF" % (path, bare))
            if want == "lf" and crlf:
                bad.append("%s: %d lines end in CRLF" % (path, crlf))
    print("%d text files checked: %s" % (len(checked), ", ".join(sorted(checked))))
    if not checked:
        sys.exit("no text files found under %s" % root)
    if bad:
        sys.exit("line ends are not %s:\n  %s" % (want.upper(), "\n  ".join(sorted(bad))))


if __name__ == "__main__":
    main()
