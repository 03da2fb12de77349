#!/usr/bin/env bash
# cpack builds the Debian package of the installation; it holds what a user needs under
# /usr, depends on the libraries the programs link and on a CJK font, and its programs
# run from where it puts them. lintian, when installed, finds no error in it.
# usage: deb.sh CPACK BUILD_DIR VERSION APP_ID GUI(0|1)
set -euo pipefail
cpack=$1 build=$2 version=$3 id=$4 gui=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/out/morvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; cat "$work/cpack.log"; ls "$work/out"; exit 1; }

failed=0
fail() { echo "FAIL: $*"; failed=1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = morvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
depends=$(field Depends)
# The texts are Chinese: without a CJK font every label is a row of boxes.
[[ ", $depends," == *", fonts-wqy-microhei | fonts-noto-cjk,"* ]] ||
  fail "Depends lacks the CJK font (fonts-wqy-microhei | fonts-noto-cjk): $depends"
if [ "$gui" = 1 ]; then
  [[ ", $(field Recommends)," == *", qt6-translations-l10n,"* ]] ||
    fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"
fi

root=$work/root
dpkg -x "$deb" "$root"
# Every library a packed program links must come with a package the .deb depends on.
progs=("$root"/usr/bin/* "$root"/usr/libexec/morvane/*)
for prog in "${progs[@]}"; do
  for lib in $(objdump -p "$prog" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(ldd "$prog" | awk -v l="$lib" '$1 == l {print $3}')
    [ -n "$path" ] || { fail "$prog: $lib not found"; continue; }
    pkg=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true)
    pkg=${pkg%%:*}
    [ -n "$pkg" ] || { fail "$prog: no package holds $path"; continue; }
    [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] || fail "$(basename "$prog") links $lib of $pkg, which Depends lacks: $depends"
  done
done

dpkg -c "$deb" | awk '{print $6}' >"$work/list"
expected=(
  ./usr/bin/morvane-cli
  ./usr/bin/morvane-demo-engine
  ./usr/libexec/morvane/morvane-mdb-reader
  ./usr/share/man/man1/morvane-cli.1.gz
  ./usr/share/man/man1/morvane-demo-engine.1.gz
  ./usr/share/doc/morvane/copyright
  ./usr/share/doc/morvane/changelog.gz
  ./usr/share/bash-completion/completions/morvane-cli
  ./usr/share/morvane/workspace/se.xml
  ./usr/share/morvane/workspace/site.xml
  ./usr/share/morvane/workspace/submit.xml
  ./usr/share/morvane/demo/se.xml
  ./usr/share/morvane/demo/site.xml
  ./usr/share/morvane/demo/competitors.ini
)
if [ "$gui" = 1 ]; then
  expected+=(
    ./usr/bin/morvane
    ./usr/share/man/man1/morvane.1.gz
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/icons/hicolor/scalable/apps/$id.svg"
    "./usr/share/icons/hicolor/48x48/apps/$id.png"
    "./usr/share/icons/hicolor/128x128/apps/$id.png"
    "./usr/share/icons/hicolor/256x256/apps/$id.png"
  )
fi
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/list" || fail "not in the package: $f"
done
if grep -e '/man/.*\.[0-9]$' "$work/list"; then
  fail "manual pages not compressed (listed above)"
fi
if grep -v -e '^\./$' -e '^\./usr/' "$work/list"; then
  fail "files outside /usr (listed above)"
fi
if dpkg -c "$deb" | awk '$2 != "root/root"' | grep .; then
  fail "files not owned by root (listed above)"
fi

# Unpacked, the stripped programs start, tell the package's version, and start a new
# user's workspace from the package's default files.
programs=(morvane-cli)
[ "$gui" = 1 ] && programs+=(morvane)
for p in "${programs[@]}"; do
  got=$(env -i PATH=/usr/bin:/bin HOME="$work" "$root/usr/bin/$p" --version 2>&1) || true
  [ "$got" = "$p $version" ] || fail "packed $p --version: $got"
done
mkdir "$work/home"
if ! env -i PATH=/usr/bin:/bin HOME="$work/home" "$root/usr/bin/morvane-cli" sites >"$work/sites.out" 2>&1; then
  fail "the packed morvane-cli failed: $(cat "$work/sites.out")"
fi
cmp -s "$work/home/.local/share/morvane/se.xml" "$root/usr/share/morvane/workspace/se.xml" ||
  fail "the packed morvane-cli did not seed ~/.local/share/morvane from the package"

# Errors fail the test; warnings (the GBK data files, the catalogue's element names) do not.
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1; then
    fail "lintian found errors:"
    cat "$work/lintian.out"
  fi
else
  echo "lintian is not installed (scripts/deps.sh installs it): the package's lint is not checked"
fi

exit $failed
