# Installer checks that scripts/test-wine runs in its prefix (sourced: it
# uses that script's helpers and those of registration_checks.sh). The
# package of the run's architecture is built by scripts/package-windows,
# installed and removed by msiexec, upgraded by a later version, and its
# registration compared with what regsvr32 writes for the same files.

section "the installer (msiexec)"
if [[ $bits == 64 ]]; then
  arch=x64
  declare -A folder_of=([64]='C:\Program Files\QNAGENT' [32]='C:\Program Files (x86)\QNAGENT')
else
  arch=x86
  declare -A folder_of=([32]='C:\Program Files\QNAGENT')
fi
unix_folder() { printf '%s/drive_c/%s' "$WINEPREFIX" "$(sed 's/^C:\\//; s/\\/\//g' <<< "$1")"; }

# package VERSION [ARCH]: builds the package of ARCH (default: this run's
# architecture); prints its path. The build folders it uses are locked first
# (the other architecture's run may be building them), the 32-bit one first.
package() {
  local win32_build=${QNAGENT_WIN32_BUILD:-build-win32}
  if [[ $win_build == "$win32_build" ]]; then
    build_in_turn "$win32_build" _package "$@"
  else
    build_in_turn "$win32_build" build_in_turn "$win_build" _package "$@"
  fi
}
_package() {
  QNAGENT_DIST=$work/dist-$1 QNAGENT_PACKAGE_VERSION=$1 \
    QNAGENT_WIN32_BUILD=${QNAGENT_WIN32_BUILD:-build-win32} QNAGENT_WIN64_BUILD=$win_build \
    scripts/package-windows "${2:-$arch}" >> "$work/package.log" 2>&1 &&
    printf '%s' "$work/dist-$1/qnagent-$1-${2:-$arch}.msi"
}
msi=$(package 1.0.0) || true
if [[ -f $msi ]]; then
  pass "scripts/package-windows builds qnagent-1.0.0-$arch.msi"
else
  tail -20 "$work/package.log"
  fail "scripts/package-windows builds qnagent-1.0.0-$arch.msi"
fi
if ! msiinfo tables "$msi" | grep -qx SelfReg &&
  [[ $(msiinfo export "$msi" CustomAction | wc -l) -eq 3 ]]; then
  pass "the package registers through its Registry table: no SelfReg table, no custom action"
else
  fail "the package registers through its Registry table: no SelfReg table, no custom action"
fi

# installed_products VIEW: how many QNAGENT products the Installer lists.
installed_products() {
  wine_reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s \
    ${1:+"$1"} 2> /dev/null | tr -d '\r' | grep -c "DisplayName *REG_SZ *QNAGENT ([0-9]*-bit)$" || true
}

# The DLL users get carries no debug information; its debug link names the
# file kept beside the package, with that file's CRC.
debug_file=${msi%.msi}-debug/win$bits/QNAGENT.dll.debug
"$triple-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$dll" "$work/dll-copy" \
  2> /dev/null || : > "$work/debuglink"
link_check=$(python3 - "$work/debuglink" "$debug_file" << 'END'
import sys, zlib
link = open(sys.argv[1], "rb").read()
name = link.split(b"\0")[0]
crc = int.from_bytes(link[-4:], "little") if len(link) >= 4 else None
try:
    actual = zlib.crc32(open(sys.argv[2], "rb").read())
except OSError:
    actual = "missing"
print("ok" if name == b"QNAGENT.dll.debug" and crc == actual else f"{name!r} {crc} {actual}")
END
)
if [[ $link_check == ok ]] && ! "$triple-objdump" -h "$dll" | grep -q '\.debug_info'; then
  pass "QNAGENT.dll has no debug sections; its debug link names the kept QNAGENT.dll.debug"
else
  fail "QNAGENT.dll has no debug sections; its debug link names the kept QNAGENT.dll.debug: $link_check"
fi

msiexec() {  # msiexec /i|/x PACKAGE: quietly, as Windows' own msiexec
  "$wine" msiexec "$1" "$(winpath "$2")" /qn > "$work/msiexec.log" 2>&1
}

