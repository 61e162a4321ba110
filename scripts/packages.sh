#!/usr/bin/env bash
# Builds the Debian packages the way Debian does and checks them installed:
#
#  1. In a fresh minimal Debian 12 root (scripts/fresh-root.sh) holding only a
#     clean copy of the source tree: install the Build-Depends of
#     debian/control, dpkg-buildpackage -us -uc (source and binary packages),
#     lintian (no error, no warning that is not overridden).  A build
#     dependency missing from debian/control fails here.
#  2. In another fresh root: apt install the built .deb files, start cupsd,
#     add a queue for each model with "lpadmin -m tovira/<file>.ppd" (the
#     names lpinfo -m lists) and a file device, print the sample card with lp
#     and options, wait for the job, check the stream with tovira-preview and
#     that the queue shows no error afterwards; check what the printer
#     application's postinst did (user, group, enabled service), rate its
#     installed units and print the sample card through its server run as
#     its user; then purge the packages and check that nothing of them is
#     left (scripts/installed-check.sh).
#
# The packages end up in $OUT_DIR (default out/packages).  The test suite is
# not run inside the package build (DEB_BUILD_OPTIONS=nocheck, so only the
# unmarked Build-Depends are installed); TOVIRA_PACKAGE_CHECK=1 runs it there
# too.  Runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT_DIR:-$root/out}/packages
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

step() { echo "== packages: $* ($(date -u +%H:%M:%S))"; }

# A clean copy of the tree: the files git knows (committed or not), nothing built.
src=$(mktemp -d /var/tmp/tovira-src.XXXXXX)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/tovira"
(cd "$root" && git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) | tar -C "$src/tovira" -xf -
rm -rf "$out"
mkdir -p "$out"

if [ "${TOVIRA_PACKAGE_CHECK:-0}" = 1 ]; then
    build_options="parallel=$jobs"
    build_profiles=""
else
    build_options="nocheck parallel=$jobs"
    build_profiles="nocheck"
fi

# Inside the build root.
cat >"$src/build.sh" <<BUILD
#!/bin/bash
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get -q update >/dev/null
cd /build/tovira
apt-get -q build-dep -y --no-install-recommends ${build_profiles:+-P $build_profiles} ./ \
    >/build/build-dep.log 2>&1 || { tail -n 40 /build/build-dep.log; exit 1; }
apt-get -q install -y --no-install-recommends fakeroot lintian >/build/lintian-install.log 2>&1 ||
    { tail -n 40 /build/lintian-install.log; exit 1; }
# As an unprivileged user: building the packages needs no root.
chown -R nobody /build
su -s /bin/bash nobody -c \
    "cd /build/tovira && DEB_BUILD_OPTIONS='$build_options' DEB_BUILD_PROFILES='$build_profiles' dpkg-buildpackage -us -uc" \
    >/build/build.log 2>&1 || { tail -n 80 /build/build.log; echo "!! dpkg-buildpackage failed" >&2; exit 1; }
mkdir -p /build/out
cp /build/build.log /build/*.deb /build/*.dsc /build/*.tar.* /build/*.changes /build/*.buildinfo /build/out/
# The distribution's flags (hardening=+all, debian/rules) without -Werror: no warning either.
# (Compiler and linker warnings; a test's own output may say "warning" too.)
if grep -E '(\.(c|cc|cpp|cxx|h|hpp)|cc1(plus)?|/ld|collect2):([0-9]+:)*( |[0-9]+: )?warning:' /build/build.log; then
    echo "!! the package build printed warnings" >&2
    exit 1
fi
echo "-- lintian:"
cd /build
lintian --info --display-info --fail-on error,warning *.changes | tee /build/out/lintian.log
BUILD

step "building the source and binary packages in a fresh root"
"$root/scripts/fresh-root.sh" --in "$src/tovira:/build/tovira" --in "$src/build.sh:/build.sh" \
    --out "/build/out/.:$out" -- "bash /build.sh"
ls "$out"/*.deb

step "installing the packages in a fresh root and printing through cupsd"
"$root/scripts/fresh-root.sh" --in "$out:/debs" --in "$root/samples/sample-card.pdf:/sample-card.pdf" \
    --in "$root/scripts/installed-check.sh:/installed-check.sh" --out "/check/.:$out/check" -- \
    "bash /installed-check.sh /debs /sample-card.pdf /check"
step "done: packages in $out"
