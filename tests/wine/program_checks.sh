# Checks of qnagent.exe as a user meets it, sourced by scripts/test-wine
# after the installer checks (it uses that script's helpers and those of
# registration_checks.sh and installer_checks.sh):
#   - the program copied into a folder of its own: version, help, the
#     settings folder (%APPDATA%\qnagent, QNAGENT_CONFIG_DIR, --config-dir,
#     a config.ini beside the program), config set and get, logins with
#     --password-stdin at the provider whose authority is in the prefix's
#     Root store, --json parsed, the exit statuses of Linux, --remember,
#     the lines of --export for cmd run by cmd;
#   - on a console (a pseudo-terminal through script(1)): Chinese texts
#     shown right, the password prompt without echo, Ctrl-C ending with 130;
#   - --cacert FILE: an authority trusted through the file alone, and every
#     other check of the server's certificate kept (name, dates, usage, the
#     issuer), with no form sent to a server that fails one;
#   - the package installed by msiexec with SSOURL=: qnagent found on PATH
#     by cmd, config.ini written, the product's name, help link and version,
#     upgrades with and without SSOURL, and removal.
# Wine's powershell.exe is an empty stub, so nothing here runs PowerShell.

echo "== qnagent.exe"
exe=$root/$win_build/bin/qnagent.exe
mkdir -p "$work/program"

# program NAME INPUT COMMAND...: runs COMMAND with INPUT on standard input;
# sets program_status, program_out and program_err (CRs removed).
program() {
  local name=$1 input=$2
  shift 2
  program_status=0
  printf '%s' "$input" | timeout 120 "$@" > "$work/program/$name.out" \
    2> "$work/program/$name.err" || program_status=$?
  program_out=$(tr -d '\r' < "$work/program/$name.out")
  program_err=$(tr -d '\r' < "$work/program/$name.err")
}
# expect_run LABEL STATUS [TEXT]: the last program's status, and TEXT in
# what it wrote to standard output or error.
expect_run() {
  if [[ $program_status -eq $2 && (-z ${3:-} || "$program_out$program_err" == *"$3"*) ]]; then
    pass "$1"
  else
    fail "$1 (status $program_status, wanted $2): $(head -c 300 <<< "$program_out $program_err")"
  fi
}

imports=$("$triple-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort |
  tr '\n' ' ')
unexpected=$(tr ' ' '\n' <<< "$imports" | grep -vxE '(advapi32|bcrypt|crypt32|kernel32|msvcrt|ole32|oleaut32|shell32|winhttp)\.dll|' || true)
if [[ -z $unexpected ]]; then
  pass "qnagent.exe imports only system DLLs ($imports)"
else
  fail "qnagent.exe imports only system DLLs: also $unexpected"
fi

# ini_text FILE: a config.ini as UTF-8, whether the file is UTF-16 (as the
# program writes a new one) or in the ANSI code page (as the Installer does).
ini_text() {
  if [[ $(head -c 2 "$1" 2> /dev/null | od -An -tx1 | tr -d ' ') == fffe ]]; then
    iconv -f UTF-16 -t UTF-8 < "$1" | tr -d '\r'
  else
    tr -d '\r' < "$1" 2> /dev/null
  fi
}

# The program in a folder of its own, without a config.ini beside it.
copied='C:\qnagent-cli\qnagent.exe'
mkdir -p "$WINEPREFIX/drive_c/qnagent-cli"
cp "$exe" "$WINEPREFIX/drive_c/qnagent-cli/"
qn() {  # qn NAME INPUT ARGS...: the copied program
  local name=$1 input=$2
  shift 2
  program "$name" "$input" "$wine" "$copied" "$@"
}

qn version "" --version
expect_run "qnagent.exe --version prints the component's \"1.00\"" 0 "(component 1.00)"
qn help "" --help
if [[ $program_status -eq 0 && $program_out == *'%APPDATA%\qnagent'* &&
  $program_out == *"beside the Windows store"* && $program_out != *0700* &&
  $program_out != *XDG* ]]; then
  pass "--help names the Windows settings folder and trust, nothing of POSIX systems"