# The registration as `reg query` prints it: each view's class and
# interface keys, then the keys both views share. HELPDIR is left out: the
# Installer writes a folder with a trailing backslash, and with two DLLs
# regsvr32 leaves the folder of the one registered last.
registration_dump() {
  local view flag key
  {
    for view in "${views[@]}"; do
      flag=""
      [[ $bits == 64 ]] && flag=/reg:$view
      for key in "HKCR\\CLSID\\$web_request_class" "HKCR\\CLSID\\$dictionary_class" \
        "$interface_key"; do
        echo "[$view-bit view]"
        wine_reg query "$key" /s $flag 2> /dev/null || true
      done
    done
    for key in 'HKCR\QNAGENT.WebRequest' 'HKCR\QNAGENT.Dictionary' 'HKCR\ORB.Dictionary' \
      "$library_key"; do
      wine_reg query "$key" /s 2> /dev/null || true
    done
  } | tr -d '\r' | grep -v '^$' | awk '/\\HELPDIR$/ { skip = 1; next } !skip { print } { skip = 0 }'
}

if msiexec /i "$msi"; then
  pass "msiexec /i installs the $arch package quietly"
else
  fail "msiexec /i installs the $arch package quietly (status $?)"
fi
registration_dump > "$work/registry-msi.txt"
missing=""
for view in "${views[@]}"; do
  folder=$(unix_folder "${folder_of[$view]}")
  [[ -f $folder/QNAGENT.dll ]] || missing+=" $folder/QNAGENT.dll"
  [[ ! -e $folder/QNAGENT.dll.debug ]] || missing+=" (and a debug file)"
  printf '[Profile]\r\nSSOUrl=%s\r\n' "${idp_url[tls]}" > "$folder/config.ini"
done
if [[ -z $missing ]]; then
  pass "the package puts each DLL into Program Files (the 32-bit one into the 32-bit folder)"
else
  fail "the package puts each DLL into Program Files:$missing"
fi
for view in "${views[@]}"; do
  run_report "installed-login-$view" "${wine_of[$view]}" "${host_of[$view]}" //nologo \
    "$(script login.vbs)"
done

# A later version replaces this one and keeps the user's config.ini.
for view in "${views[@]}"; do
  printf '; kept by the user\r\n' >> "$(unix_folder "${folder_of[$view]}")/config.ini"
  cp "$(unix_folder "${folder_of[$view]}")/config.ini" "$work/config-$view.ini"
done
newer=$(package 1.0.1) || true
if [[ -f $newer ]] && msiexec /i "$newer"; then
  pass "msiexec /i of version 1.0.1 upgrades the installed package"
else
  fail "msiexec /i of version 1.0.1 upgrades the installed package"
fi
expect_equal "after the upgrade one QNAGENT product is installed" "$(installed_products)" 1
for view in "${views[@]}"; do
  if cmp -s "$work/config-$view.ini" "$(unix_folder "${folder_of[$view]}")/config.ini"; then
    pass "the upgrade keeps config.ini in ${folder_of[$view]}"
  else
    fail "the upgrade keeps config.ini in ${folder_of[$view]}"
  fi
  creation_check "upgraded to 1.0.1" "$view" 0
done

if msiexec /x "$newer"; then
  pass "msiexec /x removes the package quietly"
else
  fail "msiexec /x removes the package quietly (status $?)"
fi
for view in "${views[@]}"; do
  folder=$(unix_folder "${folder_of[$view]}")
  if [[ ! -e $folder/QNAGENT.dll ]] && cmp -s "$work/config-$view.ini" "$folder/config.ini"; then
    pass "msiexec /x removes QNAGENT.dll from ${folder_of[$view]} and keeps config.ini"
  else
    fail "msiexec /x removes QNAGENT.dll from ${folder_of[$view]} and keeps config.ini"
  fi
  creation_check "package removed" "$view" 429
