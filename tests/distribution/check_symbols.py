"""The Windows debug archive against the stripped binaries of the unpacked release archive.

    check_symbols.py ROOT DEBUG_ZIP WORK OBJDUMP [PDBUTIL] [GDB]

Each binary's PDB carries the GUID the binary's CodeView record names; each binary's
.gnu_debuglink names its .debug file with that file's CRC; each unstripped copy is the same
link (same CodeView record) with DWARF 4 inside; and gdb finds a function's source line in a
stripped DLL through its .debug file.
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile
import zlib

BINARIES = ["Tessarin.dll", "Cr_Core.dll", "tessarin.exe"]
# Where each lies in the unpacked archive: the simulator is kept out of bin.
FOLDER = {"Cr_Core.dll": "simulator"}


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=240)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stdout))
    return done.stdout


def codeview(objdump, path):
    m = re.search(r"format RSDS signature ([0-9a-f]{32}) age (\d+) pdb (\S+)\)", run([objdump, "-p", path]))
    if not m:
        sys.exit("%s has no CodeView record naming a PDB" % path)
    return m.group(1), m.group(3)


def guid_hex(text):
    """{AABBCCDD-EEFF-...} as objdump prints a CodeView signature: 32 lower-case hex digits."""
    return re.sub(r"[{}-]", "", text).lower()


def debuglink(objdump, path):
    out = run([objdump, "-s", "-j", ".gnu_debuglink", path])
    data = bytes.fromhex("".join(re.findall(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", out, re.M)).replace(" ", ""))
    if not data:
        sys.exit("%s has no .gnu_debuglink" % path)
    name = data.split(b"\0", 1)[0].decode()
    return name, int.from_bytes(data[-4:], "little")


def main():
    root, debug_zip, work, objdump = sys.argv[1:5]
    def tool(i):  # optional; CMake passes <VAR>-NOTFOUND for a missing one
        return sys.argv[i] if len(sys.argv) > i and sys.argv[i] and not sys.argv[i].endswith("NOTFOUND") else None

    pdbutil, gdb = tool(5), tool(6)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with zipfile.ZipFile(debug_zip) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        z.extractall(work)
    top = os.path.splitext(os.path.basename(debug_zip))[0]
    expected = sorted([top + "/README.txt"] + [top + "/bin/%s.%s" % (b, k) for b in BINARIES for k in ("pdb", "debug")]
                      + [top + "/unstripped/" + b for b in BINARIES])
    if names != expected:
        sys.exit("the debug archive's files differ:\n  missing: %s\n  unexpected: %s"
                 % (sorted(set(expected) - set(names)), sorted(set(names) - set(expected))))
    debug = os.path.join(work, top)
    for binary in BINARIES:
        shipped = os.path.join(root, FOLDER.get(binary, "bin"), binary)
        signature, pdb_name = codeview(objdump, shipped)
        if pdb_name != binary + ".pdb":
            sys.exit("%s names the PDB %s, not %s.pdb" % (binary, pdb_name, binary))
        if pdbutil:
            summary = run([pdbutil, "dump", "--summary", os.path.join(debug, "bin", pdb_name)])
            m = re.search(r"GUID: (\{[0-9A-Fa-f-]+\})", summary)
            if not m or guid_hex(m.group(1)) != signature:
                sys.exit("%s: the PDB's GUID %s is not the binary's %s" % (binary, m and m.group(1), signature))
            publics = run([pdbutil, "dump", "--publics", os.path.join(debug, "bin", pdb_name)]).count("S_PUB32")
            if publics == 0:
                sys.exit("%s's PDB has no public symbols" % binary)
        name, crc = debuglink(objdump, shipped)
        with open(os.path.join(debug, "bin", binary + ".debug"), "rb") as f:
            actual = zlib.crc32(f.read())
        if name != binary + ".debug" or crc != actual:
            sys.exit("%s links %s (CRC %08x), not %s.debug (CRC %08x)" % (binary, name, crc, binary, actual))
        unstripped = os.path.join(debug, "unstripped", binary)
        if codeview(objdump, unstripped)[0] != signature:
            sys.exit("unstripped/%s is not the link of the shipped %s" % (binary, binary))
        versions = set(re.findall(r"^\s+Version:\s+(\d+)", run([objdump, "--dwarf=info", unstripped]), re.M))
        print("%s: PDB %s, %s, unstripped DWARF versions %s" % (binary, signature, name, sorted(versions)))
        if not versions or versions - {"2", "3", "4"} == versions:
            sys.exit("unstripped/%s has no DWARF 4 or older (winedbg of Wine 8 reads no DWARF 5)" % binary)
    if gdb:
        # A stripped DLL with its .debug file beside it, as a user lays them out.
        here = os.path.join(work, "gdb")
        os.makedirs(here)
        shutil.copy(os.path.join(root, "bin", "Tessarin.dll"), here)
        shutil.copy(os.path.join(debug, "bin", "Tessarin.dll.debug"), here)
        out = run([gdb, "-nx", "-batch", "-ex", "file Tessarin.dll", "-ex", "info line Sony_SetSavePath"], cwd=here)
        print(out)
        if not re.search(r'Line \d+ of "[^"]*connect\.cpp"', out):
            sys.exit("gdb found no source line for Sony_SetSavePath through Tessarin.dll.debug")


if __name__ == "__main__":
    main()
