# Debian's nginx as a sign-on server for the tests, sourced by bash scripts
# (tests/nginx/check, scripts/test-wine). It runs as a normal process of the
# test: its own configuration, pid file, logs and temporary files in one
# folder, HTTPS on a free loopback port, no system service, no fixed port;
# nginx_stop ends that one process by its pid.
#
#   nginx_available                      whether nginx is installed
#   nginx_start DIR CERT_FILE KEY_FILE   sets nginx_pid, nginx_port, nginx_url,
#                                        nginx_modern_url
#   nginx_stop
#   nginx_log_lines                      the length of the access log so far
#   nginx_logged LINE FIELDS             fields of the requests after LINE
#   nginx_login_checks LINE [PREFIX]     checks the two posts of a login of
#                                        $nginx_user (at $nginx_url/PREFIX)
#                                        logged after line LINE
#   nginx_login_connections LINE         how many connections carried them
#
# The exchange it serves (one location per answer, "return" for each; nginx
# itself answers 405 to a POST on a static file):
#   SSOUrl $nginx_url          a login that succeeds: the first post answers
#                              "OK" + $nginx_request_id, the second the final
#                              page with the values of nginx_fields
#   SSOUrl $nginx_url/chunked  the same login, both replies chunked (no
#                              Content-Length)
#   SSOUrl $nginx_url/closing  the same login; nginx closes the connection
#                              after the first post ("Connection: close")
#   SSOUrl $nginx_url/brief    the same login; nginx closes a connection that
#                              stays idle for one second
#   SSOUrl $nginx_url/large, /large-chunked
#                              the same login, the final page carrying
#                              nginx_large_fields, with a length and chunked
#   SSOUrl $nginx_modern_url   the login at a server that speaks TLS 1.3 only
#                              (its own port; access-modern.log records
#                              $connection, URI, status and $ssl_protocol)
#   SSOUrl $nginx_url/refused  the first post answers "wrongPassword"
#   SSOUrl $nginx_url/bad-gateway, /missing, /maintenance
#                              the first post meets nginx's own 502 page, its
#                              own 404 page, and a 503 maintenance page;
#   SSOUrl $nginx_url/busy     a 503 maintenance page in GBK
#                              titled $nginx_busy_title
#
# nginx reads a request body only for a handler that wants it, and logs
# $request_body only when the body is then in memory: so each answer is
# proxied to a second server on a Unix socket in DIR, and the front server
# logs, one tab-separated line per request: $connection, method, URI,
# status, Host, Content-Type, body, and the Transfer-Encoding of its reply.

# Has characters that a form must escape ("+", "/", "=").
nginx_request_id='R7a2c+9/Qx='
nginx_fields=(
  'SAMLResponse=PHNhbWxwOlJlc3BvbnNlIElEPSJfbmdpbngiLz4+Pw=='
  'ssoToken=ST-7c4e1f0b9a3d-nginx'
  'checkTime=1766390400000'
  'cipherCode=0f1e2d3c4b5a69788796a5b4c3d2e1f0'
  'iv=a1b2c3d4e5f60718293a4b5c6d7e8f90'
)
# A SAMLResponse of about 45 KB, as large as signed assertions get, and the
# fields of the final page that carries it (SSOUrl $nginx_url/large).
nginx_large_saml=$(seq 1 7000 | base64 -w 0)
nginx_large_fields=("SAMLResponse=$nginx_large_saml" "${nginx_fields[@]:1}")
# The title of the GBK maintenance page (SSOUrl $nginx_url/busy).
nginx_busy_title='系统维护中，请稍后再试'
# /usr/sbin is not on a normal user's PATH.
nginx_program=$(command -v nginx || echo /usr/sbin/nginx)
nginx_pid=""
nginx_port=""
nginx_url=""
nginx_modern_url=""
nginx_dir=""

