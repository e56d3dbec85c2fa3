# Test certificates for the --cacert checks (sourced by tests/wine/program_checks.sh).
#
#   make_test_pki FOLDER   a CA (FOLDER/ca.pem) and four certificates it signed,
#                          each with its key: ok (localhost, for servers), name
#                          (other.invalid), expired (2020) and client (localhost,
#                          for clients only)

make_test_pki() {
  local dir=$1
  mkdir -p "$dir/db"
  : > "$dir/db/index.txt"
  echo 1000 > "$dir/db/serial"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=qnagent program checks CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2> /dev/null || return 1
  cat > "$dir/ca.cnf" << END
[ca]
default_ca = test
[test]
dir = $dir/db
database = $dir/db/index.txt
serial = $dir/db/serial
new_certs_dir = $dir/db
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
END
  local leaf name eku start end
  for leaf in "ok localhost serverAuth" "name other.invalid serverAuth" \
    "expired localhost serverAuth 20200101000000Z 20210101000000Z" "client localhost clientAuth"; do
    read -r label name eku start end <<< "$leaf"
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/$label.key" -out "$dir/$label.csr" \
      -subj "/CN=$name" -addext "subjectAltName=DNS:$name" -addext "extendedKeyUsage=$eku" \
      2> /dev/null || return 1
    openssl ca -batch -config "$dir/ca.cnf" -cert "$dir/ca.pem" -keyfile "$dir/ca.key" \
      -in "$dir/$label.csr" -out "$dir/$label.pem" -notext \
      $([[ -n $start ]] && echo "-startdate $start -enddate $end" || echo "-days 30") \
      > /dev/null 2>&1 || return 1
  done
}
