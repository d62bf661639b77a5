#!/usr/bin/env bash
# Signs an update package with minisign and prints the update manifest for it.
#
#   sign-update.sh SECRET_KEY PACKAGE VERSION URL [NOTES] [PLATFORM]
#
# SECRET_KEY  the minisign secret key matching plugins.updater.pubkey in config/app.json
#             (never commit it)
# PACKAGE     the new executable, as the app will install it
# VERSION     its version, written as the app's version is (e.g. 1.2.0)
# URL         where PACKAGE will be served from (https)
# PLATFORM    the manifest's platform key (default: linux-<machine>, e.g. linux-x86_64)
#
# The signature's trusted comment is "corvana-dadir VERSION PLATFORM": the app installs the
# package only when it names the version and platform the manifest offers, so an old package or
# another platform's cannot be served under a newer manifest. The signature in the manifest is
# the Base64 encoding of the .minisig file's text. The manifest is written to standard output;
# serve it from an endpoint listed in plugins.updater.endpoints.
set -euo pipefail

if [[ $# -lt 4 || $# -gt 6 ]]; then
  sed -n '2,17p' "$0" >&2
  exit 2
fi
secret_key=$1 package=$2 version=$3 url=$4 notes=${5:-} platform=${6:-linux-$(uname -m)}

# The app reads the comment as three words and the version in its plain form.
if [[ ! "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
  echo "sign-update.sh: VERSION must be a semantic version such as 1.2.0, not '$version'" >&2
  exit 2
fi
if [[ ! "$platform" =~ ^[A-Za-z0-9._-]+$ ]]; then
  echo "sign-update.sh: PLATFORM must be a platform key such as linux-x86_64, not '$platform'" >&2
  exit 2
fi

signature_file=$(mktemp)
trap 'rm -f "$signature_file"' EXIT
minisign -S -s "$secret_key" -m "$package" -x "$signature_file" -t "corvana-dadir $version $platform" >&2
signature=$(base64 -w0 "$signature_file")

python3 - "$version" "$url" "$signature" "$notes" "$platform" <<'PY'
import datetime, json, sys
version, url, signature, notes, platform = sys.argv[1:]
manifest = {
    "version": version,
    "notes": notes or None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
print(json.dumps(manifest, indent=2))
PY
