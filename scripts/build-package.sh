#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree, so that the tree stays as it is, and puts
# vorlane_VERSION_ARCH.deb in the folder given (default: build-package/).
#   scripts/build-package.sh [--check] [OUT-DIR]
#     --check   without the build's own tests (DEB_BUILD_OPTIONS=nocheck), then lintian, which
#               must report no error and no warning
#   VORLANE_JOBS=N  build jobs (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
out=$(realpath -m "${1:-build-package}")

work=$(mktemp -d /tmp/vorlane-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/vorlane"
# The files of the tree (tracked, or new and not ignored); the whole folder but its builds when
# it is no git checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$work/vorlane"
else
  tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$work/vorlane"
fi

options="parallel=${VORLANE_JOBS:-$(nproc)}"
profiles=()
if ((check)); then
  options="nocheck $options"
  profiles=(-Pnocheck)
fi
(cd "$work/vorlane" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b "${profiles[@]}")

mkdir -p "$out"
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
if ((check)); then
  lintian --fail-on error,warning \
    "$out"/vorlane_*.changes
fi
ls "$out"/vorlane_*.deb
