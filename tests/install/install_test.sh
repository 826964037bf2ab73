#!/usr/bin/env bash
# Installs the built viewer with `cmake --install` into a temporary DESTDIR under a prefix of its own
# and checks the installed tree: the programs side by side, the version marker in the data folder (in
# the build too), no database of the desktop made in a staged tree, the desktop entry
# (desktop-file-validate, and the desktop database it makes), the ".zorvel" MIME package (the MIME
# database it makes names its glob and parent type), the icons, and the installed viewer itself,
# started through the entry's command line with a file URL as a desktop launcher passes it: it shows
# its first frame, opens the sample project and reads a PDF page through the installed worker.
# Then installs without DESTDIR into a temporary prefix, which refreshes that prefix's databases: with
# it in XDG_DATA_DIRS, `xdg-mime` gives ".zorvel" files their type and the viewer's entry.
#   install_test.sh <build folder> <source folder> [cmake]
set -euo pipefail

build=$1
source=$2
cmake=${3:-cmake}
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-install-test.XXXXXX")
viewer_pid=
cleanup() {
    if [[ -n $viewer_pid ]]; then
        kill -KILL "$viewer_pid" 2>/dev/null || true
        wait "$viewer_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    if [[ -s $work/viewer.err ]]; then
        echo "The installed viewer's errors:" >&2
        tail -n 40 "$work/viewer.err" >&2
    fi
    echo "FAIL: $*" >&2
    exit 1
}
constant() {
    sed -n "s/.*$1 = \"\{0,1\}\([^\";]*\)\"\{0,1\};.*/\1/p" "$source/contract/viewer_build_info.h"
}

id=$(constant kApplicationId)
[[ $id =~ ^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*){2,}$ ]] || fail "application id '$id'"

prefix=/opt/zorvel-install-test
DESTDIR="$work/root" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" \
    || { cat "$work/install.log" >&2; fail "cmake --install"; }
root=$work/root$prefix
outside=$(find "$work/root" -mindepth 1 -not -path "$work/root/opt" -not -path "$root" -not -path "$root/*")
[[ -z $outside ]] || fail "installed outside the prefix: $outside"

# The programs side by side: the viewer starts its PDF worker from its own folder.
for program in zorvel-viewer zorvel-viewer-pdf-worker; do
    [[ -f $root/bin/$program && -x $root/bin/$program ]] || fail "bin/$program is not an installed program"
done
# The version marker in the data folder, where the update hand-over finds it from the program's path;
# the built program has its own beside its folder.
expected_version="$(constant kVersion)+$(constant kBuildNumber)"
[[ $(cat "$root/share/zorvel-viewer/zorvel-viewer.version") == "$expected_version" ]] \
    || fail "share/zorvel-viewer/zorvel-viewer.version is not $expected_version"
[[ -z $(find "$root/bin" -name '*.version') ]] || fail "a version marker lies in bin/"
[[ $(cat "$build/app/../share/zorvel-viewer/zorvel-viewer.version") == "$expected_version" ]] \
    || fail "the build's share/zorvel-viewer/zorvel-viewer.version is not $expected_version"

# A staged tree's databases are made where it is finally put, not in DESTDIR.
for made in share/mime/mime.cache share/applications/mimeinfo.cache share/icons/hicolor/icon-theme.cache; do
    [[ ! -e $root/$made ]] || fail "the install into DESTDIR made $made"
done

# The desktop entry.
desktop=$root/share/applications/$id.desktop
[[ -f $desktop ]] || fail "no share/applications/$id.desktop"
desktop-file-validate "$desktop" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "desktop-file-validate"; }
if grep -Eiq "error|warning" "$work/validate.log"; then
    cat "$work/validate.log" >&2
    fail "desktop-file-validate complains"
fi
for line in 'Type=Application' 'Exec=zorvel-viewer %U' "Icon=$id" 'Name=Zorvel Viewer' 'Name[sl]=Zorvel Viewer' \
    'MimeType=application/x-zorvel;x-scheme-handler/zorvel-viewer;image/jpeg;image/png;image/webp;'; do
    grep -Fxq "$line" "$desktop" || fail "the entry lacks '$line'"
