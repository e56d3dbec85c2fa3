# Registration checks that scripts/test-wine runs in its prefix, after the
# DLL's own tests have unregistered it (sourced: it uses that script's
# helpers and variables). Covers "ORB.Dictionary" kept when another class
# owns it, and, in a 64-bit prefix, the 32-bit and the 64-bit DLL registered
# side by side and unregistered in either order.

web_request_class='{2D06BAEE-7DDF-40F4-912E-03A7831D06B5}'
dictionary_class='{8AC63E0D-9CC5-412E-A4C5-24BCD89F589D}'
library_key='HKCR\TypeLib\{7BE34278-1663-4149-9B9F-BF762FA1807D}'
interface_key='HKCR\Interface\{83687CC3-2C72-4BB2-8BFA-64BD47036C87}'
# A class of some other component that owns "ORB.Dictionary" on a machine.
other_class='{6F0B5A0E-4C1D-4E7A-9B1E-2A7C3D9E8F10}'

# The programs and DLL of each registry view this prefix has.
if [[ $bits == 64 ]]; then
  views=(64 32)
  declare -A regsvr32_of=([32]='C:\windows\syswow64\regsvr32.exe' [64]=regsvr32)
  declare -A wine_of=([32]=wine [64]=$wine)
  declare -A dll_of=([32]='C:\qnagent-x86\QNAGENT.dll' [64]='C:\qnagent\QNAGENT.dll')
  declare -A host_of=([32]='C:\windows\syswow64\cscript.exe' [64]='C:\windows\system32\cscript.exe')
else
  views=(32)
  declare -A regsvr32_of=([32]=regsvr32) wine_of=([32]=wine) dll_of=([32]='C:\qnagent\QNAGENT.dll')
  declare -A host_of=([32]=cscript)
fi
# creation_check WHEN VIEW ERROR: both classes created by VIEW's cscript.
creation_check() {
  run_report "creation-$2-${1// /-}" "${wine_of[$2]}" "${host_of[$2]}" //nologo \
    "$(script creation.vbs)" "$2-bit cscript, $1" "QNAGENT.WebRequest=$3" \
    "QNAGENT.Dictionary=$3"
}

# wine_reg ARGS...: Wine's reg.exe, its errors left out; started again when
# Wine fails to start it (seen under load: "ShellExecuteEx failed"), so that
# such a hiccup is not taken for an answer.
wine_reg() {
  local out status attempt
  for attempt in 1 2 3; do
    status=0
    out=$("$wine" reg "$@" 2> /dev/null) || status=$?
    [[ $out == *"ShellExecuteEx failed"* ]] || break
    sleep 1
  done
  [[ -z $out ]] || printf '%s\n' "$out"
  return $status
}

# wine_retrying COMMAND...: a Wine program, its output dropped, started again
# (three tries in all) when it fails, as Wine now and then fails to start a
# program under load. A failure that stays is the caller's failed check, not
# the silent end of the run.
wine_retrying() {
  local attempt
  for attempt in 1 2 3; do
    "$@" > /dev/null 2>&1 && return 0
    sleep 1
  done
  return 1
}

# reg_default KEY [/reg:32|/reg:64]: the default value of KEY ("" if none).
reg_default() {
  wine_reg query "$1" /ve ${2:+"$2"} 2> /dev/null | tr -d '\r' |
    sed -n 's/^ *(Default) *REG_SZ *//p'
}
has_key() { wine_reg query "$1" ${2:+"$2"} > /dev/null 2>&1; }

# expect_keys present|absent LABEL VIEW KEY...: one check for all KEYs (VIEW
# is /reg:32, /reg:64 or "" for the prefix's only view).
expect_keys() {
  local want=$1 label=$2 view=$3 key wrong=""
  shift 3
  for key in "$@"; do
    if has_key "$key" "$view"; then
      [[ $want == present ]] || wrong+=" $key"
    else
      [[ $want == absent ]] || wrong+=" $key"
    fi
  done
  if [[ -z $wrong ]]; then
    pass "$label"
  else
    fail "$label:$wrong ${view:+($view)}"
  fi
}

expect_equal() {  # expect_equal LABEL ACTUAL EXPECTED
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: \"$2\", not \"$3\""; fi
}

