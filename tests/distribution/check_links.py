"""Every relative link of the archive's texts leads to a file or folder in the archive,
and every #anchor to a heading of the page it names; the texts' and the programs'
mentions of a guide (docs/porting.md, docs\\windows.md: doctor's errors end with one)
name one the archive has.

    check_links.py <unpacked archive's top folder>
"""
import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
MENTION = re.compile(r"(?<![\w./\\])docs[\\/]([\w-]+\.md)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def slug(title):
    """The anchor a Markdown renderer (GitHub's) gives a heading."""
    title = re.sub(r"`|\*\*|\*|_(?=\W)|(?<=\W)_", "", title.strip().lower())
    title = re.sub(r"[^\w\- ]", "", title)
    return title.replace(" ", "-")


def anchors(path):
    found, fenced = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced:
                m = HEADING.match(line)
                if m:
                    found.add(slug(m.group(1)))
    return found


def texts(root):
    for folder, _, names in os.walk(root):
        for name in names:
            if name.endswith((".md", ".txt")):
                yield os.path.join(folder, name)


def main(root):
    bad, checked = [], 0
    for path in sorted(texts(root)):
        shown = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        # Links outside code blocks and spans (a code sample's brackets are not links).
        prose = re.sub(r"```.*?```", "", text, flags=re.S) if path.endswith(".md") else ""
        prose = re.sub(r"`[^`\n]*`", "", prose)
        for target in LINK.findall(prose):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # https:, mailto:
            checked += 1
            file_part, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(dest) or not dest.startswith(os.path.abspath(root)):
                bad.append("%s: %s leads nowhere in the archive" % (shown, target))
            elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                bad.append("%s: %s: no heading of that anchor" % (shown, target))
        for name in MENTION.findall(text):
            checked += 1
            if not os.path.exists(os.path.join(root, "docs", name)):
                bad.append("%s: mentions docs/%s, which the archive does not have" % (shown, name))
    for folder, _, names in os.walk(root):
        for name in names:
            if name.lower().endswith((".exe", ".dll")):
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    data = f.read()
                for mention in set(re.findall(rb"docs[\\/]([\w-]+\.md)", data)):
                    checked += 1
                    if not os.path.exists(os.path.join(root, "docs", mention.decode())):
                        bad.append("%s: mentions docs/%s, which the archive does not have"
                                   % (os.path.relpath(path, root), mention.decode()))
    print("%d links and mentions checked" % checked)
    if bad:
        print("\n".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
