#!/usr/bin/env bash
# The desktop entry, the icons and the AppStream metadata of an installation pass the
# desktop's own validators and name one another by the one id.
# usage: desktop_files.sh CMAKE BUILD_DIR APP_ID VERSION
set -euo pipefail
cmake=$1 build=$2 id=$3 version=$4

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAIL: $*"; failed=1; }

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
for f in "$desktop" "$metainfo"; do
  [ -f "$f" ] || { echo "FAIL: not installed: $f"; exit 1; }
done

# desktop-file-validate exits 0 on hints and warnings; they count as failures here.
out=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Type)" = Application ] || fail "Type=$(key Type)"
[ "$(key Name)" = Morvane ] || fail "Name=$(key Name)"
[ -n "$(key 'Name\[zh_CN\]')" ] || fail "no Name[zh_CN]"
[ -n "$(key 'Comment\[zh_CN\]')" ] || fail "no Comment[zh_CN]"
[ "$(key Categories)" = "Network;" ] || fail "Categories=$(key Categories)"
[ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon), expected $id"
exe=$(key Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$exe" ] || fail "Exec=$exe is not an installed program"

grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "metainfo launches another desktop entry than $id.desktop"
# The newest release comes first and must be the version the build embeds.
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "newest release in the metainfo is '$newest', the project is $version"
grep -q 'xml:lang="zh_CN"' "$metainfo" || fail "no zh_CN text in the metainfo"

icons=$prefix/share/icons/hicolor
[ -f "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
for n in 48 128 256; do
  png=$icons/${n}x${n}/apps/$id.png
  if [ ! -f "$png" ]; then
    fail "no ${n}x${n} icon"
    continue
  fi
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  read -r -a b < <(od -An -tu1 -j16 -N8 "$png")
  w=$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))
  h=$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ "$w" = "$n" ] && [ "$h" = "$n" ] || fail "$png is ${w}x${h}"
done

exit $failed
