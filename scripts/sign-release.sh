#!/usr/bin/env bash
# Signs a release installer for the updater: writes INSTALLER.minisig beside it (minisign,
# prehashed Ed25519), then checks the signature against the public key when one is given.
#
#   scripts/sign-release.sh [--version VERSION] [--name NAME] INSTALLER [SECRET_KEY]
#
# The signed trusted comment names the release: the file name it is published under (NAME,
# default OrvantaSetup; the updater accepts it only under the name its address asks for) and
# its version (VERSION, default the one in a file name OrvantaSetup-VERSION-Linux.sh; the
# updater accepts it only as the version the description offers, and only when newer).
# SECRET_KEY defaults to $ORVANTA_RELEASE_KEY, then ~/.orvanta-release.key. The secret key
# never belongs in the repository. The public key to check against is taken from
# $ORVANTA_PUBLISHER_KEY (the base64 line the build is configured with), if set.
# Publish the installer as NAME and the signature as NAME.minisig.
set -euo pipefail

die() { echo "sign-release: $*" >&2; exit 1; }
usage="usage: $0 [--version VERSION] [--name NAME] INSTALLER [SECRET_KEY]"

version=""
name="OrvantaSetup"
while [ $# -gt 0 ]; do
  case "$1" in
    --version) [ $# -ge 2 ] || die "$usage"; version=$2; shift 2 ;;
    --version=*) version=${1#--version=}; shift ;;
    --name) [ $# -ge 2 ] || die "$usage"; name=$2; shift 2 ;;
    --name=*) name=${1#--name=}; shift ;;
    --) shift; break ;;
    -*) die "$usage" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || die "$usage"
installer=$1
key=${2:-${ORVANTA_RELEASE_KEY:-$HOME/.orvanta-release.key}}
command -v minisign >/dev/null 2>&1 || die "minisign is not installed (apt-get install minisign)"
[ -f "$installer" ] || die "no installer at $installer"
[ -f "$key" ] || die "no secret key at $key"

if [ -z "$version" ]; then
  base=$(basename -- "$installer")
  if [[ $base =~ ^OrvantaSetup-([0-9]+(\.[0-9]+)*)-Linux\.sh$ ]]; then
    version=${BASH_REMATCH[1]}
  else
    die "cannot tell the version from the file name $base; give --version"
  fi
fi
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || die "not a dotted version: $version"
[[ $name =~ ^[A-Za-z0-9._-]+$ ]] || die "not a plain file name: $name"

tab=$'\t'
comment="timestamp:$(date -u +%s)${tab}file:${name}${tab}version:${version}${tab}sha256:$(sha256sum -- "$installer" | cut -d' ' -f1)"
minisign -S -s "$key" -m "$installer" -x "$installer.minisig" -t "$comment" >/dev/null
echo "signed: $installer.minisig (file:${name} version:${version})"

if [ -n "${ORVANTA_PUBLISHER_KEY:-}" ]; then
  # -H: only the prehashed form, the one the updater accepts.
  minisign -V -H -q -P "$ORVANTA_PUBLISHER_KEY" -m "$installer" -x "$installer.minisig" \
    || die "the signature does not verify against ORVANTA_PUBLISHER_KEY"
  echo "verified against ORVANTA_PUBLISHER_KEY"
fi
