# Debian's squid as the users' HTTP proxy for the tests, sourced by bash
# scripts (tests/proxy/check, scripts/test-wine). It runs as a normal
# process of the test: its own configuration, pid file, logs and password
# file in one folder, three ports on 127.0.0.1, no cache, no system service;
# it never runs as root (as uid 65534 when the test is root, so that uid
# must reach the folder; else as the user running it), and squid_stop ends
# that one process by its pid.
#
#   squid_available                     whether squid is installed
#   squid_version
#   squid_start DIR PROVIDER_PORT       sets squid_pid and the ports below;
#                                       returns non-zero (its log on standard
#                                       error) when it cannot start
#   squid_stop
#   squid_log_lines                     the length of the access log so far
#   squid_logged LINE                   the requests logged after line LINE
#   squid_wait LINE COUNT               waits (up to ten seconds) until COUNT
#                                       requests follow line LINE
#   squid_marker                        a request of the test's own through
#                                       squid_open_port, waited for: every
#                                       request before it is logged by then
#
# The ports (each http://127.0.0.1:PORT):
#   squid_open_port      forwards everything from loopback, and tunnels
#                        CONNECT to any port
#   squid_refusing_port  the same, but "http_access deny" for CONNECT to
#                        PROVIDER_PORT: squid answers 403
#   squid_login_port     Basic proxy authentication (basic_ncsa_auth with a
#                        password file): $squid_user / $squid_password, else
#                        407 with Proxy-Authenticate
#
# The access log has one line per request, written when it ends (a tunnel
# when it closes): the port's name (open, refusing, login), squid's result
# (TCP_TUNNEL, TCP_MISS, TCP_DENIED), the status it answered, the method,
# the URL (host:port for CONNECT), and the proxy user ("-" when none).

# The proxy account; the password has characters a URL must escape, as
# $squid_password_in_url carries it.
squid_user='qn-proxy'
squid_password='Sq:P@ss/w0rd%'
squid_password_in_url='Sq%3AP%40ss%2Fw0rd%25'
# /usr/sbin is not on a normal user's PATH.
squid_program=$(command -v squid || echo /usr/sbin/squid)
squid_ncsa_helper=/usr/lib/squid/basic_ncsa_auth
squid_pid=""
squid_open_port=""
squid_refusing_port=""
squid_login_port=""
squid_dir=""

squid_available() { [[ -x $squid_program && -x $squid_ncsa_helper ]]; }
squid_version() { "$squid_program" -v | sed -n '1s/.*Version //p'; }

# What runs squid's commands as the user squid runs as (a command, not a
# function: squid started in the background must be the process $! names).
_squid_as_owner=()
[[ $(id -u) -eq 0 ]] && _squid_as_owner=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# Three different ports free on 127.0.0.1 right now.
_squid_free_ports() {
  python3 - << 'EOF'
import socket
sockets = [socket.socket(socket.AF_INET, socket.SOCK_STREAM) for _ in range(3)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
EOF
}

# _squid_write_config DIR PROVIDER_PORT
_squid_write_config() {
  local dir=$1 provider=$2
  cat > "$dir/squid.conf" << EOF
http_port 127.0.0.1:$squid_open_port name=open
http_port 127.0.0.1:$squid_refusing_port name=refusing
http_port 127.0.0.1:$squid_login_port name=login
pid_filename $dir/squid.pid
cache_log stdio:$dir/cache.log
logformat qnagent %>lp %Ss %>Hs %rm %ru %un
access_log stdio:$dir/access.log qnagent
logfile_rotate 0
cache_store_log none
coredump_dir $dir
# A proxy that keeps nothing: no cache, no disk state, no helpers but the
# password check, no name server but /etc/hosts.
cache deny all
cache_mem 0 MB
netdb_filename none
pinger_enable off
digest_generation off
dns_nameservers 127.0.0.1
max_filedescriptors 1024
shutdown_lifetime 0 seconds

auth_param basic program $squid_ncsa_helper $dir/passwords
auth_param basic realm qnagent-test
auth_param basic children 2

acl loopback src 127.0.0.1
acl refusing myportname refusing
acl login myportname login
acl provider port $provider
acl signed_in proxy_auth REQUIRED
http_access deny refusing CONNECT provider
http_access deny login !signed_in
http_access allow loopback
http_access deny all
EOF
}

# squid_start DIR PROVIDER_PORT: squid on three free ports (above).
squid_start() {
  local dir=$1 provider=$2 attempt i
  squid_dir=$dir
  mkdir -p "$dir"
  printf '%s:%s\n' "$squid_user" "$(openssl passwd -apr1 "$squid_password")" > "$dir/passwords"
  [[ $(id -u) -eq 0 ]] && chown -R 65534:65534 "$dir"
  chmod 600 "$dir/passwords"
  for attempt in 1 2 3 4 5; do
    read -r squid_open_port squid_refusing_port squid_login_port < <(_squid_free_ports)
    rm -f "$dir/squid.pid" "$dir/cache.log" "$dir/access.log"
    _squid_write_config "$dir" "$provider"
    if ! "${_squid_as_owner[@]}" "$squid_program" -k parse -f "$dir/squid.conf" > "$dir/parse.log" 2>&1; then
      cat "$dir/parse.log" >&2
      return 1
    fi
    # -N: in the foreground, one process, so that its pid is the one to stop.
    "${_squid_as_owner[@]}" "$squid_program" -N -f "$dir/squid.conf" < /dev/null > "$dir/squid.out" 2>&1 &
    squid_pid=$!
    # squid logs each port it listens on.
    for ((i = 0; i < 200; i++)); do
      [[ $(grep -c 'Accepting HTTP Socket connections' "$dir/cache.log" 2> /dev/null) -eq 3 ]] &&
        return 0
      kill -0 "$squid_pid" 2> /dev/null || break
      sleep 0.05
    done
    squid_stop
    # Another process took a port in between: try other ones.
    grep -q 'Address already in use' "$dir/cache.log" "$dir/squid.out" 2> /dev/null || break
  done
  cat "$dir/squid.out" "$dir/cache.log" >&2 2> /dev/null || true
  return 1
}

squid_stop() {
  [[ -n $squid_pid ]] || return 0
  kill -TERM "$squid_pid" 2> /dev/null || true
  wait "$squid_pid" 2> /dev/null || true
  squid_pid=""
}

squid_log_lines() { wc -l < "$squid_dir/access.log" 2> /dev/null || echo 0; }

# The requests logged after line MARK, the port named.
squid_logged() {
  tail -n "+$(($1 + 1))" "$squid_dir/access.log" |
    sed -e "s/^$squid_open_port /open /" -e "s/^$squid_refusing_port /refusing /" \
      -e "s/^$squid_login_port /login /"
}

# squid_wait MARK COUNT
squid_wait() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ $(squid_log_lines) -ge $(($1 + $2)) ]] && return 0
    sleep 0.05
  done
  return 1
}

# A GET through the open port for a closed port (squid answers it itself),
# logged after everything that went through squid before it.
squid_marker_url=http://127.0.0.1:1/qnagent-marker
squid_marker() {
  local mark
  mark=$(squid_log_lines)
  curl -s -o /dev/null --max-time 10 --noproxy '' -x "http://127.0.0.1:$squid_open_port" \
    "$squid_marker_url" || true
  local i
  for ((i = 0; i < 200; i++)); do
    squid_logged "$mark" | grep -F " $squid_marker_url " > /dev/null && return 0
    sleep 0.05
  done
  return 1
}