done
grep -Eq '^Categories=(.*;)?Graphics;' "$desktop" || fail "the entry is not in the Graphics category"
update-desktop-database "$root/share/applications"
for type in application/x-zorvel x-scheme-handler/zorvel-viewer image/webp; do
    grep -Fxq "$type=$id.desktop;" "$root/share/applications/mimeinfo.cache" \
        || fail "the desktop database does not give $type to $id.desktop"
done

# The MIME package: the database made from it names the glob and the parent type.
package=$root/share/mime/packages/$id.xml
[[ -f $package ]] || fail "no share/mime/packages/$id.xml"
XDG_DATA_DIRS="$root/share" update-mime-database "$root/share/mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log" >&2; fail "update-mime-database"; }
[[ ! -s $work/mime.log ]] || { cat "$work/mime.log" >&2; fail "update-mime-database complains"; }
grep -Fxq '50:application/x-zorvel:*.zorvel' "$root/share/mime/globs2" || fail "the MIME database lacks the *.zorvel glob"
grep -Fxq 'application/x-zorvel application/zip' "$root/share/mime/subclasses" \
    || fail "application/x-zorvel is not a sub-class of application/zip"
grep -Fxq "application/x-zorvel:$id" "$root/share/mime/icons" || fail "the MIME type does not show the viewer's icon"

