#!/usr/bin/env bash
# Installs the build into a scratch root and builds the Debian package, then
# checks what lands where and runs quorvane-cli from both.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
"$scratch/usr/bin/quorvane-cli" --version | grep -q '^quorvane-cli [0-9]' || fail "quorvane-cli --version"
[[ -x "$scratch/usr/bin/quorvane" ]] || fail "quorvane not installed"
[[ -f "$scratch/usr/share/applications/quorvane.desktop" ]] || fail "desktop entry"
for size in 16 24 32 48 64 72 128 256; do
  [[ -f "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png" ]] || fail "icon ${size}"
done
for page in quorvane quorvane-cli; do
  [[ -f "$scratch/usr/share/man/man1/$page.1.gz" ]] || fail "man page of $page"
done
for doc in copyright changelog.gz; do
  [[ -f "$scratch/usr/share/doc/quorvane/$doc" ]] || fail "$doc"
done
grep -q '^License: Expat$' "$scratch/usr/share/doc/quorvane/copyright" || fail "the copyright file names no licence"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$scratch/usr/share/applications/quorvane.desktop" || fail "desktop entry invalid"
fi

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack"
deb="$(ls "$scratch"/package/*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 fonts-wine fonts-liberation2; do
  grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed: $depends"
done
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/quorvane-cli" --version | grep -q '^quorvane-cli [0-9]' || fail "packaged quorvane-cli"
[[ -f "$scratch/root/usr/share/icons/hicolor/72x72/apps/quorvane.png" ]] || fail "packaged icon"
# Debian's own checks of a package: no error and no warning (the notes at
# information level are not held against it).
if command -v lintian >/dev/null; then
  status=0
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  [[ $status -eq 0 ]] || fail "lintian on $(basename "$deb"):"$'\n'"$report"
fi
echo "install and package ok: $(basename "$deb")"
