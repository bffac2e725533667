#!/usr/bin/env bash
# The system's main job on its embedded defaults: the data server jmbmain in
# the foreground, with the build tree as its home (bin, lib, etc, data,
# logs, run) and build/<kind>/run as its working directory. No JMBCNFG
# lives there, so the embedded defaults apply: server SRVR01, the hub on
# this host, the remote service with its location brokers on the
# well-known port 1918. Ctrl-C ends it as a SHUTDOWN does.
set -eu
build=${1:-build/release}
home=$(cd "$build" && pwd)
mkdir -p "$home/run" "$home/logs" "$home/data/RJMBCATL"
# The shipped catalogue: the source catalog is read from the working
# directory.
src=$(cd "$(dirname "$0")/.." && pwd)
cp -f "$src/dataserver/tests/data/catalog/JWMCAT00" "$home/data/RJMBCATL/"
ln -sfn ../data/RJMBCATL "$home/run/RJMBCATL"
log="$home/logs/jmbmain.log"

cat <<EOF
Starting the data server SRVR01 (home $home, working directory $home/run).
Reach it from another terminal:
  $home/bin/dsclient --env
  $home/bin/dsclient --command 'DISPLAY SERVERS'    (its output goes to the trace log $log)
The location broker listens on the well-known port 1918 of this host.
Ctrl-C stops it.
EOF

cd "$home/run"
export DRX_HOME="$home"
export JVO_RAS1_LOG="$log"
exec "$home/bin/jmbmain"
