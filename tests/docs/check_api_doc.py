"""docs/api.md against the code it documents.

- Every function include/tessarin.h declares has its prototype in docs/api.md,
  exactly as declared (a section heading or a table row), and a row in the
  "At a glance" table; the page names no function the header lacks. The
  listener typedefs are shown as declared, every field of TessarinEvent is
  named, and every event kind and failure reason is given with its number.
- The trace table lists exactly the lines the library writes (the SONY texts in
  src/) and the ones the tests expect (tests/support/trace_lines.h); the copies
  the Python binding reads are among the library's.

Usage: check_api_doc.py SOURCE_DIR. Exits 1 with one line per difference.
"""
import os
import re
import sys


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def normal(prototype):
    """One spelling per prototype: single spaces, '*' bound to the type."""
    text = re.sub(r"\s+", " ", prototype.strip())
    text = re.sub(r"\s*\*\s*", "* ", text)
    return re.sub(r"\(\s+", "(", re.sub(r"\s+\)", ")", text))


def header_prototypes(header):
    out = {}
    for ret, name, params in re.findall(
            r"TESSARIN_API\s+((?:const\s+)?\w+(?:\s*\*)?)\s*TESSARIN_CALL\s+((?:Sony|Tessarin)_\w+)\(([^)]*)\)", header):
        out[name] = normal("%s %s(%s)" % (ret, name, params))
    return out


def code_spans(text):
    return re.findall(r"`([^`\n]+)`", text)


def check_functions(header, doc, problems):
    declared = header_prototypes(header)
    declarations = len(re.findall(r"^TESSARIN_API ", header, re.M))
    if declarations != len(declared):
        problems.append("%d TESSARIN_API declarations in the header, %d read as prototypes"
                        % (declarations, len(declared)))
    sony = [name for name in declared if name.startswith("Sony_")]
    if len(sony) != 22:
        problems.append("expected 22 Sony_ functions in the header, found %d" % len(sony))
    documented = {}
    for span in code_spans(doc):
        m = re.fullmatch(r"(?:const )?\w+ ?\*? ?((?:Sony|Tessarin)_\w+)\(.*\)", span.strip())
        if m:
            documented.setdefault(m.group(1), set()).add(normal(span))
    for name, prototype in sorted(declared.items()):
        if name not in documented:
            problems.append("%s: no section or table row with its prototype" % name)
            continue
        for seen in sorted(documented[name] - {prototype}):
            problems.append("%s: documented as `%s`, declared as `%s`" % (name, seen, prototype))
    for name in sorted(set(documented) - set(declared)):
        problems.append("%s: documented but not declared" % name)

    glance = doc.split("## At a glance", 1)[-1].split("\n## ", 1)[0]
    rows = set(re.findall(r"^\| `((?:Sony|Tessarin)_\w+)\(", glance, re.M))
    for name in sorted(set(declared) - rows):
        problems.append("%s: missing from the At a glance table" % name)
    for name in sorted(rows - set(declared)):
        problems.append("%s: in the At a glance table but not declared" % name)

    for listener in ("TessarinDebugListener", "TessarinEventListener"):
        typedef = re.search(r"typedef void \(\*%s\)\([^)]*\);" % listener, header)
        if typedef is None or "`%s`" % typedef.group(0) not in doc:
            problems.append("the %s typedef is not shown as declared" % listener)

    struct = re.search(r"typedef struct TessarinEvent \{([^}]*)\}", header)
    fields = re.findall(r"(\w+);", struct.group(1)) if struct else []
    if not fields:
        problems.append("no TessarinEvent struct in the header")
    for field in fields:
        if not re.search(r"^\| `[^`]*\b%s`" % field, doc, re.M):
            problems.append("TessarinEvent.%s: no table row names it" % field)
    # Every enumerator in a table row with its number: | `NAME` | number | ...
    for name, value in re.findall(r"^\s*(TESSARIN_(?:EVENT|FAILURE)_\w+) = (\d+)", header, re.M):
        if not re.search(r"^\| `%s` \| %s \|" % (name, value), doc, re.M):
            problems.append("%s: no table row gives it with its number %s" % (name, value))


def unescape(text):
    return text.replace("\\n", "\n")


def check_trace(root, doc, problems):
    section = doc.split("## Trace", 1)[-1].split("\n## ", 1)[0]
    documented = set()
    for row in re.findall(r"^\| (.+?) \|", section, re.M):
        for span in code_spans(row):
            if span.startswith("SONY"):
                documented.add(unescape(span))
    # The warning line is one piece made from a heading and the code.
    documented = {t.split("%")[0] if "%" in t else t for t in documented}

    library = set()
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in files:
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    library.update(unescape(t) for t in re.findall(r'TESSARIN_WIDE\("(SONY[^"]*)"\)', f.read()))

    def quoted(path):
        found = {unescape(t) for t in re.findall(r'"(SONY[^"]*)"', read(root, path))}
        return {t.split("%")[0] if "%" in t else t for t in found}

    for label, found in (("the library (src/)", library), ("the tests (tests/support/trace_lines.h)",
                                                          quoted("tests/support/trace_lines.h"))):
        for text in sorted(found - documented):
            problems.append("trace %r: written by %s but not in docs/api.md" % (text, label))
        for text in sorted(documented - found):
            problems.append("trace %r: in docs/api.md but not in %s" % (text, label))
    # Copies that hold only the texts their readers need: each is a whole line
    # the library writes (without its end) or the start of one of its prefixes.
    lines = {t[:-1] for t in library if t.endswith("\n")}
    prefixes = {t for t in library if not t.endswith("\n")}
    for path in ("bindings/python/tessarin/_trace.py",):
        for text in sorted(quoted(path)):
            if text not in lines and not any(p.startswith(text) for p in prefixes):
                problems.append("trace %r: in %s but not written by the library (src/)" % (text, path))
    if "fixed" not in section or "parse" not in section:
        problems.append("the Trace section no longer says that the texts are fixed and safe to parse")


def main():
    root = sys.argv[1]
    header = read(root, "include/tessarin.h")
    doc = read(root, "docs/api.md")
    problems = []
    check_functions(header, doc, problems)
    check_trace(root, doc, problems)
    for p in problems:
        print("docs/api.md: " + p)
    if not problems:
        print("docs/api.md agrees with include/tessarin.h and the trace lines")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