else
  fail "--help names the Windows settings folder and trust, nothing of POSIX systems"
fi

echo "== qnagent.exe: the settings folder"
appdata=$("$wine" cmd /c echo '%APPDATA%' 2> /dev/null | tr -d '\r')
qn path-default "" config path
expect_equal "config path is %APPDATA%\\qnagent\\config.ini by default" "$program_out" \
  "$appdata\\qnagent\\config.ini"
qn set-default "" config set SSOUrl "${idp_url[tls]}"
appdata_ini=$WINEPREFIX/drive_c/${appdata#C:\\}
appdata_ini=${appdata_ini//\\//}/qnagent/config.ini
if [[ $program_status -eq 0 && -f $appdata_ini ]] &&
  grep -qxF "SSOUrl=${idp_url[tls]}" <<< "$(ini_text "$appdata_ini")"; then
  pass "config set makes %APPDATA%\\qnagent and writes SSOUrl into its config.ini"
else
  fail "config set makes %APPDATA%\\qnagent and writes SSOUrl into its config.ini (status $program_status)"
fi
# Wine keeps no access lists of files, but maps a new folder's to its Unix
# mode: the user's entry to the owner's bits, no entry for everyone to none
# for others (a folder made without one is 755).
modes=$(stat -c %a "${appdata_ini%/config.ini}" 2> /dev/null)
if [[ $modes == *0 ]]; then
  pass "the folder the program makes grants nothing to everyone (Wine shows mode $modes)"
else
  fail "the folder the program makes grants nothing to everyone: mode $modes"
fi
qn get-default "" config get SSOUrl
expect_equal "config get reads it back" "$program_out" "${idp_url[tls]}"
program path-env "" env QNAGENT_CONFIG_DIR='C:\qnagent-env' "$wine" "$copied" config path
expect_equal "QNAGENT_CONFIG_DIR names the folder" "$program_out" 'C:\qnagent-env\config.ini'
program path-option "" env QNAGENT_CONFIG_DIR='C:\qnagent-env' "$wine" "$copied" \
  --config-dir 'C:\qnagent-settings\deeper' config path
if [[ $program_out == 'C:\qnagent-settings\deeper\config.ini' &&
  -d $WINEPREFIX/drive_c/qnagent-settings/deeper ]]; then
  pass "--config-dir wins over QNAGENT_CONFIG_DIR and is made at once"
else
  fail "--config-dir wins over QNAGENT_CONFIG_DIR and is made at once: $program_out"
fi
printf '[Profile]\r\nSSOUrl=https://beside.example.com\r\n' > "$WINEPREFIX/drive_c/qnagent-cli/config.ini"
qn path-beside "" config get SSOUrl
expect_equal "a config.ini beside the program is used before %APPDATA%" "$program_out" \
  "https://beside.example.com"
rm "$WINEPREFIX/drive_c/qnagent-cli/config.ini"

echo "== qnagent.exe: logins and exit statuses"
settings='C:\qnagent-settings'
login() {  # login NAME INPUT ARGS...: the copied program with its own settings
  local name=$1 input=$2
  shift 2
  qn "$name" "$input" --config-dir "$settings" "$@"
}
login set-url "" config set SSOUrl "${idp_url[tls]}"
login lines $'demo-pass-2026\n' login demo --password-stdin
if [[ $program_status -eq 0 &&
  $(cut -d= -f1 <<< "$program_out" | tr '\n' ' ') == "SAMLResponse ssoToken checkTime cipherCode iv " &&
  $program_out == *$'\nssoToken=ST-'* ]]; then
  pass "login --password-stdin at the provider in the Root store prints the five fields"
else
  fail "login --password-stdin at the provider in the Root store prints the five fields: $program_out $program_err"
fi
login json $'demo-pass-2026\r\n' login demo --password-stdin --json
json_check=$(python3 -c '
import json, sys
fields = json.loads(sys.stdin.read())
print("ok" if list(fields) == ["SAMLResponse", "ssoToken", "checkTime", "cipherCode", "iv"]
      and fields["ssoToken"].startswith("ST-") else fields)' <<< "$program_out" 2>&1)
expect_equal "login --json prints one JSON object with the five fields (a CR LF line end read too)" \
  "$program_status $json_check" "0 ok"
login locked $'demo-pass-2026\n' login locked --password-stdin
expect_run "a refused account exits 1 with the description in UTF-8" 1 "账号被锁定。"
login locked-json $'demo-pass-2026\n' login locked --password-stdin --json
json_check=$(python3 -c '
import json, sys
error = json.loads(sys.stdin.read())["error"]
print("ok" if error["number"] == 5 and error["kind"] == "account" else error)' \
  <<< "$program_err" 2>&1)
expect_equal "with --json the refusal is one JSON object on standard error" \
  "$program_status $json_check" "1 ok"
login usage "" login demo --password secret
expect_run "a usage error exits 2 without repeating the password" 2 "--password-stdin"
[[ $program_err != *secret* ]] || fail "the usage error repeats the password"
login unreachable $'demo-pass-2026\n' config set SSOUrl "${idp_url[untrusted]}"
login untrusted $'demo-pass-2026\n' login demo --password-stdin
expect_run "a provider whose authority is not trusted exits 3" 3 "failed"
login set-back "" config set SSOUrl "${idp_url[tls]}"
login bad-boolean "" config set rememberUserName yes
expect_run "config set of a value that does not convert exits 2" 2
printf '[Profile]\r\nSSOUrl=%s\r\nRememberUserName=yes\r\n' "${idp_url[tls]}" \
  > "$WINEPREFIX/drive_c/qnagent-settings/config.ini"
login stored-bad "" config get rememberUserName
expect_run "a stored value that does not convert exits 4" 4 "13"
login fix "" config set rememberUserName True
login remember $'demo-pass-2026\n' login demo --password-stdin --remember
login remembered "" login
expect_run "after login --remember a login with neither user nor password succeeds" 0 "ssoToken=ST-"
stored=$(ini_text "$WINEPREFIX/drive_c/qnagent-settings/config.ini" | sed -n 's/^LastPassword=//p')
if [[ $stored == p1:* ]]; then
  pass "login --remember stores the password under data protection (p1:), not v1:"
else
  fail "login --remember stores the password under data protection (p1:): ${stored:0:3}"
fi
login status "" status
expect_run "status names data protection as what keeps the password" 0 "Protected by: Windows data protection"

# The lines of --export --shell cmd, run by cmd. (The usual "for /f ... do
# %L" is not: Wine's cmd keeps no variable set inside a for /f loop.)
printf 'demo-pass-2026\r\n' > "$WINEPREFIX/drive_c/qnagent-settings/password.txt"
printf '@echo off\r\n%s --config-dir %s login demo --password-stdin --export --shell cmd < %s > %s\r\ncall %s\r\necho token=%%QNAGENT_SSO_TOKEN%% iv=%%QNAGENT_IV%%\r\n' \
  "$copied" "$settings" "$settings\\password.txt" "$settings\\lines.cmd" "$settings\\lines.cmd" \
  > "$WINEPREFIX/drive_c/qnagent-settings/export.cmd"
program export-cmd "" "$wine" cmd /c 'C:\qnagent-settings\export.cmd'
if [[ $program_out =~ token=ST-[0-9a-f]+\ iv=[0-9a-f]{32} ]]; then
  pass "cmd sets the variables of login --export --shell cmd"
else
  fail "cmd sets the variables of login --export --shell cmd: $program_out $program_err"
fi
login export-ps $'demo-pass-2026\n' login demo --password-stdin --export
if [[ $program_status -eq 0 && $program_out =~ ^\$env:QNAGENT_SAML_RESPONSE\ =\ \' &&
  $program_out == *$'\n$env:QNAGENT_SSO_TOKEN = \'ST-'* ]]; then
  pass "login --export writes PowerShell lines by default (not run: Wine has no PowerShell)"
else
  fail "login --export writes PowerShell lines by default: $program_out"
fi

# exec: the command gets the five values in its environment, and its
# status is the program's.
login exec-env $'demo-pass-2026\n' exec --user demo --password-stdin cmd /c set QNAGENT_
if [[ $program_status -eq 0 && $program_out == *$'QNAGENT_SSO_TOKEN=ST-'* &&
  $program_out =~ QNAGENT_IV=[0-9a-f]{32} && $program_out != *$'\n$env:'* ]]; then
  pass "exec runs its command with the five values in its environment"
else
  fail "exec runs its command with the five values in its environment (status $program_status): $program_out $program_err"
fi
login exec-status $'demo-pass-2026\n' exec --user demo --password-stdin -- cmd /c exit 7
expect_run "exec exits with its command's status" 7
login exec-missing $'demo-pass-2026\n' exec --user demo --password-stdin no-such-command-here
expect_run "exec of a command not found exits 127 naming it" 127 "cannot run no-such-command-here"

echo "== qnagent.exe: post, addurl, config list, --verbose"
qn addurl "" addurl https://sso.example.com/ /idpSSO
expect_equal "addurl joins the two parts with one \"/\"" "$program_status $program_out" \
  "0 https://sso.example.com/idpSSO"
qn post "" -v post "${idp_url[plain]}/sso/loginSPProvideLoginInfoServlet" name=demo \
  password=demo-pass-2026 note=密码
if [[ $program_status -eq 0 && $program_out == OK* && $program_err == *"qnagent: "* &&
  $program_err != *demo-pass-2026* ]] &&
  grep -qF '"body":"name=demo&password=demo-pass-2026&note=%E5%AF%86%E7%A0%81"' \
    "$work/records/plain.jsonl"; then
  pass "post sends its arguments, Chinese ones too, as the UTF-8 form; -v traces it without values"
else
  fail "post sends its arguments, Chinese ones too, as the UTF-8 form: $program_out $program_err"
fi
login list "" config list
if [[ $program_status -eq 0 && $program_out == *$'\nSSOUrl='"${idp_url[tls]}"$'\n'* &&
  $program_out == *$'\nlastPassword=********\n'* && $program_out != *demo-pass-2026* ]]; then
  pass "config list shows the settings, the remembered password masked"
else
  fail "config list shows the settings, the remembered password masked: $program_out"
fi

echo "== qnagent.exe on a console"
if ! command -v script > /dev/null; then
  echo "skipped: script(1) is not installed"
else
  # console NAME KEYS COMMAND: runs COMMAND on a pseudo-terminal and, once
  # the password prompt shows, types KEYS; sets program_status and
  # program_out. Keys typed before the prompt could be echoed, so however
  # slowly the program starts, they wait for it.
  console() {
    local out=$work/program/$1.out fifo=$work/program/$1.keys keys i pid
    rm -f "$fifo"
    mkfifo "$fifo"
    timeout 120 script -qec "$3" /dev/null < "$fifo" > "$out" 2>&1 &
    pid=$!
    exec {keys}> "$fifo"
    if [[ -n $2 ]]; then
      for ((i = 0; i < 1200; i++)); do
        grep -q 'Password:' "$out" 2> /dev/null && break
        sleep 0.1
      done
      printf "$2" >&"$keys"
    fi
    program_status=0
    wait "$pid" || program_status=$?
    exec {keys}>&-
    program_out=$(tr -d '\r' < "$out")
  }
  run_exe="'$wine' '$copied' --config-dir '$settings'"
  console console-text "" "echo demo-pass-2026 | $run_exe login locked --password-stdin"
  expect_run "on a console the Chinese description reads right (WriteConsoleW)" 1 "账号被锁定。"
  console prompt 'demo-pass-2026\r' "$run_exe login demo"
  if [[ $program_status -eq 0 && $program_out == *Password:* && $program_out == *ssoToken=ST-* &&
    $program_out != *demo-pass-2026* ]]; then
    pass "the password typed at the prompt is not echoed and logs in"
  else
    fail "the password typed at the prompt is not echoed and logs in (status $program_status)"
  fi
  console interrupt '\003' "$run_exe login demo"
  expect_run "Ctrl-C at the password prompt ends the program with 130" 130
fi

echo "== qnagent.exe --cacert"
source "$root/tests/wine/test_pki.sh"
if ! make_test_pki "$work/pki"; then
  fail "the test certificates are made"
else
  declare -A pki_url
  for leaf in ok name expired client; do
    start_test_idp "pki-$leaf" --cert "$work/pki/$leaf.pem" --key "$work/pki/$leaf.key" \
      --ca "$work/pki/ca.pem" --record "$work/records/pki-$leaf.jsonl"
    pki_url[$leaf]=${idp_url[pki-$leaf]}
  done
  file_ca=$(winpath "$work/pki/ca.pem")
  store_ca=$(winpath "${idp_ca[tls]}")
  printf 'not a certificate\n' > "$work/pki/empty.pem"
  # Each case: the server, the CA file (none, the file's authority, or the
  # authority that is in the Root store), the status, a text of the error.
  while read -r label leaf ca status text; do
    options=()
    [[ $ca == file ]] && options=(--cacert "$file_ca")
    [[ $ca == store ]] && options=(--cacert "$store_ca")
    [[ $ca == empty ]] && options=(--cacert "$(winpath "$work/pki/empty.pem")")
    url=${pki_url[$leaf]:-${idp_url[$leaf]:-}}
    program "cacert-$label" "" "$wine" "$copied" "${options[@]}" post \
      "$url/sso/loginSPProvideLoginInfoServlet" name=demo password=demo-pass-2026
    expect_run "--cacert: ${label//_/ }" "$status" "${text//_/ }"
  done << 'END'
the_file's_authority_is_trusted ok file 0 OK
without_the_file_that_authority_is_not ok none 3 failed
an_authority_not_the_server's_is_refused ok store 3 issuer_not_trusted
the_Root_store_stays_trusted_beside_the_file tls file 0 OK
a_name_that_is_not_the_host's_is_refused name file 3 failed
an_expired_certificate_is_refused expired file 3 failed
a_certificate_not_for_servers_is_refused client file 3 not_for_servers
a_file_without_certificates_trusts_nothing ok empty 3 holds_no_certificate
END
  sent=""
  for leaf in name expired client; do
    [[ -s $work/records/pki-$leaf.jsonl ]] && sent+=" $leaf"
  done
  if [[ -z $sent && -s $work/records/pki-ok.jsonl ]]; then
    pass "--cacert: no form reaches a server whose certificate is refused"
  else
    fail "--cacert: no form reaches a server whose certificate is refused:$sent"
  fi
  # A login's two posts, through the file alone.
  login set-pki "" config set SSOUrl "${pki_url[ok]}"
  login cacert-login $'demo-pass-2026\n' --cacert "$file_ca" login demo --password-stdin
  expect_run "--cacert: login --password-stdin at a provider trusted through the file alone" 0 \
    "ssoToken=ST-"
fi

echo "== qnagent.exe installed by msiexec with SSOURL="
program_msi=$(package 1.0.0) || true
program_folder=${folder_of[$bits]}
installed_ini=$(unix_folder "$program_folder")/config.ini
system_path() {
  wine_reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH 2> /dev/null |
    tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p'
}
rm -f "$installed_ini" "$(unix_folder "${folder_of[32]}")/config.ini"
# Wine's Installer leaves the ";" of a part it removed from PATH behind (the
# installer checks above installed and removed the package), and Wine's cmd
# stops looking at the first empty entry: the prefix gets its PATH back as
# Windows' Installer would have left it.
wine_reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
  /t REG_EXPAND_SZ /d "$(system_path | sed 's/;;*/;/g; s/;$//')" /f > /dev/null
program msi-install "" "$wine" msiexec /i "$(winpath "$program_msi")" "SSOURL=${idp_url[tls]}" /qn
expect_run "msiexec /i with SSOURL= installs the package" 0
missing=""
for view in "${views[@]}"; do
  grep -qF "SSOUrl=${idp_url[tls]}" "$(unix_folder "${folder_of[$view]}")/config.ini" 2> /dev/null ||
    missing+=" ${folder_of[$view]}"
done
expect_equal "SSOURL is written as SSOUrl into the config.ini beside each DLL" "$missing" ""
[[ -f $(unix_folder "$program_folder")/qnagent.exe ]] ||
  fail "qnagent.exe is installed beside the $bits-bit DLL"
if [[ ";$(system_path);" == *";$program_folder\\;"* || ";$(system_path);" == *";$program_folder;"* ]]; then
  pass "the program's folder is on the system PATH"
else
  fail "the program's folder is on the system PATH: $(system_path)"
fi
program msi-version "" "$wine" cmd /c qnagent --version
expect_run "cmd /c finds qnagent on PATH" 0 "(component 1.00)"
program msi-path "" "$wine" cmd /c qnagent config path
expect_equal "the installed program uses the config.ini beside it" "$program_out" \
  "$program_folder\\config.ini"
program msi-login "" "$wine" cmd /c "echo demo-pass-2026| qnagent login demo --password-stdin --json"
expect_run "the installed program logs in at the SSOURL the package wrote" 0 '"ssoToken":"ST-'
uninstall=$(wine_reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null |
  tr -d '\r')
product=$(grep -A30 "DisplayName *REG_SZ *QNAGENT ($bits-bit)" <<< "$uninstall" || true)
if [[ -n $product ]] && grep -q 'DisplayVersion *REG_SZ *1\.0\.0' <<< "$product" &&
  grep -q 'HelpLink *REG_SZ *http' <<< "$product"; then
  pass "Programs and Features lists \"QNAGENT ($bits-bit)\" with its version and help link"
else
  fail "Programs and Features lists \"QNAGENT ($bits-bit)\" with its version and help link"
fi

# Upgrades: without SSOURL the value stays, with it the new one is written.
printf 'RememberUserName=True\r\n' >> "$installed_ini"
cp "$installed_ini" "$work/program/installed.ini"
newer=$(package 1.0.1) || true
program msi-upgrade "" "$wine" msiexec /i "$(winpath "$newer")" /qn
if [[ $program_status -eq 0 ]] && cmp -s "$installed_ini" "$work/program/installed.ini"; then
  pass "an upgrade without SSOURL leaves config.ini as it was"
else
  fail "an upgrade without SSOURL leaves config.ini as it was: $(tr -d '\r' < "$installed_ini")"
fi
newest=$(package 1.0.2) || true
program msi-upgrade-url "" "$wine" msiexec /i "$(winpath "$newest")" SSOURL=https://sso.example.com /qn
if [[ $program_status -eq 0 ]] && grep -qF 'SSOUrl=https://sso.example.com' "$installed_ini" &&
  grep -qF 'RememberUserName=True' "$installed_ini" && [[ $(grep -c SSOUrl "$installed_ini") -eq 1 ]]; then
  pass "an upgrade with SSOURL replaces SSOUrl and keeps the rest of config.ini"
else
  fail "an upgrade with SSOURL replaces SSOUrl and keeps the rest: $(tr -d '\r' < "$installed_ini")"
fi
expect_equal "after the upgrades one QNAGENT product is installed" "$(installed_products)" 1
cp "$installed_ini" "$work/program/installed.ini"
program msi-remove "" "$wine" msiexec /x "$(winpath "$newest")" /qn
if [[ $program_status -eq 0 && ! -e $(unix_folder "$program_folder")/qnagent.exe ]] &&
  cmp -s "$installed_ini" "$work/program/installed.ini"; then
  pass "msiexec /x removes qnagent.exe and keeps config.ini as it was"
else
  fail "msiexec /x removes qnagent.exe and keeps config.ini as it was"
fi
if [[ $(system_path) != *QNAGENT* ]]; then
  pass "msiexec /x takes the program's folder off the system PATH"
else
  fail "msiexec /x takes the program's folder off the system PATH: $(system_path)"
fi
rm -f "$installed_ini" "$(unix_folder "${folder_of[32]}")/config.ini"
