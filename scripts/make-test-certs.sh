#!/bin/sh
# Makes the test certificate authority and the server certificate under tests/fixtures/tls,
# used by the black-box tests' local TLS server in place of Discogs and image hosts.
# The files are committed; run this again only to replace them (both last 20 years). The CA key
# is thrown away, so nobody can sign anything else with this CA even if someone trusts it.
set -eu

folder="$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/tls"
days=7305
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$folder"

cat > "$work/ca.cnf" <<'CONF'
[req]
distinguished_name = name
prompt = no
x509_extensions = ca_extensions
[name]
O = Korvanta tests
CN = Korvanta Test CA
[ca_extensions]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CONF

cat > "$work/server.cnf" <<'CONF'
[req]
distinguished_name = name
prompt = no
[name]
O = Korvanta tests
CN = api.discogs.com
[server_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:api.discogs.com, DNS:www.discogs.com, DNS:i.discogs.com, DNS:img.example.test, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONF

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -config "$work/ca.cnf" -keyout "$work/ca-key.pem" -out "$folder/ca.pem"

openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -config "$work/server.cnf" -keyout "$folder/server-key.pem" -out "$work/server.csr"
openssl x509 -req -sha256 -days "$days" -in "$work/server.csr" \
  -CA "$folder/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial -CAserial "$work/ca.srl" \
  -extfile "$work/server.cnf" -extensions server_extensions -out "$folder/server.pem"

chmod 644 "$folder/server-key.pem"
openssl verify -CAfile "$folder/ca.pem" "$folder/server.pem"
