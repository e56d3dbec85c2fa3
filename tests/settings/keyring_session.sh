#!/bin/sh
# Runs a test program in a session bus of its own, with a home of its own,
# so that no desktop and no real keyring is touched:
#   keyring_session.sh keyring|no-service|silent PROGRAM ARGS...
# "keyring" starts gnome-keyring-daemon unlocked with a throwaway password
# and stops it afterwards;
# "no-service" gives a bus that can start no services at all; "silent" one
# whose Secret Service ($QNAGENT_SILENT_SERVICE, a program) never answers.
set -eu
mode=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/qnagent-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS QNAGENT_KEYRING
case "$mode" in
  keyring)
    # The daemon in the foreground, so that its pid is known and it is
    # stopped with the test, whatever the test did.
    dbus-run-session -- sh -c '
      printf %s test-login |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
      daemon=$!
      tries=0
      until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
          grep -q "boolean true"; do
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || { echo "gnome-keyring-daemon did not start" >&2; kill "$daemon"; exit 1; }
        sleep 0.1
      done
      status=0
      "$@" || status=$?
      kill "$daemon" 2>/dev/null || true
      wait "$daemon" 2>/dev/null || true
      exit "$status"' sh "$@"
    ;;
  silent)
    dbus-run-session -- sh -c '
      fifo=$HOME/ready
      mkfifo "$fifo"
      "$QNAGENT_SILENT_SERVICE" > "$fifo" &
      service=$!
      read -r ready < "$fifo"
      [ "$ready" = READY ] || { echo "the silent service did not start" >&2; exit 1; }
      status=0
      "$@" || status=$?
      kill "$service"
      wait "$service" 2>/dev/null || true
      exit "$status"' sh "$@"
    ;;
  no-service)
    cat > "$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$home/bus.conf" -- "$@"
    ;;
  *)
    echo "keyring_session.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
