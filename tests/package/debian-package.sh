#!/usr/bin/env bash
# Builds the Debian packages of a build folder and checks tavisk-update's as dpkg sees it: its
# files, its control fields (Depends computed from what the program links), its post-install
# step, its documentation (the manual page, changelog and README compressed as built from the
# sources), and that the program unpacked from it runs and tells the build's version.
#   debian-package.sh BUILD_DIR VERSION UDEV_RULES_DIR POSTINST MAN_PAGE SOURCE_DIR
set -uo pipefail
build=$1 version=$2 udev_rules=${3#/} postinst=$4 man_page=$5 source=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/log" 2>&1; then
    echo "FAIL: cpack failed:"; cat "$scratch/log"; exit 1
fi
# The build may make other packages beside it (each checked by lintian.sh): this one is tavisk-update.
packages=("$scratch"/out/tavisk-update_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "FAIL: expected one tavisk-update .deb: $(ls "$scratch/out")"; exit 1; }
deb=${packages[0]}
architecture=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tavisk-update_${version}_${architecture}.deb" ] || fail "package file named $(basename "$deb")"

# Control fields: field | what its value must match (extended regular expression, whole value)
fields=(
    "Package|tavisk-update"
    "Version|${version//./\\.}"
    "Architecture|$architecture"
    "Maintainer|.+<.+@.+>"
    "Section|utils"
    "Description|firmware updater for the Tavisk game controller"
    "Depends|(.*, )?libhidapi-hidraw0( \(.*\))?(, .*)?"
    "Depends|(.*, )?libc6( \(.*\))?(, .*)?"
    "Depends|(.*, )?libstdc\+\+6( \(.*\))?(, .*)?"
)
for row in "${fields[@]}"; do
    IFS='|' read -r field pattern <<<"$row"
    value=$(dpkg-deb -f "$deb" "$field" | head -n 1)
    grep -Eqx -- "$pattern" <<<"$value" || fail "$field is '$value', expected /$pattern/"
done

# Files: exactly these (and the build's compiled catalogs), nothing under usr/local.
expected=(
    usr/bin/tavisk-update
    usr/share/man/man1/tavisk-update.1.gz
    usr/share/doc/tavisk-update/copyright
    usr/share/doc/tavisk-update/changelog.gz
    usr/share/doc/tavisk-update/README.md.gz
    usr/share/bash-completion/completions/tavisk-update
    usr/share/zsh/vendor-completions/_tavisk-update
    "$udev_rules/70-tavisk-controller.rules"
)
if [ -d "$build/locale" ]; then
    while IFS= read -r mo; do expected+=("usr/share/locale/${mo#"$build/locale/"}"); done \
        < <(find "$build/locale" -name '*.mo' -type f)
fi
listing=$(dpkg-deb -c "$deb")
want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
got=$(awk '$1 ~ /^-/ { print $NF }' <<<"$listing" | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
    fail "the package holds:"; diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p'
    echo "  (< expected, > in the package)"
fi
grep -q ' \./usr/local/' <<<"$listing" && fail "the package installs under usr/local"
grep -q '^-rwxr-xr-x .* \./usr/bin/tavisk-update$' <<<"$listing" || fail "usr/bin/tavisk-update is not mode 755"

# The post-install step is ours and may run.
dpkg-deb -e "$deb" "$scratch/control"
if [ ! -x "$scratch/control/postinst" ]; then
    fail "no executable postinst"
elif ! cmp -s "$scratch/control/postinst" "$postinst"; then
    fail "the postinst differs from $postinst"
fi

# Unpacked into a scratch root, the documentation is the sources' (the same bytes, compressed
# without a name or time stamp), and the changelog's newest entry is this version.
dpkg -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/tavisk-update
# packaged file | its source
compressed=(
    "usr/share/man/man1/tavisk-update.1.gz|$man_page"
    "usr/share/doc/tavisk-update/changelog.gz|$source/packaging/changelog"
    "usr/share/doc/tavisk-update/README.md.gz|$source/README.md"
)
for row in "${compressed[@]}"; do
    IFS='|' read -r packaged original <<<"$row"
    [ -f "$scratch/root/$packaged" ] || continue # reported with the files above
    if ! gzip -t "$scratch/root/$packaged" 2>/dev/null; then
        fail "$packaged is not gzip-compressed"
    elif ! cmp -s <(gzip -dc "$scratch/root/$packaged") "$original"; then
        fail "$packaged is not $original"
    elif [ "$(od -An -tu1 -j3 -N5 "$scratch/root/$packaged" | tr -s ' ')" != " 0 0 0 0 0" ]; then
        fail "$packaged carries a file name or time stamp (not gzip -n)"
    fi
done
cmp -s "$doc/copyright" "$source/packaging/copyright" || fail "the copyright file is not packaging/copyright"
if [ -f "$doc/changelog.gz" ]; then
    gzip -dc "$doc/changelog.gz" >"$scratch/changelog"
    newest=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)
    [ "$newest" = "$version" ] || fail "the changelog's newest entry is '$newest', the package $version"
fi

# Stripped as Debian strips: no symbols, no compiler ident strings.
sections=$(readelf -S -W "$scratch/root/usr/bin/tavisk-update" 2>&1)
grep -Eq ' \.(symtab|comment) ' <<<"$sections" && fail "usr/bin/tavisk-update keeps .symtab or .comment"

# Unpacked into a scratch root, the program runs and tells the version the package carries.
output=$("$scratch/root/usr/bin/tavisk-update" --version 2>&1)
[ "$output" = "tavisk-update $version" ] || fail "the unpacked tavisk-update --version says '$output'"
# ...and finds its Chinese catalog beside itself, in usr/share/locale.
if [ -f "$build/locale/zh_CN/LC_MESSAGES/tavisk-update.mo" ]; then
    output=$(LANG=zh_CN.UTF-8 "$scratch/root/usr/bin/tavisk-update" info "$scratch/missing.dat" 2>&1)
    [[ "$output" == *"无法打开固件文件"* ]] || fail "the unpacked tavisk-update speaks no Chinese: '$output'"
fi

[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$deb"): ${#expected[@]} files, ${#fields[@]} control checks"