# The icons: square PNGs of their folder's size.
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ -f $icon ]] || fail "no ${size}x${size} icon"
    [[ $(od -An -tx1 -N8 "$icon" | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$icon is not a PNG"
    read -r width height < <(od -An -tu1 -j16 -N8 "$icon" \
        | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [[ $width == "$size" && $height == "$size" ]] || fail "$icon is $width x $height"
done

# The installed viewer, started as the desktop starts it: the entry's command with the project's URL,
# the prefix's programs first on the path, from a folder of its own, with its own home and data.
mkdir -p "$work/home" "$work/tmp" "$work/run" "$work/cwd"
chmod 700 "$work/run"
project=$work/Projekt\ na\ disku.zorvel
cp "$source/samples/sample-project.zorvel" "$project"
project_url="file://$(sed 's/ /%20/g' <<<"$project")"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
read -r -a command <<<"${exec_line/\%U/PROJECT_URL}"
for i in "${!command[@]}"; do
    [[ ${command[$i]} == PROJECT_URL ]] && command[$i]=$project_url
done
viewer_environment=(PATH="$root/bin:$PATH" HOME="$work/home" TMPDIR="$work/tmp" LOCALAPPDATA="$work/data"
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache"
    XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen ZORVEL_VIEWER_REDUCED_MOTION=1)
found=$(PATH="$root/bin:$PATH" command -v "${command[0]}")
[[ $found == "$root/bin/zorvel-viewer" ]] || fail "the entry's command finds $found, not the installed viewer"

# Its first frame, as the start-up benchmark measures it.
first=$(cd "$work/cwd" && env "${viewer_environment[@]}" ZORVEL_EXIT_AFTER_FIRST_FRAME=1 "${command[@]}" 2>>"$work/viewer.err") || fail "the installed viewer failed to start"
[[ $first == *first-frame* ]] || fail "the installed viewer drew no first frame"

# A one-page PDF whose page only the worker reads.
pdf=$work/tloris.pdf
{
    content='0 0 1 rg 20 20 160 60 re f'
    objects=("<< /Type /Catalog /Pages 2 0 R >>" "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>"
        "<< /Length ${#content} >>"$'\n'"stream"$'\n'"$content"$'\n'"endstream")
    body=$'%PDF-1.4\n'
    offsets=()
    for i in "${!objects[@]}"; do
        offsets+=("${#body}")
        body+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
    done
    xref=${#body}
    body+="xref"$'\n'"0 $((${#objects[@]} + 1))"$'\n'"0000000000 65535 f "$'\n'
    for offset in "${offsets[@]}"; do
        body+="$(printf '%010d' "$offset") 00000 n "$'\n'
    done
    body+="trailer"$'\n'"<< /Size $((${#objects[@]} + 1)) /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%%EOF"$'\n'
    printf '%s' "$body"
} >"$pdf"

# Runs the installed viewer on the project's URL with the PDF as a floor-plan import until the import
# has ended and (with "opens") the project is extracted, then ends it as a user would.
probe() {
    local expect_open=$1 output=$work/probe.out
    : >"$output"
    (cd "$work/cwd" && exec env "${viewer_environment[@]}" ZORVEL_FLOOR_PLAN_IMPORT_PROBE="$pdf" "${command[@]}" \
        >"$output" 2>>"$work/viewer.err") &
    viewer_pid=$!
    local done=0
    for _ in $(seq 1 600); do
        if grep -Eq '^(imported|import failed)' "$output" \
            && { [[ $expect_open == no ]] || compgen -G "$work/tmp/zorvel-viewer-*/manifest.json" >/dev/null; }; then
            done=1
            break
        fi
        kill -0 "$viewer_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -TERM "$viewer_pid" 2>/dev/null || true
    local status=0
    wait "$viewer_pid" || status=$?
    viewer_pid=
    [[ $done == 1 ]] || { cat "$output" >&2; fail "the installed viewer did not finish its start"; }
    [[ $status == 0 ]] || fail "the installed viewer ended with $status"
    probe_result=$(grep -E '^(imported|import failed)' "$output")
}
probe opens
echo "with the worker: $probe_result"
[[ $probe_result =~ ^imported\ pdf\ [1-9][0-9]*x[1-9][0-9]*$ ]] || fail "the installed worker did not read the PDF: $probe_result"
[[ -z $(compgen -G "$work/tmp/zorvel-viewer-*" || true) ]] || fail "the project's folder stayed behind"

# Without the worker beside it the same import fails: the check above is the installed worker's.
rm "$root/bin/zorvel-viewer-pdf-worker"
probe no
echo "without the worker: $probe_result"
[[ $probe_result == "import failed:"* ]] || fail "the import did not need the worker: $probe_result"
echo "installed tree under $prefix checked"

# Without DESTDIR into a prefix whose icon theme has its index (as /usr has): the install refreshes the
# MIME and desktop databases and the icon cache, and a desktop with the prefix in XDG_DATA_DIRS knows
# ".zorvel" files at once, also by xdg-mime (File::MimeInfo outside a desktop environment).
command -v xdg-mime >/dev/null && command -v mimetype >/dev/null \
    || fail "xdg-mime or mimetype is missing (scripts/deps.sh installs xdg-utils and libfile-mimeinfo-perl)"
direct=$work/direct
mkdir -p "$direct/share/icons/hicolor"
printf '[Icon Theme]\nName=Hicolor\nDirectories=\n' >"$direct/share/icons/hicolor/index.theme"
env -u DESTDIR "$cmake" --install "$build" --prefix "$direct" >"$work/direct.log" 2>&1 \
    || { cat "$work/direct.log" >&2; fail "cmake --install without DESTDIR"; }
if grep -q 'CMake Warning' "$work/direct.log"; then
    cat "$work/direct.log" >&2
    fail "refreshing the databases warned"
fi
grep -Fxq '50:application/x-zorvel:*.zorvel' "$direct/share/mime/globs2" || fail "the prefix's MIME database lacks *.zorvel"
grep -Fq "$id" "$direct/share/icons/hicolor/icon-theme.cache" || fail "the prefix's icon cache lacks the viewer's icon"
sample=$work/Vzorec.zorvel
cp "$source/samples/sample-project.zorvel" "$sample"
desktop_environment=(PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/desktop-data" XDG_CONFIG_HOME="$work/desktop-config"
    XDG_DATA_DIRS="$direct/share:/usr/local/share:/usr/share")
type=$(env -i "${desktop_environment[@]}" xdg-mime query filetype "$sample")
[[ $type == application/x-zorvel ]] || fail "xdg-mime query filetype gives '$type'"
handler=$(env -i "${desktop_environment[@]}" xdg-mime query default application/x-zorvel)
[[ $handler == "$id.desktop" ]] || fail "xdg-mime query default gives '$handler'"
echo "installed without DESTDIR: .zorvel is $type, opened by $handler"
