#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ pkg-config mold
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-image-formats-plugins
  qcoro-qt6-dev nlohmann-json3-dev libzip-dev libssl-dev libexif-dev
  libdeflate-dev libfontconfig-dev qt6-tools-dev qt6-l10n-tools
  libpoppler-qt6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils python3-matplotlib python3-ezdxf python3-cairo
  xvfb xauth fonts-noto-core curl
  desktop-file-utils shared-mime-info dpkg-dev
  # The package and install checks: lintian, xdg-mime (reading the MIME database through File::MimeInfo
  # outside a desktop environment) and the icon cache tool the install runs.
  lintian xdg-utils libfile-mimeinfo-perl gtk-update-icon-cache
  # Trying the viewer by hand under Xvfb: a window manager, a pointer to move and screenshots.
  openbox xdotool x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
