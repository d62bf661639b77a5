#!/usr/bin/env bash
# Signs an update package with minisign and prints the update manifest for it.
#
#   sign-update.sh SECRET_KEY PACKAGE VERSION URL [NOTES] [PLATFORM]
#
# SECRET_KEY  the minisign secret key matching plugins.updater.pubkey in config/app.json
#             (never commit it)
# PACKAGE     the new executable, as the app will install it
# URL         where PACKAGE will be served from
# PLATFORM    the manifest's platform key (default: linux-<machine>, e.g. linux-x86_64)
#
# The signature in the manifest is the Base64 encoding of the .minisig file's text. The
# manifest is written to standard output; serve it from an endpoint listed in
# plugins.updater.endpoints.
set -euo pipefail

if [[ $# -lt 4 || $# -gt 6 ]]; then
  sed -n '2,14p' "$0" >&2
  exit 2
fi
secret_key=$1 package=$2 version=$3 url=$4 notes=${5:-} platform=${6:-linux-$(uname -m)}

signature_file=$(mktemp)
trap 'rm -f "$signature_file"' EXIT
minisign -S -s "$secret_key" -m "$package" -x "$signature_file" \
  -t "corvana-dadir $version $(basename "$package")" >&2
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
