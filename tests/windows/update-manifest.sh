#!/usr/bin/env bash
# The Windows installer's signed update manifest (scripts/update-signing/sign-windows-installer.sh)
# with a key made for the run: the manifest offers the installer's version for windows-x86_64 at
# the installer's address, and its signature verifies with minisign against that installer and
# that trusted comment, and fails for a changed installer. Bad arguments are refused.
# Usage: update-manifest.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:?usage: update-manifest.sh BUILD_DIR}" && pwd)"
version="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$root/config/app.json")"
installer="$build/CorvanaDadir-$version-setup.exe"
sign="$root/scripts/update-signing/sign-windows-installer.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

echo "--- the signed manifest of $(basename "$installer")"
"$root/scripts/update-signing/generate-key.sh" "$work/key" >/dev/null 2>&1 || { echo "FAIL: no key"; exit 1; }
"$sign" "$work/key/corvana-dadir-update.key" "$installer" https://downloads.example.test/corvana/ "Fixes" \
  >"$work/manifest.json" 2>"$work/sign.err" || { echo "FAIL: signing failed: $(cat "$work/sign.err")"; exit 1; }
python3 - "$work/manifest.json" "$version" "$work/installer.minisig" <<'PY' || fail "the manifest is not the expected one"
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
version = sys.argv[2]
platform = manifest["platforms"]["windows-x86_64"]
expected_url = f"https://downloads.example.test/corvana/CorvanaDadir-{version}-setup.exe"
problems = []
if manifest["version"] != version: problems.append(f"version {manifest['version']}")
if manifest["notes"] != "Fixes": problems.append(f"notes {manifest['notes']}")
if list(manifest["platforms"]) != ["windows-x86_64"]: problems.append(f"platforms {list(manifest['platforms'])}")
if platform["url"] != expected_url: problems.append(f"url {platform['url']}")
open(sys.argv[3], "wb").write(base64.b64decode(platform["signature"], validate=True))
if problems:
    print("manifest:", ", ".join(problems))
    sys.exit(1)
PY
grep -qxF "trusted comment: corvana-dadir $version windows-x86_64" "$work/installer.minisig" ||
  fail "the signature's trusted comment: $(grep 'trusted comment' "$work/installer.minisig")"
minisign -Vq -p "$work/key/corvana-dadir-update.pub" -m "$installer" -x "$work/installer.minisig" ||
  fail "the signature does not verify against the installer"
cp "$installer" "$work/changed-setup.exe"
printf 'x' >>"$work/changed-setup.exe"
minisign -Vq -p "$work/key/corvana-dadir-update.pub" -m "$work/changed-setup.exe" -x "$work/installer.minisig" 2>/dev/null &&
  fail "the signature verifies a changed installer"

echo "--- arguments refused"
cp "$installer" "$work/setup.exe"
refused=(
  "$work/setup.exe|https://downloads.example.test/|not named CorvanaDadir-<version>-setup.exe"
  "$installer|http://downloads.example.test/|must be an https address"
  "$installer|downloads.example.test|must be an https address"
)
for case in "${refused[@]}"; do
  IFS='|' read -r file url want <<<"$case"
  "$sign" "$work/key/corvana-dadir-update.key" "$file" "$url" >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 2 ] && [ ! -s "$work/out" ] && grep -qF "$want" "$work/err" ||
    fail "$file at $url: status $code, said $(cat "$work/err")"
done
exit $status
