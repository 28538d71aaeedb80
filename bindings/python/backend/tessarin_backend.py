"""A build backend for the one pure-Python package beside it, standard library only, so that
`pip install bindings/python` needs no package index. It reads name, version, description and
requires-python from pyproject.toml and builds wheels (regular and editable) and an sdist."""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "tessarin"
TAG = "py3-none-any"


def _project():
    """The [project] table's string values (the only kind this pyproject.toml has)."""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib  # Python 3.11 and later
        return tomllib.loads(text)["project"]
    except ImportError:
        table = re.search(r"^\[project\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M).group(1)
        return dict(re.findall(r'^(\S+)\s*=\s*"([^"]*)"', table, re.M))


def _metadata():
    p = _project()
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: %s\n"
            % (p["name"], p["version"], p["description"], p["requires-python"]))


def _dist(p=None):
    p = p or _project()
    return "%s-%s" % (p["name"], p["version"])


def _package_files():
    """(path in the archive, path on disk) for the package's .py files and py.typed."""
    folder = os.path.join(ROOT, PACKAGE)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py") or name == "py.typed":
            yield "%s/%s" % (PACKAGE, name), os.path.join(folder, name)


def _write_wheel(wheel_directory, entries):
    """entries: [(archive path, bytes)]; adds the dist-info and returns the wheel's file name."""
    dist = _dist()
    info = dist + ".dist-info"
    entries = list(entries) + [
        (info + "/METADATA", _metadata().encode()),
        (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: tessarin_backend\nRoot-Is-Purelib: true\nTag: %s\n"
                           % TAG).encode()),
        (info + "/top_level.txt", (PACKAGE + "\n").encode()),
    ]
    record = []
    for path, data in entries:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (path, digest, len(data)))
    record.append(info + "/RECORD,,")
    entries.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    name = "%s-%s.whl" % (dist, TAG)
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as whl:
        for path, data in entries:
            whl.writestr(zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """PEP 517: the package's files in a wheel."""
    entries = []
    for arc, disk in _package_files():
        with open(disk, "rb") as f:
            entries.append((arc, f.read()))
    return _write_wheel(wheel_directory, entries)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """PEP 660: a wheel whose .pth file puts this source folder on sys.path."""
    return _write_wheel(wheel_directory, [(PACKAGE + ".pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    """PEP 517: pyproject.toml, the backend and the package in a .tar.gz."""
    dist = _dist()
    files = [("pyproject.toml", os.path.join(ROOT, "pyproject.toml")),
             ("backend/tessarin_backend.py", os.path.abspath(__file__))] + list(_package_files())
    name = dist + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for arc, disk in files:
            tar.add(disk, arcname="%s/%s" % (dist, arc), recursive=False)
        info = tarfile.TarInfo("%s/PKG-INFO" % dist)
        data = _metadata().encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name
