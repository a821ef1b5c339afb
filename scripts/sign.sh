#!/usr/bin/env bash
# Signs Windows programs and setups in place with Authenticode (Debian's
# osslsigncode), with the code-signing certificate of the environment:
#   KVFS_SIGN_PKCS12         the certificate and its private key, a PKCS#12 file (.pfx, .p12)
#   KVFS_SIGN_PASSWORD       its password (given to osslsigncode on its input, never as an argument)
#   KVFS_SIGN_TIMESTAMP_URL  optional: an RFC 3161 timestamp server, so that the
#                            signature stays valid after the certificate expires
# Usage: scripts/sign.sh FILE...
set -euo pipefail
: "${KVFS_SIGN_PKCS12:?names no certificate}"
for file in "$@"; do
  options=(-pkcs12 "$KVFS_SIGN_PKCS12" -readpass - -h sha256 -n "Распаковщик для Кестрав")
  if [ -n "${KVFS_SIGN_TIMESTAMP_URL:-}" ]; then options+=(-ts "$KVFS_SIGN_TIMESTAMP_URL"); fi
  rm -f "$file.signed"
  if ! printf '%s' "${KVFS_SIGN_PASSWORD:-}" |
    osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >/dev/null; then
    rm -f "$file.signed"
    echo "sign: $file could not be signed with $KVFS_SIGN_PKCS12" >&2
    exit 1
  fi
  mv "$file.signed" "$file"
done
