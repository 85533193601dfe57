#!/usr/bin/env bash
# Builds the default preset and runs the main job on the bundled guest program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
echo "The main job is not built yet."
