# Helpers that the test scripts share (scripts/test, scripts/test-wine and the
# checks it sources):
#
#   section TITLE           ends the section under way, prints "== TITLE" and
#                           times the new one
#   section_end             ends the section under way, printing how long it
#                           took: "== TITLE: 12.3 s"
#   since STAMP             seconds since STAMP (a $(now) value), one decimal
#   now                     the time in microseconds
#   build_in_turn FOLDER COMMAND...
#                           runs COMMAND while holding FOLDER's build lock:
#                           the test command and the Wine runs of both
#                           architectures build some folders at the same time

# EPOCHREALTIME's separator follows the locale's decimal point.
now() { printf '%s' "${EPOCHREALTIME//[.,]/}"; }

since() {
  local us=$(($(now) - $1))
  printf '%d.%d' $((us / 1000000)) $((us / 100000 % 10))
}

_section_title=""
_section_start=0
section() {
  section_end
  _section_title=$1
  _section_start=$(now)
  echo "== $1"
}

section_end() {
  [[ -n $_section_title ]] || return 0
  echo "== $_section_title: $(since "$_section_start") s"
  _section_title=""
}

build_in_turn() {
  local folder=$1
  shift
  mkdir -p "$folder"
  (
    flock 9
    "$@"
  ) 9> "$folder/.build-lock"
}
