#!/usr/bin/env bash
# Signs a release installer for the updater: writes INSTALLER.minisig beside it (minisign,
# prehashed Ed25519), then checks the signature against the public key when one is given.
#
#   scripts/sign-release.sh INSTALLER [SECRET_KEY]
#
# SECRET_KEY defaults to $ORVANTA_RELEASE_KEY, then ~/.orvanta-release.key. The secret key
# never belongs in the repository. The public key to check against is taken from
# $ORVANTA_PUBLISHER_KEY (the base64 line the build is configured with), if set.
# Publish the installer as OrvantaSetup and the signature as OrvantaSetup.minisig.
set -euo pipefail

die() { echo "sign-release: $*" >&2; exit 1; }

[ $# -ge 1 ] && [ $# -le 2 ] || die "usage: $0 INSTALLER [SECRET_KEY]"
installer=$1
key=${2:-${ORVANTA_RELEASE_KEY:-$HOME/.orvanta-release.key}}
command -v minisign >/dev/null 2>&1 || die "minisign is not installed (apt-get install minisign)"
[ -f "$installer" ] || die "no installer at $installer"
[ -f "$key" ] || die "no secret key at $key"

name=$(basename -- "$installer")
comment="file:${name} sha256:$(sha256sum -- "$installer" | cut -d' ' -f1) signed:$(date -u +%Y-%m-%dT%H:%M:%SZ)"
minisign -S -s "$key" -m "$installer" -x "$installer.minisig" -t "$comment" >/dev/null
echo "signed: $installer.minisig"

if [ -n "${ORVANTA_PUBLISHER_KEY:-}" ]; then
  # -H: only the prehashed form, the one the updater accepts.
  minisign -V -H -q -P "$ORVANTA_PUBLISHER_KEY" -m "$installer" -x "$installer.minisig" \
    || die "the signature does not verify against ORVANTA_PUBLISHER_KEY"
  echo "verified against ORVANTA_PUBLISHER_KEY"
fi
