#!/usr/bin/env bash
# A central Tango database for a lab, in one folder of its own: MariaDB
# (Debian's mariadb-server) with the tango schema (Debian's tango-db), and
# Tango's database server DataBaseds on a Tango port of its own, with
# zrtango's server defined in it.
#
#   scripts/tango-db.sh [start] [--dir DIR] [--tango-port P] [--listen ADDRESS]
#                       [--family NAME] [--unit-host ADDRESS] [--unit-port N]
#                       [--sspd ADDR,...] [--temp ADDR,...]
#   scripts/tango-db.sh stop [--dir DIR]
#
# start makes the folder's MariaDB data and the tango schema the first time,
# starts MariaDB (its own Unix socket in DIR, no TCP port) and DataBaseds,
# defines the server zrtango/FAMILY with its unit device zr/FAMILY/unit (and
# the module devices given), sets the unit device's Host and Port properties
# when given, and prints the TANGO_HOST to export. Running it again on a
# running folder only defines what it is given. stop ends both servers; the
# data stays in DIR for the next start.
#
# MariaDB runs as the user who runs this (as root with --user=root, which it
# wants told). Everything is Debian's: scripts/install-deps.sh installs it.
set -euo pipefail

# Tango's usual database port; a second database on one machine takes another.
default_tango_port=10000
default_dir=${XDG_STATE_HOME:-$HOME/.local/state}/zrtango/tango-db
# How long each server may take to come up or go.
start_timeout_s=60
stop_timeout_s=30
# The unit zrtango serves when told nothing else, and so its family.
default_unit_host=127.0.0.1
default_unit_port=9876
# Debian's tango-db: the server and the script dbconfig-common would run.
databaseds=/usr/lib/tango/DataBaseds
schema_script=/usr/share/dbconfig-common/data/tango-db/install/mysql
# DataBaseds serves the instance the schema script defines (sys/database/2).
databaseds_instance=2

usage() {
  sed -n '2,21s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

action=start
case "${1:-}" in
  start | stop)
    action=$1
    shift
    ;;
esac

dir=$default_dir
tango_port=$default_tango_port
listen=
family=
unit_host=
unit_port=
sspd=
temp=
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --dir) dir=$2 ;;
    --tango-port) tango_port=$2 ;;
    --listen) listen=$2 ;;
    --family) family=$2 ;;
    --unit-host) unit_host=$2 ;;
    --unit-port) unit_port=$2 ;;
    --sspd) sspd=$2 ;;
    --temp) temp=$2 ;;
    *) usage ;;
  esac
  shift 2
done
if [ "$action" = stop ] && [ ! -d "$dir" ]; then
  echo "tango-db: no database folder $dir"
  exit 0
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

data=$dir/mariadb
socket=$dir/mariadb.sock
# MariaDB's temporary tables: two servers bootstrapping at once in one /tmp
# trip over each other's ("Unknown table 'mysql.tmp_user_sys'").
tmp=$dir/tmp
mariadb_pid=$dir/mariadb.pid
databaseds_pid=$dir/databaseds.pid
secrets=$dir/tango-db.conf
log=$dir/log
env_file=$dir/env

say() { echo "tango-db: $*"; }
fail() {
  echo "tango-db: $*" >&2
  exit 1
}

running() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Ends the process in the pid file and waits for it.
end_process() {
  local pidfile=$1 what=$2 pid waited=0
  if ! running "$pidfile"; then
    rm -f "$pidfile"
    return 0
  fi
  pid=$(cat "$pidfile")
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do
    if [ $waited -ge $((stop_timeout_s * 10)) ]; then
      kill -KILL "$pid" 2>/dev/null || true
      say "$what did not end within $stop_timeout_s s; killed"
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  rm -f "$pidfile"
  say "$what stopped"
}

if [ "$action" = stop ]; then
  end_process "$databaseds_pid" DataBaseds
  end_process "$mariadb_pid" MariaDB
  exit 0
fi

for tool in mariadb-install-db mariadbd mariadb mariadb-admin tango_admin /usr/bin/python3; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    fail "$tool is missing: run scripts/install-deps.sh (mariadb-server, tango-db)"
done
if [ ! -x "$databaseds" ] || [ ! -f "$schema_script" ]; then
  fail "Tango's database server is missing: run scripts/install-deps.sh (tango-db)"
fi
PATH=$PATH:/usr/sbin

case "$tango_port" in
  '' | *[!0-9]*) fail "--tango-port wants a TCP port, got \"$tango_port\"" ;;
esac
if [ -n "$listen" ]; then
  tango_host=$listen:$tango_port
else
  tango_host=$(hostname -f 2>/dev/null || hostname):$tango_port
fi
# MariaDB refuses to run as root unless told to; as anyone else it runs as them.
user=$(id -un)
mkdir -p "$log" "$tmp"

sql() { mariadb --no-defaults --socket="$socket" --user="$user" "$@"; }

