#!/usr/bin/env bash
# Makes a new minisign key pair for signing updates and prints the value for
# plugins.updater.pubkey in config/app.json (Base64 of the whole public-key file).
#
#   generate-key.sh DIRECTORY
#
# The secret key (DIRECTORY/corvana-dadir-update.key) is not password-protected: keep it out of
# the repository and somewhere safe. Replacing the key means old builds no longer accept updates.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
mkdir -p "$1"
chmod 700 "$1"
minisign -G -W -p "$1/corvana-dadir-update.pub" -s "$1/corvana-dadir-update.key" >&2
base64 -w0 "$1/corvana-dadir-update.pub"
echo
