#!/usr/bin/env bash
# The system's main job on its embedded defaults: the data server jmbmain in
# the foreground, with the build tree as its home (bin, lib, etc, data,
# logs, run) and build/<kind>/run as its working directory. No JMBCNFG
# lives there, so the embedded defaults apply: server SRVR01, the hub on
# this host, the remote service with its location brokers on the
# well-known port 1918, and the operator task JMBOPTSK, which takes
# commands from the console and from the control pipe run/DSPIPE. Ctrl-C
# ends it as a SHUTDOWN does.
set -eu
build=${1:-build/release}
home=$(cd "$build" && pwd)
mkdir -p "$home/run" "$home/logs" "$home/data/RJMBCATL"
# The shipped catalogue and the built-in probes' tables (LOCALTIME, the
# command table, ...): the source catalog is read from the working
# directory.
src=$(cd "$(dirname "$0")/.." && pwd)
cp -f "$src/dataserver/tests/data/catalog/JWMCAT00" "$home/data/RJMBCATL/"
cp -f "$src/dataserver/probes/etc/catalog/PRBCAT00" "$home/data/RJMBCATL/"
ln -sfn ../data/RJMBCATL "$home/run/RJMBCATL"
log="$home/logs/jmbmain.log"

cat <<EOF
Starting the data server SRVR01 (home $home, working directory $home/run).
Reach it from another terminal:
  $home/bin/dsclient --env
  $home/bin/dsclient "SELECT DAY, MONTH, YEAR FROM LOCALTIME;"
  $home/bin/dsclient --command 'DISPLAY SERVERS'    (its output goes to the trace log $log)
  printf 'DISPLAY APPLS' | socat - UNIX-SENDTO:$home/run/DSPIPE
The location broker listens on the well-known port 1918 of this host.
Ctrl-C stops it.
EOF

cd "$home/run"
export DRX_HOME="$home"
export JVO_RAS1_LOG="$log"
export JMB_RUN=JMBOPTSK
exec "$home/bin/jmbmain"
