#!/usr/bin/env bash
# Runs both fuzz targets for longer, at the lowest priority: by default
# 30 minutes each, both at once.
#   scripts/fuzz-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_NICE=19 exec scripts/fuzz-run.sh "${1:-1800}"
