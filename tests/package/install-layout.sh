#!/usr/bin/env bash
# `cmake --install` into a scratch DESTDIR, for several prefixes: the program, the manual page,
# the completions and the documentation (copyright, changelog, README) go under the prefix, where
# man, bash-completion and zsh look; the udev rule goes into udev's own directory, never under the
# prefix; nothing else is installed.
#   install-layout.sh BUILD_DIR UDEV_RULES_DIR
set -uo pipefail
build=$1 udev_rules=${2#/}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Catalogs the build compiled, if any: <lang>/LC_MESSAGES/<domain>.mo.
catalogs=()
if [ -d "$build/locale" ]; then
    while IFS= read -r mo; do catalogs+=("${mo#"$build/locale/"}"); done \
        < <(find "$build/locale" -name '*.mo' -type f | LC_ALL=C sort)
fi

# prefix | where zsh reads completions under it
cases=(
    "/usr/local|share/zsh/site-functions"
    "/usr|share/zsh/vendor-completions"
    "/opt/tavisk|share/zsh/site-functions"
)

failures=0
for case in "${cases[@]}"; do
    IFS='|' read -r prefix zsh_dir <<<"$case"
    root=$scratch/root${prefix//\//_}
    under=${prefix#/}
    # The command line's package; the desktop program's is checked below.
    if ! DESTDIR=$root cmake --install "$build" --prefix "$prefix" --component tavisk-update >"$scratch/log" 2>&1; then
        echo "FAIL: prefix $prefix: cmake --install failed:"; cat "$scratch/log"
        failures=$((failures + 1))
        continue
    fi
    expected=(
        "$under/bin/tavisk-update"
        "$under/share/man/man1/tavisk-update.1.gz"
        "$under/share/doc/tavisk-update/copyright"
        "$under/share/doc/tavisk-update/changelog.gz"
        "$under/share/doc/tavisk-update/README.md.gz"
        "$under/share/bash-completion/completions/tavisk-update"
        "$under/$zsh_dir/_tavisk-update"
        "$udev_rules/70-tavisk-controller.rules"
    )
    for mo in "${catalogs[@]}"; do expected+=("$under/share/locale/$mo"); done
    want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
    got=$(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    if [ "$got" != "$want" ]; then
        echo "FAIL: prefix $prefix installs:"; diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p'
        echo "  (< expected, > installed)"
        failures=$((failures + 1))
        continue
    fi
    if [ -x "$build/bin/tavisk-update-desktop" ]; then
        desktop_root=$scratch/desktop${prefix//\//_}
        DESTDIR=$desktop_root cmake --install "$build" --prefix "$prefix" --component tavisk-update-desktop \
            >"$scratch/log" 2>&1 || { echo "FAIL: prefix $prefix: installing the desktop program failed:"; cat "$scratch/log"; }
        desktop_expected=(
            "$under/bin/tavisk-update-desktop"
            "$under/share/man/man1/tavisk-update-desktop.1.gz"
            "$under/share/doc/tavisk-update-desktop/copyright"
            "$under/share/doc/tavisk-update-desktop/changelog.gz"
            "$under/share/applications/org.tavisk.TaviskUpdate.desktop"
            "$under/share/metainfo/org.tavisk.TaviskUpdate.metainfo.xml"
        )
        for size in 16 32 48 64 128 256; do
            desktop_expected+=("$under/share/icons/hicolor/${size}x${size}/apps/org.tavisk.TaviskUpdate.png")
        done
        want=$(printf '%s\n' "${desktop_expected[@]}" | LC_ALL=C sort)
        got=$(cd "$desktop_root" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
        if [ "$got" != "$want" ]; then
            echo "FAIL: prefix $prefix installs for the desktop program:"
            diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p'
            echo "  (< expected, > installed)"
            failures=$((failures + 1))
        fi
    fi
    if ! cmp -s "$root/$udev_rules/70-tavisk-controller.rules" "$build/udev/70-tavisk-controller.rules"; then
        echo "FAIL: prefix $prefix: the installed udev rule is not the one the build made"
        failures=$((failures + 1))
    fi
    if [ ! -x "$root/$under/bin/tavisk-update" ]; then
        echo "FAIL: prefix $prefix: tavisk-update is not executable"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "${#cases[@]} prefixes"
