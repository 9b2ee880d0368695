#!/usr/bin/env bash
# Checks what a user gets from a built tree: scripts/check-install.sh BUILD_DIR
# Installs it into a scratch prefix and validates the desktop entry, the
# AppStream metadata, the man pages and the bash completion; runs the installed
# quillpost-cli; builds the two Debian packages (quillpost-cli and quillpost),
# checks what each holds and pulls, runs lintian on both and installs and
# removes them in a scratch dpkg root (never on this machine's own system).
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

echo "-- Debian packages"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
cli_deb=$(ls "$work"/package/quillpost-cli_*.deb)
gui_deb=$(ls "$work"/package/quillpost_*.deb)
[ "$(dpkg-deb -f "$cli_deb" Package)" = quillpost-cli ] || fail "command-line package name"
[ "$(dpkg-deb -f "$gui_deb" Package)" = quillpost ] || fail "window package name"
# What each package holds, and nothing of the other's.
has() { grep -q " \./usr/$2\$" <<<"$(dpkg-deb -c "$1")" || fail "$(basename "$1") lacks /usr/$2"; }
lacks() { ! grep -q " \./usr/$2\$" <<<"$(dpkg-deb -c "$1")" || fail "$(basename "$1") holds /usr/$2"; }
for file in bin/quillpost-cli share/man/man1/quillpost-cli.1.gz \
    share/bash-completion/completions/quillpost-cli share/doc/quillpost-cli/copyright; do
    has "$cli_deb" "$file"; lacks "$gui_deb" "$file"
done
for file in bin/quillpost "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$id.svg" share/man/man1/quillpost.1.gz \
    share/doc/quillpost/copyright; do
    has "$gui_deb" "$file"; lacks "$cli_deb" "$file"
done
# Discovery needs the mDNS daemon and says so without it; the window's layout
# needs the metric twins of its template fonts.
for deb in "$cli_deb" "$gui_deb"; do
    grep -qw avahi-daemon <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "$(basename "$deb") does not recommend avahi-daemon"
done
grep -qw fonts-liberation <<<"$(dpkg-deb -f "$gui_deb" Depends)" || fail "the window's package does not depend on fonts-liberation"
# Installing the command line alone must pull neither Qt nor X: the closure of
# its dependencies (and recommendations) in the archive, through apt-cache.
closure() {
    local names
    names=$(dpkg-deb -f "$1" Depends Recommends | sed 's/^[A-Za-z-]*: //' | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep -v '^$')
    # shellcheck disable=SC2086
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances $names 2>/dev/null | grep -v '^ ' | sort -u
}
graphical='^(libqt|qt6-|libx11|libxcb|libxkbcommon|libwayland|libgl|libegl|libdrm|xserver|x11-)'
if apt-cache show libc6 >/dev/null 2>&1; then
    grep -Eq "$graphical" <<<"$(closure "$gui_deb")" || fail "the check of graphical packages finds none for the window"
    pulled=$(closure "$cli_deb" | grep -E "$graphical" | head -5 || true)
    [ -z "$pulled" ] || fail "quillpost-cli pulls graphical packages: $pulled"
else
    echo "(no apt package lists: the dependency closure is not checked)"
fi
# lintian with every tag it has, pedantic ones included. The hardening tags
# belong to a build with the distribution's hardening flags; a build without
# them is allowed them, a hardened one is not.
lint=(lintian --pedantic --display-info --fail-on error,warning,info,pedantic)
readelf -d "$build/cli/quillpost-cli" | grep -q BIND_NOW \
    || lint+=(--suppress-tags hardening-no-bindnow,hardening-no-fortify-functions)
for deb in "$cli_deb" "$gui_deb"; do
    "${lint[@]}" "$deb" 2>&1 | grep -v 'root privileges' || true
    "${lint[@]}" "$deb" >/dev/null 2>&1 || fail "lintian reports tags on $(basename "$deb")"
done
# Install and remove in a root of its own: the command line alone first, then
# the window beside it; nothing may be left behind. dpkg gives the files
# root's ownership, which only root can do.
if [ "$(id -u)" -eq 0 ]; then
    root="$work/root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    dpkg_root=(dpkg --root="$root" --force-depends --log=/dev/null)
    run_dpkg() { "${dpkg_root[@]}" "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }
    # The scratch root has none of the dependencies; the check is of the files alone.
    run_dpkg -i "$cli_deb"
    [ -x "$root/usr/bin/quillpost-cli" ] || fail "dpkg -i did not install quillpost-cli"
    [ ! -e "$root/usr/bin/quillpost" ] || fail "the command-line package installed the window"
    run_dpkg -i "$gui_deb"
    [ -x "$root/usr/bin/quillpost" ] || fail "dpkg -i did not install quillpost"
    run_dpkg -r quillpost
    [ -x "$root/usr/bin/quillpost-cli" ] || fail "removing the window removed the command line"
    run_dpkg -r quillpost-cli
    left=$(find "$root" -path "$root/var" -prune -o -not -type d -print | head -5)
    [ -z "$left" ] || fail "dpkg -r left files behind: $left"
else
    echo "(not root: the packages' install and removal are not tried)"
fi
echo "-- installed tree checked"