done
registration_dump > "$work/registry-removed.txt"
if grep -q 'InprocServer32\|QNAGENT' "$work/registry-removed.txt"; then
  fail "msiexec /x removes the registration"
  cat "$work/registry-removed.txt"
else
  pass "msiexec /x removes the registration"
fi

if [[ $bits == 64 ]]; then
  # The x86 package on 64-bit Windows: the 32-bit DLL into "Program Files
  # (x86)" for 32-bit hosts; the x64 package of the same version replaces it.
  msi86=$(package 1.0.0 x86) || true
  msiexec /i "$msi86" || fail "msiexec /i $(basename "$msi86") (status $?)"
  if [[ -f $(unix_folder "${folder_of[32]}")/QNAGENT.dll &&
    ! -e $(unix_folder "${folder_of[64]}")/QNAGENT.dll ]] &&
    ! has_key "HKCR\\CLSID\\$web_request_class" /reg:64; then
    pass "the x86 package on 64-bit Windows installs only the 32-bit DLL, into Program Files (x86)"
  else
    fail "the x86 package on 64-bit Windows installs only the 32-bit DLL, into Program Files (x86)"
  fi
  creation_check "x86 package installed" 32 0
  creation_check "x86 package installed" 64 429
  msiexec /i "$msi" || fail "msiexec /i $(basename "$msi") (status $?)"
  expect_equal "the x64 package of the same version replaces the x86 package" \
    "$(installed_products /reg:32) $(installed_products /reg:64)" "0 1"
  creation_check "x64 package replacing the x86 one" 32 0
  creation_check "x64 package replacing the x86 one" 64 0
  msiexec /x "$msi" || fail "msiexec /x $(basename "$msi") (status $?)"
fi

# Where another component owns "ORB.Dictionary", the package leaves it alone.
wine_reg add 'HKCR\ORB.Dictionary\CLSID' /ve /d "$other_class" /f > /dev/null
msiexec /i "$msi" || fail "msiexec /i $(basename "$msi") (status $?)"
expect_equal "msiexec /i keeps \"ORB.Dictionary\" that another class owns" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$other_class"
expect_equal "msiexec /i registers \"QNAGENT.Dictionary\" beside it" \
  "$(reg_default 'HKCR\QNAGENT.Dictionary\CLSID')" "$dictionary_class"
msiexec /x "$msi" || fail "msiexec /x $(basename "$msi") (status $?)"
expect_equal "msiexec /x keeps \"ORB.Dictionary\" that another class owns" \
  "$(reg_default 'HKCR\ORB.Dictionary\CLSID')" "$other_class"
wine_reg delete 'HKCR\ORB.Dictionary' /f > /dev/null

# The same files registered by their own DllRegisterServer.
declare -A dll_file_of=([$bits]=$dll)
[[ $bits == 64 ]] && dll_file_of[32]=$root/${QNAGENT_WIN32_BUILD:-build-win32}/QNAGENT.dll
for view in "${views[@]}"; do
  cp "${dll_file_of[$view]}" "$(unix_folder "${folder_of[$view]}")/"
  wine_retrying "${wine_of[$view]}" "${regsvr32_of[$view]}" /s "${folder_of[$view]}\QNAGENT.dll" ||
    fail "regsvr32 of the $view-bit DLL in ${folder_of[$view]}"
done
registration_dump > "$work/registry-regsvr32.txt"
for view in "${views[@]}"; do
  wine_retrying "${wine_of[$view]}" "${regsvr32_of[$view]}" /s /u "${folder_of[$view]}\QNAGENT.dll" ||
    fail "regsvr32 /u of the $view-bit DLL in ${folder_of[$view]}"
  rm -f "$(unix_folder "${folder_of[$view]}")/QNAGENT.dll"
done
if grep -q InprocServer32 "$work/registry-msi.txt" &&
  diff -u "$work/registry-regsvr32.txt" "$work/registry-msi.txt" > "$work/registry.diff"; then
  pass "the package writes the registry entries DllRegisterServer writes"
else
  fail "the package writes the registry entries DllRegisterServer writes"
  cat "$work/registry.diff"
fi