# Waits until the command succeeds; fails when the server in the pid file
# (once written) has ended or the time is up.
wait_for() {
  local what=$1 pidfile=$2 deadline=$((SECONDS + start_timeout_s))
  shift 2
  until "$@" >/dev/null 2>&1; do
    if [ -f "$pidfile" ] && ! running "$pidfile"; then
      rm -f "$pidfile"
      fail "$what ended at start (see $log)"
    fi
    [ $SECONDS -lt $deadline ] || fail "$what did not come up within $start_timeout_s s (see $log)"
    sleep 0.1
  done
}

if ! running "$mariadb_pid"; then
  if [ ! -d "$data/mysql" ]; then
    say "making MariaDB's data in $data"
    mariadb-install-db --no-defaults --datadir="$data" --tmpdir="$tmp" --user="$user" --skip-test-db \
      --auth-root-authentication-method=socket >"$log/mariadb-install.log" 2>&1 ||
      fail "mariadb-install-db failed (see $log/mariadb-install.log)"
  fi
  # Only the Unix socket in this folder: no TCP port to clash with another.
  # In a session of its own: the servers outlive this script and its terminal.
  setsid mariadbd --no-defaults --datadir="$data" --tmpdir="$tmp" --socket="$socket" --skip-networking \
    --pid-file="$mariadb_pid" --log-error="$log/mariadb.log" --user="$user" </dev/null >/dev/null 2>&1 &
  wait_for MariaDB "$mariadb_pid" mariadb-admin --no-defaults --socket="$socket" --user="$user" ping
fi

if [ ! -f "$secrets" ]; then
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  sql -e "CREATE DATABASE IF NOT EXISTS tango;
    CREATE OR REPLACE USER 'tango'@'localhost' IDENTIFIED BY '$password';
    GRANT ALL PRIVILEGES ON tango.* TO 'tango'@'localhost';"
  say "making the tango schema"
  sql tango <"$schema_script" >"$log/schema.log" 2>&1 || fail "the tango schema failed (see $log/schema.log)"
  (umask 077 && echo "password=$password" >"$secrets")
fi
password=$(sed -n 's/^password=//p' "$secrets")

export TANGO_HOST=$tango_host
if ! running "$databaseds_pid"; then
  # DataBaseds takes the user, password and database from the environment;
  # the MariaDB client library finds the socket in MYSQL_HOME's my.cnf.
  printf '[client]\nsocket=%s\n' "$socket" >"$dir/my.cnf"
  MYSQL_HOME=$dir MYSQL_USER=tango MYSQL_PASSWORD=$password MYSQL_HOST=localhost MYSQL_DATABASE=tango \
    setsid "$databaseds" "$databaseds_instance" -ORBendPoint "giop:tcp:$listen:$tango_port" \
    </dev/null >"$log/databaseds.log" 2>&1 &
  echo $! >"$databaseds_pid"
  wait_for "DataBaseds (port $tango_port)" "$databaseds_pid" tango_admin --ping-database 1
fi

# zrtango's server and its devices. A device already defined is left as it
# is: tango_admin --add-server would define the server's admin device anew,
# which takes a running server off the database until it restarts.
host=${unit_host:-$default_unit_host}
port=${unit_port:-$default_unit_port}
family=${family:-${host//./-}_$port}
server=zrtango/$family
/usr/bin/python3 - "$server" "$family" "$sspd" "$temp" "$unit_host" "$unit_port" <<'EOF' || exit 1
import sys
import tango

server, family, sspd, temp, host, port = sys.argv[1:]
db = tango.Database()
devices = [("ZrUnit", "unit")]
devices += [("ZrSspd", "sspd" + a) for a in sspd.split(",") if a]
devices += [("ZrTemperature", "temp" + a) for a in temp.split(",") if a]
for cls, member in devices:
    name = "zr/%s/%s" % (family, member)
    try:
        held = db.get_device_info(name).ds_full_name
        if held.lower() != server.lower():
            sys.exit("tango-db: %s is defined for the server %s, not %s" % (name, held, server))
        continue
    except tango.DevFailed as failure:
        if failure.args[0].reason != "DB_DeviceNotDefined":
            raise
    info = tango.DbDevInfo()
    info.name, info._class, info.server = name, cls, server
    db.add_device(info)
# Through PyTango: tango_admin takes a value that starts with "-" for an option.
properties = {key: [value] for key, value in (("Host", host), ("Port", port)) if value}
if properties:
    db.put_device_property("zr/%s/unit" % family, properties)
EOF

echo "export TANGO_HOST=$tango_host" >"$env_file"
say "the Tango database serves at $tango_host (data and logs in $dir)"
say "the server $server is defined, with zr/$family/unit"
echo
echo "    export TANGO_HOST=$tango_host        # or: . $env_file"
echo "    zrtango --tango-db --family $family"
echo
echo "Stop it with: $0 stop --dir $dir"
