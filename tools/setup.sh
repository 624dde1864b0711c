#!/usr/bin/env bash
# Installs what building and testing brindlex needs on a fresh Debian machine:
# the Debian packages, and a Python 3.13 venv (.venv) with the build and test tools.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config ccache libpcre2-dev zlib1g-dev libssl-dev libgtest-dev unicode-data
          libreoffice-calc-nogui) # LibreOffice opens saved packages in the Python tests
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_prefix=""
  [ "$(id -u)" -eq 0 ] || sudo_prefix="sudo"
  $sudo_prefix apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_prefix apt-get install -y -q "${missing[@]}"
fi

find_python313() {
  if command -v python3.13 >/dev/null 2>&1 && python3.13 -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
    command -v python3.13; return
  fi
  if command -v pyenv >/dev/null 2>&1; then
    for candidate in "$(pyenv root)"/versions/3.13*/bin/python3.13; do
      [ -x "$candidate" ] && { echo "$candidate"; return; }
    done
  fi
  return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 13)' 2>/dev/null; then
  python313=$(find_python313) || { echo "setup: Python 3.13 not found (python3.13 or pyenv)" >&2; exit 1; }
  rm -rf .venv
  "$python313" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