section "\"ORB.Dictionary\": registered only where free, removed only while ours"
regsvr() {
  wine_retrying "$wine" regsvr32 /s "$@" 'C:\qnagent\QNAGENT.dll' || fail "regsvr32 $* QNAGENT.dll"
}
# Another component owns "ORB.Dictionary" before and after registration.
wine_reg add 'HKCR\ORB.Dictionary\CLSID' /ve /d "$other_class" /f > /dev/null
regsvr
expect_equal "regsvr32 keeps \"ORB.Dictionary\" that another class owns" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$other_class"
expect_equal "regsvr32 registers \"QNAGENT.Dictionary\" beside it" \
  "$(reg_default 'HKCR\QNAGENT.Dictionary\CLSID')" "$dictionary_class"
regsvr /u
expect_equal "regsvr32 /u keeps \"ORB.Dictionary\" that another class owns" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$other_class"
wine_reg delete 'HKCR\ORB.Dictionary' /f > /dev/null
regsvr
expect_equal "regsvr32 registers a free \"ORB.Dictionary\" to the built-in class" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$dictionary_class"
expect_equal "the class of \"QNAGENT.Dictionary\" is served by QNAGENT.dll" \
  "$(reg_default "HKCR\\CLSID\\$dictionary_class\\InprocServer32")" 'C:\qnagent\QNAGENT.dll'
# Another component installed later takes the ProgID over.
wine_reg add 'HKCR\ORB.Dictionary\CLSID' /ve /d "$other_class" /f > /dev/null
regsvr /u
expect_equal "regsvr32 /u keeps \"ORB.Dictionary\" taken over since" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$other_class"
wine_reg delete 'HKCR\ORB.Dictionary' /f > /dev/null
regsvr
regsvr /u
expect_keys absent "regsvr32 /u removes \"ORB.Dictionary\" while it is ours" "" \
  'HKCR\ORB.Dictionary' 'HKCR\QNAGENT.Dictionary' "HKCR\\CLSID\\$dictionary_class"

if [[ $bits == 64 ]]; then
  section "the 32-bit and the 64-bit DLL side by side"
  # The 32-bit DLL and the programs of the prefix's 32-bit half.
  build_windows "${QNAGENT_WIN32_BUILD:-build-win32}" cmake/mingw-w64-i686.cmake
  mkdir -p "$WINEPREFIX/drive_c/qnagent-x86"
  cp "${QNAGENT_WIN32_BUILD:-build-win32}/QNAGENT.dll" "$WINEPREFIX/drive_c/qnagent-x86/"
  cp "$install/config.ini" "$WINEPREFIX/drive_c/qnagent-x86/"
  register_view() {  # register_view 32|64 [/u]
    wine_retrying "${wine_of[$1]}" "${regsvr32_of[$1]}" /s ${2:+"$2"} "${dll_of[$1]}" ||
      fail "regsvr32 ${2:+$2 }of the $1-bit DLL"
  }
  # The keys one view's registration owns alone.
  keys=("HKCR\\CLSID\\$web_request_class" "HKCR\\CLSID\\$dictionary_class" "$interface_key")
  shared_keys=('HKCR\QNAGENT.WebRequest' 'HKCR\QNAGENT.Dictionary' 'HKCR\ORB.Dictionary')
  for first in 64 32; do
    second=$((96 - first))
    register_view 64
    register_view 32
    expect_keys present "both DLLs registered: the $first-bit view's keys" "/reg:$first" \
      "${keys[@]}" "$library_key\\1.0\\0\\win$first"
    expect_equal "both DLLs registered: the 32-bit view names the 32-bit DLL" \
      "$(reg_default "HKCR\\CLSID\\$web_request_class\\InprocServer32" /reg:32)" "${dll_of[32]}"
    register_view "$first" /u
    expect_keys absent "regsvr32 /u of the $first-bit DLL removes its view's keys" "/reg:$first" \
      "${keys[@]}" "$library_key\\1.0\\0\\win$first"
    expect_keys present "regsvr32 /u of the $first-bit DLL keeps the $second-bit view's keys" \
      "/reg:$second" "${keys[@]}" "$library_key\\1.0\\0\\win$second"
    expect_keys present "regsvr32 /u of the $first-bit DLL keeps the shared ProgIDs" "" \
      "${shared_keys[@]}"
    creation_check "$first-bit DLL unregistered first" "$second" 0
    creation_check "$first-bit DLL unregistered first" "$first" 429
    register_view "$second" /u
    expect_keys absent "regsvr32 /u of both DLLs removes every view's keys" "/reg:$second" \
      "${keys[@]}" "$library_key"
    expect_keys absent "regsvr32 /u of both DLLs removes the ProgIDs" "" "${shared_keys[@]}"
    creation_check "both DLLs unregistered" "$second" 429
  done
fi
