"""Checks a built wheel without installing it: its files, its tag, its
version, and the libraries inside (through objdump): on Linux the engine
finds korvex_1 beside itself; on Windows korvex_1.dll has its five exports
(tests/windows/check_dll.sh) and korvex_engine.dll exports the functions of
its header.

usage: check_wheel.py WHEEL PLATFORM VERSION ENGINE_HEADER OBJDUMP
"""

import re
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

MODULES = ["__init__.py", "_engine.py", "_version.py", "errors.py", "store.py"]
LIBRARIES = {"linux": ["libkorvex_1.so.1", "libkorvex_engine.so.1"], "win": ["korvex_1.dll", "korvex_engine.dll"]}
CHECK_DLL = Path(__file__).resolve().parent.parent / "windows" / "check_dll.sh"


def expected_files(platform: str, version: str) -> set:
    libraries = LIBRARIES["win" if platform.startswith("win") else "linux"]
    info = f"korvex-{version}.dist-info"
    return ({f"korvex/{name}" for name in MODULES} | {f"korvex/_lib/{name}" for name in libraries} |
            {f"{info}/{name}" for name in ("METADATA", "WHEEL", "RECORD", "top_level.txt")})


def problems_of_wheel(wheel: zipfile.ZipFile, platform: str, version: str) -> list:
    problems = []
    names = {name for name in wheel.namelist() if not name.endswith("/")}
    expected = expected_files(platform, version)
    if names != expected:
        problems.append(f"files differ: missing {sorted(expected - names)}, extra {sorted(names - expected)}")
    meta = wheel.read(f"korvex-{version}.dist-info/WHEEL").decode()
    for line in (f"Tag: py3-none-{platform}", "Root-Is-Purelib: false"):
        if line not in meta.splitlines():
            problems.append(f"WHEEL lacks {line!r}:\n{meta}")
    if f'__version__ = "{version}"' not in wheel.read("korvex/_version.py").decode():
        problems.append("korvex/_version.py is not the project's version")
    return problems


def exported(objdump: str, library: Path) -> set:
    dump = subprocess.run([objdump, "-p", str(library)], capture_output=True, text=True, check=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)[1].split("\n\n", 1)[0]
    return set(re.findall(r"\]\s+(\w+)", table))


def problems_of_libraries(folder: Path, platform: str, header: Path, objdump: str) -> list:
    problems = []
    if platform.startswith("win"):
        checked = subprocess.run(["sh", str(CHECK_DLL), objdump, str(folder / "korvex_1.dll")],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            problems.append(checked.stdout + checked.stderr)
        declared = set(re.findall(r"KORVEX_ENGINE_API [^;]*?\b(korvex_\w+)\(", header.read_text()))
        found = exported(objdump, folder / "korvex_engine.dll")
        if found != declared:
            problems.append(f"korvex_engine.dll exports {sorted(found)}, its header declares {sorted(declared)}")
    else:
        dump = subprocess.run([objdump, "-p", str(folder / "libkorvex_engine.so.1")], capture_output=True,
                              text=True, check=True).stdout
        for needed in (r"NEEDED\s+libkorvex_1\.so\.1", r"RUNPATH\s+\$ORIGIN$"):
            if not re.search(needed, dump, re.MULTILINE):
                problems.append(f"libkorvex_engine.so.1 lacks {needed}")
    return problems


def main(wheel_path: str, platform: str, version: str, header: str, objdump: str) -> int:
    with zipfile.ZipFile(wheel_path) as wheel, tempfile.TemporaryDirectory() as folder:
        problems = problems_of_wheel(wheel, platform, version)
        if not problems:
            wheel.extractall(folder)
            problems = problems_of_libraries(Path(folder) / "korvex" / "_lib", platform, Path(header), objdump)
    for problem in problems:
        print(f"{wheel_path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
