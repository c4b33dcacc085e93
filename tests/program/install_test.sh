#!/bin/bash
# The install as a user meets it: `cmake --install` into a clean folder, the
# program run from elsewhere with no $BENDWISE_PLUGIN finds the plug-in
# installed beside it (also once the folder is moved), its manual page holds
# its help; and the Debian package from CPack unpacked into a clean folder
# runs the same way.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for f in bin/refhost lib/bendwise/bendwise.so share/man/man1/refhost.1 share/bendwise/examples/wave.csv \
         share/bendwise/examples/letter.svg; do
  [ -f "$work/prefix/$f" ] || fail "not installed: $f"
done

# Runs an installed refhost from a folder of its own, with no plug-in named.
check_tree() {
  local root=$1 out
  mkdir -p "$work/run" && cd "$work/run" || fail "cd"
  out=$(env -u BENDWISE_PLUGIN "$root/bin/refhost" --version) || fail "$root: --version: $out"
  grep -q "^plug-in: $root/lib/bendwise/bendwise.so$" <<< "$out" || fail "$root: the plug-in is not the installed one: $out"
  out=$(env -u BENDWISE_PLUGIN "$root/bin/refhost" fit "$root/share/bendwise/examples/wave.csv" --segments 6 \
        -o curve.csv 2>&1) || fail "$root: fit: $out"
  grep -q "wave.csv: 40 points in, 6 segments out" <<< "$out" || fail "$root: fit said: $out"
  [ "$(head -1 curve.csv | tr -d '\r')" = "curve,point,x,y,z,in_x,in_y,in_z,out_x,out_y,out_z" ] || fail "$root: curve.csv"
  [ "$(wc -l < curve.csv)" -eq 8 ] || fail "$root: curve.csv holds $(wc -l < curve.csv) lines, not 8"
  echo "ok: $root"
}
check_tree "$work/prefix"
mv "$work/prefix" "$work/moved"
check_tree "$work/moved"

# The manual page is the help text, as roff.
man=$work/moved/share/man/man1/refhost.1
grep -q '^\.TH REFHOST 1' "$man" || fail "no .TH in the manual page"
for s in FIT RUN INFO; do grep -q "^\.SH $s" "$man" || fail "no section $s"; done
grep -q -- '--tolerance-mode' "$man" || fail "the manual page lacks fit's options"
if command -v man > /dev/null; then
  MANWIDTH=100 man -l "$man" > "$work/man.txt" 2> "$work/man.err" || fail "man -l: $(cat "$work/man.err")"
  grep -q 'Usage: refhost fit' "$work/man.txt" || fail "the rendered page lacks fit's usage"
fi

# The Debian package, unpacked into a clean folder.
if command -v cpack > /dev/null && command -v dpkg-deb > /dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/pkg") > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/pkg/*.deb | head -1)
  [ -n "$deb" ] || fail "no .deb made"
  dpkg-deb -I "$deb" | grep -q "Depends: .*libexpat1" || fail "the package does not name its dependencies"
  dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
  check_tree "$work/root/usr"
  echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
fi
echo "PASS"
