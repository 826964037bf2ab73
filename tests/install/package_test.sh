#!/usr/bin/env bash
# Builds the Debian package of this build with cpack into a temporary folder and checks it as a
# distribution would: lintian (`--info --pedantic`) finds no error and no warning but those the
# package's own lintian overrides name with their reason, the version marker lies in the data folder,
# the manual pages and the documentation are there, and no database of the desktop is shipped
# (Debian's triggers make them where the package is installed).
#   package_test.sh <build folder> <source folder> [cpack]
set -euo pipefail

build=$1
source=$2
cpack=${3:-cpack}
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
constant() {
    sed -n "s/.*$1 = \"\{0,1\}\([^\";]*\)\"\{0,1\};.*/\1/p" "$source/contract/viewer_build_info.h"
}
command -v lintian >/dev/null || fail "lintian is missing (scripts/deps.sh installs it)"

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
version="$(constant kVersion)+$(constant kBuildNumber)"
deb=$work/package/zorvel-viewer_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { ls "$work/package" >&2; fail "no ${deb##*/}"; }

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$work/contents"
for file in /usr/bin/zorvel-viewer /usr/bin/zorvel-viewer-pdf-worker /usr/share/zorvel-viewer/zorvel-viewer.version \
    /usr/share/man/man1/zorvel-viewer.1.gz /usr/share/man/man1/zorvel-viewer-pdf-worker.1.gz \
    /usr/share/doc/zorvel-viewer/copyright /usr/share/doc/zorvel-viewer/changelog.gz; do
    grep -Fxq "$file" "$work/contents" || fail "the package lacks $file"
done
if grep -E '^/usr/bin/.*\.version$|/mime/mime\.cache$|/applications/mimeinfo\.cache$|/icon-theme\.cache$' \
    "$work/contents"; then
    fail "the package ships the files above"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -xf - -C "$work" ./usr/share/zorvel-viewer/zorvel-viewer.version
[[ $(cat "$work/usr/share/zorvel-viewer/zorvel-viewer.version") == "$version" ]] \
    || fail "the package's version marker is not $version"

# The distribution's own check. Exit status 2 on an error or a warning that no override names.
status=0
lintian --info --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=$?
cat "$work/lintian.log"
[[ $status == 0 ]] || fail "lintian exits with $status"
if grep -E '^[EW]: ' "$work/lintian.log"; then
    fail "lintian reports the errors or warnings above"
fi
echo "${deb##*/} passes lintian"
