#!/usr/bin/env bash
# Release archives and installer packages, one each per architecture, from a
# fresh clone: installs what is missing, builds, and writes into build/dist
#   zel-<version>-win32.zip  zel-<version>-win32-debug.zip  zel-<version>-win32.msi
#   zel-<version>-win64.zip  zel-<version>-win64-debug.zip  zel-<version>-win64.msi
# The version is the project's, read from the build (top CMakeLists.txt).
# ZEL_SIGN_PFX, ZEL_SIGN_PASSWORD and ZEL_SIGN_TIMESTAMP_URL sign them (see
# scripts/pack.sh); without them everything is left unsigned.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win64/CMakeCache.txt)
[ -n "$version" ] || { echo "package: no project version in build/win64" >&2; exit 1; }
bash scripts/pack.sh "$version" build/dist build/win32/bin build/win64/bin
