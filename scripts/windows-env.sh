# Shared by the --windows modes of scripts/test, scripts/package and the Windows
# run script: the toolchain prefix, a Wine prefix that reports Windows 10, and
# a wine server kept alive for the run. Source it after common.sh.

# Makes (or reuses) the toolchain and exports ORVANE_WIN64_PREFIX.
orvane_windows_toolchain() {
  ORVANE_WIN64_PREFIX="$(bash "$ORVANE_ROOT/scripts/windows-toolchain" | tail -n 1)"
  export ORVANE_WIN64_PREFIX
}

# Configures and builds the windows preset into build/windows.
orvane_windows_build() {
  orvane_windows_toolchain
  ORVANE_BUILD_DIR="$ORVANE_ROOT/build/windows"
  cmake --preset windows -S "$ORVANE_ROOT" "$@" >/dev/null
  cmake --build "$ORVANE_BUILD_DIR" -j2
}

# A Wine prefix of our own (first made in 3-5 s), reporting Windows 10, with
# its server kept running so that each program starts in milliseconds.
orvane_wine_prefix() {
  local cache="${ORVANE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}"
  export WINEPREFIX="${ORVANE_WINEPREFIX:-$cache/wine}"
  export ORVANE_WINEPREFIX="$WINEPREFIX"
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  local wine=/usr/lib/wine/wine64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
  fi
  "$wine" reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  # No debugger on a crash: the program ends with the exception's code, so a
  # crashing test fails instead of ending as the debugger does, with 0.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 0 /f >/dev/null 2>&1
  wineserver -p 60 2>/dev/null || true
  # The offscreen platform draws text only with the fonts of one folder: the
  # Latin and the CJK fonts that the Linux suite draws with, gathered in one.
  local fonts="$cache/wine-fonts"
  mkdir -p "$fonts"
  for font in /usr/share/fonts/truetype/dejavu/*.ttf /usr/share/fonts/opentype/noto/NotoSansCJK-*.ttc; do
    [ -f "$font" ] && ln -sf "$font" "$fonts/"
  done
  export QT_QPA_FONTDIR="${QT_QPA_FONTDIR:-$fonts}"
}
