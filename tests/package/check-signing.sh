#!/usr/bin/env bash
# Authenticode signing of the release (scripts/package.sh --windows, with
# scripts/sign.sh):
#   1. with a throw-away code-signing certificate made here with openssl,
#      `osslsigncode verify` accepts the setup and both programs of the
#      zip, the setup holds the same programs, and the password shows
#      nowhere in what the build printed;
#   2. a wrong password fails the build, with no package left as if signed;
#   3. without a certificate the build says that the release is unsigned,
#      and its setup carries no signature.
# The last build is the unsigned one, as scripts/package.sh leaves it.
#
# Usage: tests/package/check-signing.sh
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$KVFS_ROOT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-signing: $*" >&2
  exit 1
}

password="throw-away-$RANDOM$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kvfs test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout "pass:$password"

verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1
}

echo "check-signing: a release signed with a throw-away certificate"
packages=$(KVFS_SIGN_PKCS12=$work/signer.p12 KVFS_SIGN_PASSWORD=$password scripts/package.sh --windows \
  2>"$work/signed.log") || fail "the signed build failed: $(tail -5 "$work/signed.log")"
if grep -qF -- "$password" "$work/signed.log" <<<"$packages"; then fail "the build printed the password"; fi
setup=$(grep 'setup\.exe$' <<<"$packages")
zip=$(grep -- '-win32\.zip$' <<<"$packages")
plugin_zip=$(grep -- '-wcx-.*\.zip$' <<<"$packages")
mkdir "$work/zip" "$work/setup" "$work/wcx"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/zip"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$plugin_zip" "$work/wcx"
7zz x -y "-o$work/setup" "$setup" kestrav-unpacker.exe kvfs.exe >/dev/null || fail "7zz could not read the signed setup"
for file in "$setup" "$work"/zip/*/kestrav-unpacker.exe "$work"/zip/*/kvfs.exe "$work"/wcx/kvfs.wcx \
  "$work"/wcx/kvfs.wcx64; do
  verify "$file" || fail "osslsigncode verify refused $(basename "$file"): $(cat "$work/verify.txt")"
  grep -q "CN=kvfs test signer" "$work/verify.txt" || fail "$(basename "$file") is not signed by the test's certificate"
  echo "check-signing: $(basename "$file"): signature verified"
done
for program in kestrav-unpacker.exe kvfs.exe; do
  cmp -s "$work/setup/$program" "$work"/zip/*/"$program" || fail "the signed setup's $program differs from the zip's"
done

echo "check-signing: a wrong password"
if KVFS_SIGN_PKCS12=$work/signer.p12 KVFS_SIGN_PASSWORD=wrong scripts/package.sh --windows \
  >"$work/wrong.out" 2>"$work/wrong.log"; then
  fail "the build succeeded with a wrong password: $(cat "$work/wrong.out")"
fi
grep -q "could not be signed" "$work/wrong.log" || fail "the failure does not say what failed: $(tail -5 "$work/wrong.log")"
if ls build/win32/package/*-setup.exe 2>/dev/null; then fail "a setup was left after the failed signing"; fi

echo "check-signing: no certificate"
unset KVFS_SIGN_PKCS12 KVFS_SIGN_PASSWORD
packages=$(scripts/package.sh --windows 2>"$work/unsigned.log") ||
  fail "the unsigned build failed: $(tail -5 "$work/unsigned.log")"
[ "$(grep -c "the release is unsigned" "$work/unsigned.log")" = 1 ] ||
  fail "the unsigned build does not say so once: $(cat "$work/unsigned.log")"
if verify "$(grep 'setup\.exe$' <<<"$packages")"; then fail "the unsigned setup carries a signature"; fi
echo "check-signing: passed"
