#!/usr/bin/env bash
# po/tavisk-update.pot holds every message the sources ask to translate, and zh_CN.po translates
# every one of them: a message added without `cmake --build build --target tavisk-update-pot` and
# a translation would print English under a Chinese locale.
#   message-template.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$source_dir" || exit 1

# Every source of tavisk-update, in whichever of cli/'s folders.
shopt -s globstar
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrFormat -o "$scratch/now.pot" cli/**/*.cpp || exit 1
messages() { msgattrib --no-wrap --no-location --sort-output "$1" | grep '^msgid '; }
failures=0
if ! diff <(messages po/tavisk-update.pot) <(messages "$scratch/now.pot") >"$scratch/diff"; then
    echo "FAIL: po/tavisk-update.pot is behind the sources (< only in the template, > only in the sources):"
    cat "$scratch/diff"
    failures=1
fi
for po in po/*.po; do
    untranslated=$(msgattrib --untranslated --no-wrap --no-location "$po" | grep -c '^msgid ' || true)
    fuzzy=$(msgattrib --only-fuzzy --no-wrap --no-location "$po" | grep -c '^msgid ' || true)
    missing=$(msgcmp --use-untranslated "$po" po/tavisk-update.pot 2>&1 | grep -c 'this message is used but not defined' || true)
    if [ "$untranslated" -gt 0 ] || [ "$fuzzy" -gt 0 ] || [ "$missing" -gt 0 ]; then
        echo "FAIL: $po: $missing messages missing, $untranslated untranslated, $fuzzy fuzzy"
        msgcmp --use-untranslated "$po" po/tavisk-update.pot 2>&1 | head -20
        failures=1
    fi
done
[ "$failures" -eq 0 ] && echo "the template and the translations follow the sources"
exit "$failures"
