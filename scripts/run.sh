#!/usr/bin/env bash
# The system's main job on its embedded defaults: the local location broker
# jqtllbd in the foreground (it prints where it listens; Ctrl-C stops it).
set -eu
build=${1:-build/release}
exec "$build/bin/jqtllbd"
