#!/usr/bin/env bash
# Screenshots of the Windows programs under wine on a virtual display, after
# a read of the simulated loggers, as PNG files.
# usage: screenshots.sh BUILD_WIN64 LOGGER_SIM OUTPUT_DIR
set -euo pipefail
build=$1 logger_sim=$2
out=$(realpath "$3")
bmp=$(mktemp -d /tmp/korvex-shots.XXXXXX)
trap 'rm -rf "$bmp"' EXIT
KORVEX_SCREENSHOT_DIR=$bmp bash "$(dirname "$0")/run_wine_tests.sh" "$build" "$logger_sim" -R '^win32_programs$'
python3 - "$bmp" "$out" <<'PY'
import pathlib, struct, sys, zlib
source, target = map(pathlib.Path, sys.argv[1:])
for path in sorted(source.glob("*.bmp")):
    data = path.read_bytes()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up, BGR
        row = data[offset + y * stride: offset + y * stride + width * 3]
        rows.append(b"\0" + bytes(c for i in range(0, len(row), 3) for c in (row[i + 2], row[i + 1], row[i])))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))
    (target / (path.stem + ".png")).write_bytes(png)
    print(target / (path.stem + ".png"))
PY
