# A fresh Wine prefix for QNAGENT.dll and test identity providers on
# localhost, sourced by bash scripts (scripts/test-wine, bench/run-wine).
#
#   wine_arch_for BITS            sets triple, toolchain, wine_arch and wine
#                                 for 32 or 64; returns 2 for anything else
#   wine_build_dll FOLDER TOOLCHAIN
#                                 configures and builds the Windows build in
#                                 FOLDER (its log in FOLDER/build.log), in
#                                 turn with other builds of FOLDER, at a low
#                                 priority, with QNAGENT_BUILD_JOBS jobs
#                                 (default: nproc)
#   wine_environment PREFIX       exports WINEPREFIX and the rest for one
#                                 quiet prefix, clears proxy and CA variables
#   wine_new_prefix LOG           makes the prefix (wineboot) with a direct
#                                 connection as its user's Internet setting
#   wine_user_proxy SERVER BYPASS the prefix's user's Internet setting: the
#                                 fixed proxy SERVER (host:port) with the
#                                 bypass list BYPASS, or a direct connection
#                                 when SERVER is empty
#   winpath PATH                  the Windows spelling of a Linux path
#   start_idp NAME ARGS...        starts $idp_program on localhost; sets
#                                 idp_url[NAME], idp_ca[NAME], idp_pid[NAME]
#                                 and adds the pid to idp_pids; its output
#                                 goes to $work/NAME.out and NAME.err
#   stop_idps                     stops every provider start_idp started

source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"

wine_arch_for() {
  case $1 in
    32) triple=i686-w64-mingw32 toolchain=cmake/mingw-w64-i686.cmake wine_arch=win32 wine=wine ;;
    # Wine's own programs (cscript, regsvr32, reg) run as 64-bit programs only
    # through wine64; plain "wine" starts their 32-bit twins.
    64)
      triple=x86_64-w64-mingw32 toolchain=cmake/mingw-w64-x86_64.cmake wine_arch=win64
      wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
      ;;
    *) return 2 ;;
  esac
}

wine_build_dll() { build_in_turn "$1" _wine_build_dll "$@"; }
_wine_build_dll() {
  if [[ ! -f $1/CMakeCache.txt ]]; then
    cmake -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" > /dev/null
  fi
  # Below the priority of tests that may run beside it (scripts/test).
  nice -n 10 cmake --build "$1" -j "${QNAGENT_BUILD_JOBS:-$(nproc)}" > "$1/build.log" 2>&1
}

wine_environment() {
  export WINEPREFIX=$1 WINEARCH=$wine_arch WINEDEBUG=-all
  # No Mono or Gecko: nothing here needs them, and asking for them costs time.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # Loopback servers only: Wine's WinHTTP would otherwise take a proxy from
  # the environment, and the trust store is the prefix's own.
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE REQUESTS_CA_BUNDLE
}

wine_new_prefix() {
  wineboot -i > "$1" 2>&1
  # A fresh prefix has no Internet settings, which Wine reads as "detect the
  # proxy automatically": every post would look for a WPAD server off this
  # machine. The prefix's user gets a direct connection instead.
  local attempt
  for attempt in 1 2 3; do
    wine_user_proxy "" "" >> "$1" 2>&1 && return 0
    sleep 1
  done
  return 1
}

# A DWORD, little-endian, and a text after its length, in hex.
_wine_hex_dword() {
  printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
_wine_hex_text() {
  local LC_ALL=C
  _wine_hex_dword "${#1}"
  printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'
}

# The connection settings blob WinHttpGetIEProxyConfigForCurrentUser reads
# (WinINet layout: magic 0x46, a counter, flags 1 = direct | 2 = fixed
# proxy, then the proxy, the bypass list and the script address, each a
# text after its length).
wine_user_proxy() {
  local flags=1
  [[ -n $1 ]] && flags=3
  "$wine" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /f \
    /d "$(_wine_hex_dword 0x46)$(_wine_hex_dword 0)$(_wine_hex_dword "$flags")$(_wine_hex_text "$1")$(_wine_hex_text "$2")$(_wine_hex_text "")"
}

# Wine's drive Z: is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

declare -A idp_url idp_ca idp_pid
idp_pids=()
start_idp() {
  local name=$1
  shift
  "$idp_program" --port 0 --url-host localhost "$@" > "$work/$name.out" 2> "$work/$name.err" &
  idp_pids+=($!)
  idp_pid[$name]=$!
  local line="" i
  for ((i = 0; i < 200; i++)); do
    line=$(head -n 1 "$work/$name.out" 2> /dev/null || true)
    [[ $line == READY* ]] && break
    sleep 0.05
  done
  if [[ $line != READY* ]]; then
    cat "$work/$name.err" >&2
    echo "test identity provider $name did not start" >&2
    return 1
  fi
  read -r _ "idp_url[$name]" "idp_ca[$name]" <<< "$line"
}

stop_idps() {
  local pid
  for pid in "${idp_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${idp_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  idp_pids=()
}
