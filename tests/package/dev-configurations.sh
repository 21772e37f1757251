#!/usr/bin/env bash
# `./dev demo` then `./dev build` rebuilds only what changed: both configure build/ with the same
# options. And `./dev demo`, the first command README gives, builds every program that README's
# examples run from build/bin/. A copy of ./dev runs with cmake, dpkg and the demo's programs
# stood in for, so nothing is built: the stand-in cmake records how it was called.
#   dev-configurations.sh SOURCE_DIR
set -uo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/root" "$scratch/stubs"
cp "$source/dev" "$scratch/root/dev"
export CALLS=$scratch/calls
# cmake: one line per call; `cmake --build DIR` leaves a program that succeeds for each one the demo runs.
cat >"$scratch/stubs/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$CALLS"
if [ "$1" = --build ]; then
    mkdir -p "$2/bin"
    for program in make-sample-image tavisk-update; do
        printf '#!/bin/sh\nexit 0\n' >"$2/bin/$program"
        chmod +x "$2/bin/$program"
    done
fi
STUB
printf '#!/bin/sh\nexit 0\n' >"$scratch/stubs/dpkg" # every package is installed
chmod +x "$scratch/stubs/cmake" "$scratch/stubs/dpkg"

run_dev() { # command; the cmake calls it made go to $scratch/<command>.calls
    : >"$CALLS"
    if ! PATH="$scratch/stubs:$PATH" "$scratch/root/dev" "$1" >"$scratch/$1.out" 2>&1; then
        fail "./dev $1 failed:"; sed 's/^/  /' "$scratch/$1.out"
    fi
    cp "$CALLS" "$scratch/$1.calls"
}
run_dev demo
run_dev build

configuration() { grep -E -- '(^| )-B build( |$)' "$scratch/$1.calls" | grep -v -- '--build'; }
demo=$(configuration demo) build=$(configuration build)
[ -n "$demo" ] || fail "./dev demo does not configure build/"
[ "$demo" = "$build" ] || fail "./dev demo and ./dev build configure build/ differently:
  demo:  $demo
  build: $build"

# The programs README's shell examples run from build/bin/, and the targets ./dev demo builds.
programs=$(awk '/^```sh/ { code = 1; next } /^```/ { code = 0 } code' "$source/README.md" |
           grep -o 'build/bin/[A-Za-z0-9_-]*' | sed 's|build/bin/||' | sort -u)
[ -n "$programs" ] || fail "README runs nothing from build/bin/ (has the test lost its way?)"
targets=" $(grep -- '--build build' "$scratch/demo.calls" | sed -n 's/.*--target //p' | tr '\n' ' ') "
for program in $programs; do
    [[ "$targets" == *" $program "* ]] || fail "README runs build/bin/$program, which ./dev demo does not build (it builds:$targets)"
done

[ "$failures" -eq 0 ] || exit 1
echo "one configuration of build/; ./dev demo builds $(echo $targets) (README runs: $(echo $programs))"
