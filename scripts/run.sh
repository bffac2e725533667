#!/usr/bin/env bash
# The system's main job on its embedded defaults. Until a server program
# exists this shows the base runtime at work through its console.
set -eu
build=${1:-build/release}
exec "$build/bin/jvo-console" 'bss1 info' 'ras1 list'
