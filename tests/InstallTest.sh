#!/usr/bin/env bash
# Installs the build into a scratch prefix, as `cmake --install` does for a
# user or a package, and checks what lands there with the tools desktops and
# Debian check it with: the menu entry, the icons, the metadata, the manual
# pages and the systemd user units.
#   tests/InstallTest.sh BUILD_DIR APP_ID
set -uo pipefail
build=$1 id=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# A check that could not run here: the test says so by its status (77,
# skipped), once every other check has passed.
skipped=0
skip() { echo "SKIP: $*" >&2; skipped=1; }
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/setup installs it)" >&2; exit 1; }
}
need desktop-file-validate
need appstreamcli
need groff

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi
gui=
[ -x "$build/src/quillmoor" ] && gui=1

expect_file() {
  [ -f "$prefix/$1" ] || fail "$1 was not installed"
}
expect_file bin/quillmoor-batch
expect_file share/man/man1/quillmoor-batch.1
expect_file lib/systemd/user/quillmoor-batch.service
expect_file lib/systemd/user/quillmoor-batch.timer
[ -x "$prefix/bin/quillmoor-batch" ] || fail "bin/quillmoor-batch is not executable"

# The one version: the batch's, the manual's and (below) the metadata's.
version=$("$prefix/bin/quillmoor-batch" --version | sed -n '1s/.* //p')
[ -n "$version" ] || fail "quillmoor-batch --version shows no version"
grep -q "^\.TH QUILLMOOR-BATCH 1 .*\"Quillmoor $version\"" "$prefix/share/man/man1/quillmoor-batch.1" ||
  fail "the manual page does not show version $version"

if [ -n "$gui" ]; then
  expect_file bin/quillmoor
  desktop=$prefix/share/applications/$id.desktop
  metainfo=$prefix/share/metainfo/$id.metainfo.xml
  expect_file "share/applications/$id.desktop"
  expect_file "share/metainfo/$id.metainfo.xml"
  expect_file share/man/man1/quillmoor.1
  if [ -f "$desktop" ]; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    grep -qx 'Exec=quillmoor' "$desktop" || fail "the menu entry does not start quillmoor"
    grep -qx "Icon=$id" "$desktop" || fail "the menu entry's icon is not $id"
    grep -q '^Categories=Network;News;' "$desktop" || fail "the menu entry is not under Network and News"
  fi
  for size in 48 128 256; do
    icon=share/icons/hicolor/${size}x${size}/apps/$id.png
    expect_file "$icon"
    [ -f "$prefix/$icon" ] || continue
    file "$prefix/$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a $size px PNG"
  done
  expect_file "share/icons/hicolor/scalable/apps/$id.svg"
  if [ -f "$metainfo" ]; then
    out=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
    for want in "<id>$id</id>" "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
                "<release version=\"$version\"" "<screenshot type=\"default\">" "<project_license>"; do
      grep -qF "$want" "$metainfo" || fail "the metadata lacks $want"
    done
  fi
fi

# Manual pages: no warning at the strictest, and every section a user looks
# for, with every key of the profile the settings know.
keys=$(sed -n '/namespace setup_default/,/}/d; s/^inline constexpr const char\* k[A-Za-z0-9]* = "\([A-Za-z0-9]*\)";.*/\1/p' \
       "$root/src/settings/Settings.h" | grep -vx -e Quillmoor -e Fill)  # section names, not keys
[ -n "$keys" ] || fail "no profile keys found in src/settings/Settings.h"
for page in quillmoor-batch.1 ${gui:+quillmoor.1}; do
  path=$prefix/share/man/man1/$page
  [ -f "$path" ] || continue
  out=$(groff -man -ww -z "$path" 2>&1)
  [ -z "$out" ] || fail "groff -man -ww $page: $out"
  text=$(MANWIDTH=80 man -l "$path" 2>/dev/null | col -b)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS PROFILE FILES "EXIT STATUS"; do
    grep -qx "$section" <<<"$text" || fail "$page has no $section section"
  done
  for key in $keys NNTPConnections Fill1; do
    grep -qw -- "$key" <<<"$text" || fail "$page does not name the profile key $key"
  done
done

# The units, as the user's systemd would load them. systemd-analyze needs
# a runtime directory; without a user manager the system one checks the
# same files.
units=$prefix/lib/systemd/user
if ! command -v systemd-analyze >/dev/null; then
  skip "systemd-analyze is not installed: the units were not verified"
elif [ -f "$units/quillmoor-batch.service" ]; then
  grep -qx "ExecStart=$prefix/bin/quillmoor-batch" "$units/quillmoor-batch.service" ||
    fail "the service does not start the installed batch"
  grep -q '^WorkingDirectory=%h' "$units/quillmoor-batch.service" || fail "the service does not run in the home directory"
  grep -qx 'OnCalendar=hourly' "$units/quillmoor-batch.timer" || fail "the timer is not hourly"
  mkdir -m 0700 "$work/runtime"
  verify() {
    (cd "$units" && MANPATH=$prefix/share/man XDG_RUNTIME_DIR=$work/runtime SYSTEMD_LOG_LEVEL=notice \
       systemd-analyze "$@" verify ./quillmoor-batch.service ./quillmoor-batch.timer 2>&1)
  }
  if out=$(verify --user); then
    :
  elif grep -q 'Failed to initialize manager\|Failed to lookup RuntimeDirectory' <<<"$out"; then
    if out=$(verify); then
      echo "note: no user manager here; verified with the system's systemd-analyze" >&2
    elif grep -q 'Failed to initialize manager' <<<"$out"; then
      skip "systemd-analyze cannot run here, the units were not verified: $out"
    else
      fail "systemd-analyze verify: $out"
    fi
  else
    fail "systemd-analyze --user verify: $out"
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "installed and checked: $(cd "$prefix" && find . -type f | wc -l) files"
[ "$skipped" -eq 0 ] || exit 77
