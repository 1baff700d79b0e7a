#!/usr/bin/env bash
# with_vornserver.sh SERVER_EXE PROGRAM [ARGS...]
# Starts the loopback server on 127.0.0.1 and a free port with a throw-away
# login in a private folder, runs `PROGRAM ARGS... 127.0.0.1 PORT USER` with
# the password in VORN_PASSWORD, stops the server and exits with PROGRAM's
# status.
set -euo pipefail
server=$1
shift

dir=$(mktemp -d)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

users="$dir/users"
(umask 077; printf 'example:Pw-%s\n' "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')" >"$users")
password=$(cut -d: -f2- "$users")

# The server prints "listening on ADDRESS:PORT" once it accepts connections.
exec 3< <(exec "$server" --port 0 --memory --users "$users" --log error 2>&1)
pid=$!
line=""
if ! read -r -t 60 -u 3 line || [[ "$line" != "listening on "* ]]; then
  echo "the server did not start: $line" >&2
  exit 1
fi
cat <&3 >/dev/null &
port=${line##*:}

VORN_PASSWORD="$password" "$@" 127.0.0.1 "$port" example
