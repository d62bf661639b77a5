#!/usr/bin/env bash
# Signs a Windows installer made by the Windows build and prints its update manifest.
#
#   sign-windows-installer.sh SECRET_KEY INSTALLER BASE_URL [NOTES]
#
# SECRET_KEY  the minisign secret key matching plugins.updater.pubkey in config/app.json
# INSTALLER   BUILD/CorvanaDadir-<version>-setup.exe (its name gives the version)
# BASE_URL    the https folder the installer will be served from: the manifest points at
#             BASE_URL/CorvanaDadir-<version>-setup.exe
#
# The platform is windows-x86_64 (the app's own target on Windows); the signature's trusted
# comment is "corvana-dadir <version> windows-x86_64", as sign-update.sh writes it. The app
# installs an update by running the installer silently (/S).
set -euo pipefail

if [[ $# -lt 3 || $# -gt 4 ]]; then
  sed -n '2,13p' "$0" >&2
  exit 2
fi
secret_key=$1 installer=$2 base_url=${3%/} notes=${4:-}
name=$(basename "$installer")
if [[ ! "$name" =~ ^CorvanaDadir-(.+)-setup\.exe$ ]]; then
  echo "sign-windows-installer.sh: '$name' is not named CorvanaDadir-<version>-setup.exe" >&2
  exit 2
fi
version=${BASH_REMATCH[1]}
if [[ ! "$base_url" =~ ^https://[^/?#]+ ]]; then
  echo "sign-windows-installer.sh: BASE_URL must be an https address, not '$base_url'" >&2
  exit 2
fi
exec "$(dirname "$0")/sign-update.sh" "$secret_key" "$installer" "$version" "$base_url/$name" "$notes" windows-x86_64
