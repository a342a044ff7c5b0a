# Shared by scripts/run and scripts/test: install what is missing, then configure
# and build one preset. Source it; it sets ORVANE_ROOT and ORVANE_BUILD_DIR.
set -euo pipefail
ORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

orvane_build() {
  local preset="$1"; shift
  bash "$ORVANE_ROOT/scripts/deps.sh"
  ORVANE_BUILD_DIR="$ORVANE_ROOT/build/$preset"
  cmake --preset "$preset" -S "$ORVANE_ROOT" "$@" >/dev/null
  cmake --build "$ORVANE_BUILD_DIR" -j2
}
