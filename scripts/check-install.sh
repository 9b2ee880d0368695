#!/usr/bin/env bash
# Checks what a user gets from a built tree: scripts/check-install.sh BUILD_DIR
# Installs it into a scratch prefix and validates the desktop entry, the
# AppStream metadata, the man pages and the bash completion; runs the installed
# quillpost-cli; builds the Debian package, runs lintian on it and installs and
# removes it in a scratch dpkg root (never on this machine's own system).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --build "$build" --target quillpost quillpost-cli quillpost_icons quillpost_man quillpost_changelog >/dev/null
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null
id=com.ornwick.Quillpost

echo "-- desktop entry, metadata, icons"
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null \
    || appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "desktop entry names another icon"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
    [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done

echo "-- man pages"
for page in quillpost quillpost-cli; do
    file="$prefix/share/man/man1/$page.1.gz"
    [ -f "$file" ] || fail "no man page $page(1)"
    # man's own warnings (groff -ww) go to stderr; any of them is a fault of the source.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page(1) renders with warnings: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$file" 2>/dev/null | grep -q 'EXIT STATUS' \
        || fail "$page(1) has no EXIT STATUS section"
done
# Every option that quillpost-cli's own help lists is in its man page.
for command in send listen; do
    for option in $("$prefix/bin/quillpost-cli" "$command" --help | grep -o -- '--[a-z-]*' | sort -u); do
        zcat "$prefix/share/man/man1/quillpost-cli.1.gz" | grep -qF -- "\\fB$option\\fR" \
            || fail "quillpost-cli(1) does not describe $command $option"
    done
done

echo "-- bash completion"
completion="$prefix/share/bash-completion/completions/quillpost-cli"
bash -n "$completion"
if [ -f /usr/share/bash-completion/bash_completion ]; then
    got=$(bash -c '. /usr/share/bash-completion/bash_completion; . "$1"
        COMP_WORDS=(quillpost-cli li); COMP_CWORD=1; COMP_LINE="quillpost-cli li"; COMP_POINT=${#COMP_LINE}
        _quillpost_cli quillpost-cli li quillpost-cli; echo "${COMPREPLY[*]}"' _ "$completion")
    [ "$got" = listen ] || fail "completion of 'quillpost-cli li' gave '$got'"
fi

echo "-- installed quillpost-cli"
[ "$("$prefix/bin/quillpost-cli" --version)" = "quillpost-cli 1.3.0" ] || fail "installed quillpost-cli --version"
"$prefix/bin/quillpost-cli" --help | grep -q listen || fail "installed quillpost-cli --help"
status=0; "$prefix/bin/quillpost-cli" frobnicate >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "installed quillpost-cli: a usage error gave $status, not 2"
! ldd "$prefix/bin/quillpost" | grep -q 'not found' || fail "quillpost misses a library"

echo "-- Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/quillpost_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = quillpost ] || fail "package name"
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/quillpost$' <<<"$contents" || fail "package does not install to /usr"
lintian --fail-on error "$deb" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
# Install and remove in a root of its own: nothing may be left behind. dpkg
# gives the files root's ownership, which only root can do.
if [ "$(id -u)" -eq 0 ]; then
    root="$work/root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    dpkg_root=(dpkg --root="$root" --force-depends --log=/dev/null)
    # The scratch root has none of the dependencies; the check is of the files alone.
    "${dpkg_root[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    [ -x "$root/usr/bin/quillpost-cli" ] || fail "dpkg -i did not install quillpost-cli"
    "${dpkg_root[@]}" -r quillpost >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
    left=$(find "$root" -path "$root/var" -prune -o -not -type d -print | head -5)
    [ -z "$left" ] || fail "dpkg -r left files behind: $left"
else
    echo "(not root: the package's install and removal are not tried)"
fi
echo "-- installed tree checked"
