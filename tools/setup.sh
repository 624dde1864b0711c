#!/usr/bin/env bash
# Installs what brindlex needs on a fresh Debian machine and makes the venv
# .venv. `bash tools/setup.sh build` installs only what building the module
# needs (the README's example uses it); `bash tools/setup.sh` (or `test`)
# adds what the tests need: GoogleTest, the Unicode data (for the test that
# regenerates the Unicode tables) and LibreOffice.
set -euo pipefail
cd "$(dirname "$0")/.."
purpose="${1:-test}"
case "$purpose" in
  build | test) ;;
  *) echo "usage: tools/setup.sh [build|test]" >&2; exit 2 ;;
esac

packages=(cmake g++ make pkg-config ccache libpcre2-dev libdeflate-dev zlib1g-dev libssl-dev)
if [ "$purpose" = test ]; then
  # unicode-data: a test regenerates the committed Unicode tables from it and
  # compares; LibreOffice opens saved packages in the Python tests.
  packages+=(libgtest-dev unicode-data libreoffice-calc-nogui)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo_prefix=""
  [ "$(id -u)" -eq 0 ] || sudo_prefix="sudo"
  $sudo_prefix apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_prefix apt-get install -y -q "${missing[@]}"
fi

# The one supported Python minor version, read from pyproject.toml's
# requires-python ("==3.13.*"), as CMakeLists.txt reads it.
python_version=$(sed -n 's/^requires-python = "==\([0-9]*\.[0-9]*\)\.\*"$/\1/p' pyproject.toml)
[ -n "$python_version" ] || { echo "setup: no requires-python \"==X.Y.*\" in pyproject.toml" >&2; exit 1; }
is_wanted_python() {
  "$1" -c "import sys; assert '%d.%d' % sys.version_info[:2] == '$python_version'" 2>/dev/null
}
find_python() {
  if command -v "python$python_version" >/dev/null 2>&1 && is_wanted_python "python$python_version"; then
    command -v "python$python_version"; return
  fi
  if command -v pyenv >/dev/null 2>&1; then
    for candidate in "$(pyenv root)"/versions/"$python_version"*/bin/python"$python_version"; do
      [ -x "$candidate" ] && { echo "$candidate"; return; }
    done
  fi
  return 1
}

if [ ! -x .venv/bin/python ] || ! is_wanted_python .venv/bin/python; then
  python=$(find_python) || { echo "setup: Python $python_version not found (python$python_version or pyenv)" >&2; exit 1; }
  rm -rf .venv
  "$python" -m venv .venv
fi
# The build needs the build backend and the example XlsxWriter; the tests need
# every tool of requirements-dev.txt (pandas for the README's DataFrame recipe
# and mypy for the stub's record types among them).
requirements=$(mktemp)
trap 'rm -f "$requirements"' EXIT
if [ "$purpose" = build ]; then
  grep -E '^(scikit-build-core|cmake|ninja|XlsxWriter)\b' requirements-dev.txt >"$requirements"
else
  cp requirements-dev.txt "$requirements"
fi
.venv/bin/python -m pip install -q --disable-pip-version-check -r "$requirements"
