#!/usr/bin/env bash
# Rebuilds examples/baseline.jpg and examples/progressive.jpg with the test datastream builder.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/release/tests/tools/jpeg_build
if [ ! -x "$tool" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target jpeg_build
fi
"$tool" --example baseline examples/baseline.jpg
"$tool" --example progressive examples/progressive.jpg
ls -l examples/*.jpg