nginx_available() { [[ -x $nginx_program ]]; }
nginx_version() { "$nginx_program" -v 2>&1 | sed 's/.*nginx\///'; }

# A port free on 127.0.0.1 (and on ::1 when the machine has it) right now.
_nginx_free_port() {
  python3 - << 'EOF'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
try:
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s6.bind(("::1", port))
    print(port, "ipv6")
except OSError as e:
    print(port, "ipv4" if e.errno == 99 else "busy")  # 99: no ::1 here
EOF
}

# _nginx_final_page FIELD...: the final page carrying FIELD (NAME=VALUE) pairs.
_nginx_final_page() {
  local field
  printf '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n'
  printf '<title>Redirecting</title>\n</head>\n<body onload="document.forms[0].submit()">\n'
  printf '  <form method="post" action="https://sp.invalid/acs">\n'
  for field in "$@"; do
    printf '    <input type="hidden" name="%s" value="%s">\n' "${field%%=*}" "${field#*=}"
  done
  printf '  </form>\n</body>\n</html>\n'
}

# _nginx_write_config DIR CERT KEY PORT LISTEN_IPV6 MODERN_PORT
_nginx_write_config() {
  local dir=$1 cert=$2 key=$3 port=$4 ipv6=$5 modern=$6 back=unix:$1/back.sock
  local page
  page=$(_nginx_final_page "${nginx_fields[@]}")
  page=${page//\'/\\\'}
  local listen6=""
  local modern6=""
  if [[ $ipv6 == ipv6 ]]; then
    listen6="listen [::1]:$port ssl;"
    modern6="listen [::1]:$modern ssl;"
  fi
  cat > "$dir/nginx.conf" << EOF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  # The whole body in memory, so that \$request_body can be logged.
  client_body_buffer_size 64k;
  client_body_in_single_buffer on;
  log_format exchange '\$connection\t\$request_method\t\$request_uri\t\$status\t\$http_host\t\$content_type\t\$request_body\t\$sent_http_transfer_encoding';
  log_format modern '\$connection\t\$request_uri\t\$status\t\$ssl_protocol';

  server {
    listen 127.0.0.1:$port ssl;
    $listen6
    server_name localhost;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    root $dir/html;
    access_log $dir/access.log exchange;
    proxy_http_version 1.1;
    proxy_set_header Connection "";

    location = /sso/loginSPProvideLoginInfoServlet { proxy_pass http://$back:/accept; }
    location = /idpSSO { proxy_pass http://$back:/final-page; }
    # A filter that changes nothing but drops the Content-Length: nginx
    # then sends the reply chunked.
    location = /chunked/sso/loginSPProvideLoginInfoServlet {
      proxy_pass http://$back:/accept;
      sub_filter_types *;
      sub_filter 'OK' 'OK';
    }
    location = /chunked/idpSSO {
      proxy_pass http://$back:/final-page;
      sub_filter '</form>' '</form>';
    }
    location = /closing/sso/loginSPProvideLoginInfoServlet {
      keepalive_requests 1;
      proxy_pass http://$back:/accept;
    }
    location = /closing/idpSSO { proxy_pass http://$back:/final-page; }
    location = /brief/sso/loginSPProvideLoginInfoServlet {
      keepalive_timeout 1s;
      proxy_pass http://$back:/accept;
    }
    location = /brief/idpSSO {
      keepalive_timeout 1s;
      proxy_pass http://$back:/final-page;
    }
    # The final page read from a file (nginx serves files only to GET), as
    # it came and chunked.
    location = /large/sso/loginSPProvideLoginInfoServlet { proxy_pass http://$back:/accept; }
    location = /large/idpSSO {
      proxy_method GET;
      proxy_pass http://$back:/final-large.html;
    }
    location = /large-chunked/sso/loginSPProvideLoginInfoServlet {
      proxy_pass http://$back:/accept;
      sub_filter_types *;
      sub_filter 'OK' 'OK';
    }
    location = /large-chunked/idpSSO {
      proxy_method GET;
      proxy_pass http://$back:/final-large.html;
      sub_filter '</form>' '</form>';
    }
    # A maintenance page in GBK (error_page serves it as GET).
    location = /busy/sso/loginSPProvideLoginInfoServlet {
      error_page 503 /busy.html;
      return 503;
    }
    location = /busy.html {
      internal;
      root $dir/pages;
      default_type text/html;
      # Labels the page; without a source_charset nginx converts nothing.
      charset gbk;
    }
    location = /refused/sso/loginSPProvideLoginInfoServlet { proxy_pass http://$back:/refuse; }
    # Nothing listens there: nginx answers with its own 502 page.
    location /bad-gateway/ { proxy_pass http://unix:$dir/nobody.sock:/; }
    location = /maintenance/sso/loginSPProvideLoginInfoServlet {
      proxy_pass http://$back:/maintenance;
    }
    # Everything else is a static file that does not exist: nginx's 404.
  }

  # TLS 1.3 only, as a "modern" configuration has it (a server of its own:
  # nginx takes the protocols of a port from its first server).
  server {
    listen 127.0.0.1:$modern ssl;
    $modern6
    server_name localhost;
    ssl_protocols TLSv1.3;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    access_log $dir/access-modern.log modern;
    location = /sso/loginSPProvideLoginInfoServlet { proxy_pass http://$back:/accept; }
    location = /idpSSO { proxy_pass http://$back:/final-page; }
  }

  server {
    listen $back;
    default_type text/plain;
    location = /accept { return 200 'OK$nginx_request_id'; }
    location = /final-large.html {
      root $dir/pages;
      default_type 'text/html; charset=UTF-8';
    }
    location = /refuse { return 200 'wrongPassword'; }
    location = /final-page {
      default_type 'text/html; charset=UTF-8';
      return 200 '$page';
    }
    location = /maintenance {
      default_type text/html;
      return 503 '<html><head><title>Down for maintenance</title></head><body><h1>Down for maintenance</h1><p>Back at 06:00.</p></body></html>';
    }
  }
}
EOF
}

# nginx_start DIR CERT_FILE KEY_FILE: starts nginx serving the exchange above
# over HTTPS with that certificate; returns non-zero (its error log on
# standard error) when it cannot start.
nginx_start() {
  local dir=$1 cert=$2 key=$3 attempt port family modern modern_family i
  nginx_dir=$dir
  mkdir -p "$dir/html" "$dir/temp" "$dir/pages"
  # Pages too large for a "return" in the configuration, served as files.
  _nginx_final_page "${nginx_large_fields[@]}" > "$dir/pages/final-large.html"
  printf '<html><head><title>%s</title></head><body><h1>%s</h1></body></html>' \
    "$nginx_busy_title" "$nginx_busy_title" | iconv -f UTF-8 -t GBK > "$dir/pages/busy.html"
  for attempt in 1 2 3 4 5; do
    read -r port family < <(_nginx_free_port)
    read -r modern modern_family < <(_nginx_free_port)
    [[ $family == busy || $modern_family == busy || $port == "$modern" ]] && continue
    rm -f "$dir/nginx.pid" "$dir/back.sock" "$dir/error.log"
    _nginx_write_config "$dir" "$cert" "$key" "$port" "$family" "$modern"
    "$nginx_program" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" < /dev/null > "$dir/nginx.out" 2>&1 &
    nginx_pid=$!
    # The pid file is written once the listening sockets are open.
    for ((i = 0; i < 100; i++)); do
      [[ -s $dir/nginx.pid ]] && break
      kill -0 "$nginx_pid" 2> /dev/null || break
      sleep 0.05
    done
    if [[ -s $dir/nginx.pid ]] && kill -0 "$nginx_pid" 2> /dev/null; then
      nginx_port=$port
      nginx_url=https://localhost:$port
      nginx_modern_url=https://localhost:$modern
      return 0
    fi
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
    nginx_pid=""
    # Another process took the port in between: try another one.
    grep -q 'Address already in use' "$dir/error.log" "$dir/nginx.out" 2> /dev/null || break
  done
  cat "$dir/nginx.out" "$dir/error.log" >&2 2> /dev/null || true
  return 1
}

nginx_stop() {
  [[ -n $nginx_pid ]] || return 0
  kill -TERM "$nginx_pid" 2> /dev/null || true
  wait "$nginx_pid" 2> /dev/null || true
  nginx_pid=""
}

nginx_log_lines() { wc -l < "$nginx_dir/access.log" 2> /dev/null || echo 0; }

# nginx_logged MARK FIELDS: fields (cut -f) of the requests logged after
# line MARK, one line each.
nginx_logged() { tail -n "+$(($1 + 1))" "$nginx_dir/access.log" | cut -f"$2"; }

# The account both tests log in with: "+", "@", blank, "&", "=", "%", "/",
# "~" and Chinese characters all go out escaped, "*" and "." as they are.
nginx_user='li.wei+ops@例子.cn'
nginx_password='Pa ss&w=rd%中/~*'
_nginx_sent_user='li.wei%2Bops%40%E4%BE%8B%E5%AD%90.cn'
_nginx_sent_password='Pa+ss%26w%3Drd%25%E4%B8%AD%2F%7E*'
_nginx_fields_after_id="&act=&signedInfo=&needAuth=&kickout=N&entityId=&assertHashType=3&name=$_nginx_sent_user&password=$_nginx_sent_password&authCode=&ydname=&ydpassword="

# nginx_login_checks MARK [PREFIX]: checks the two posts of the login of
# $nginx_user at $nginx_url/PREFIX that follow line MARK of the access log,
# one "ok - " or "not ok - " line each; returns non-zero when one fails.
nginx_login_checks() {
  local mark=$1 prefix=${2:+/$2} label=${2:+$2: } failures=0
  _nginx_expect() {
    if [[ $2 == "$3" ]]; then echo "ok - $label$1"; else
      echo "not ok - $label$1"
      printf '    expected: %s\n    actual:   %s\n' "$3" "$2"
      failures=$((failures + 1))
    fi
  }
  local posts
  posts=$(nginx_logged "$mark" 2-4 | head -n 2 | tr '\t\n' ' |')
  _nginx_expect "nginx received the two posts of the login, to the two paths" "$posts" \
    "POST $prefix/sso/loginSPProvideLoginInfoServlet 200|POST $prefix/idpSSO 200|"
  _nginx_expect "the first body: every field in order, form-encoded as UTF-8" \
    "$(nginx_logged "$mark" 7 | sed -n 1p)" "ReqID=$_nginx_fields_after_id"
  _nginx_expect "the second body: the request id escaped, the same fields in the same order" \
    "$(nginx_logged "$mark" 7 | sed -n 2p)" "ReqID=R7a2c%2B9%2FQx%3D$_nginx_fields_after_id"
  _nginx_expect "Host of both posts is localhost and the port" \
    "$(nginx_logged "$mark" 5 | head -n 2 | sort -u)" "localhost:$nginx_port"
  _nginx_expect "Content-Type of both posts" "$(nginx_logged "$mark" 6 | head -n 2 | sort -u)" \
    "application/x-www-form-urlencoded; charset=UTF-8"
  local encoding=-
  [[ ${2:-} == *chunked ]] && encoding=chunked
  _nginx_expect "Transfer-Encoding of both replies: $encoding" \
    "$(nginx_logged "$mark" 8 | head -n 2 | tr '\n' ' ')" "$encoding $encoding "
  [[ $failures -eq 0 ]]
}

# The number of connections that carried the two posts after line MARK.
nginx_login_connections() { nginx_logged "$1" 1 | head -n 2 | sort -u | wc -l; }
