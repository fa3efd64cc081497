# Sourced by the scripts that run Corvane's Windows programs under Wine.
#
# Wine quietly, without its Mono and Gecko installers or menu entries.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# Wine will not start without a home.
export HOME=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}

# prepare_prefix FOLDER: a new prefix as the tests and pictures need it:
# Wine's own window captions, there being no window manager on Xvfb, drawn
# with Wine's own fonts. (In a
# Japanese locale Wine finds Noto Sans CJK for the dialogs' fonts by itself.)
prepare_prefix() {
  local prefix=$1
  WINEPREFIX=$prefix DISPLAY= wine wineboot --init >/dev/null 2>&1
  local reg=(env WINEPREFIX="$prefix" DISPLAY= wine reg add)
  "${reg[@]}" 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null
  # Wine's own fonts (fonts-wine), which this Wine does not find by itself:
  # Marlett draws the caption buttons.
  cp /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w
}
