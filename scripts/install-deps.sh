#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run
# again: it does nothing when everything is there already.
# The build itself renders the PNG icons (rsvg-convert) and writes the manual
# pages from the programs' --help (help2man). The test suites bring up the
# loopback interface of a network namespace of their own (ip, iproute2).
# The Tango device server builds on libtango-dev (found through pkg-config);
# its tests drive it through PyTango (python3-tango, in /usr/bin/python3).
# The central Tango database of scripts/tango-db.sh and its test: MariaDB
# (mariadb-server) and Tango's DataBaseds with its schema (tango-db); Tango's
# test device (tango-test) and Taurus (python3-taurus) for trying clients.
#   --package      also what making and checking the Debian package needs
#                  (dpkg-shlibdeps and dpkg-buildflags, lintian, the AppStream
#                  and desktop entry validators)
#   --screenshots  also what the screenshot script needs (Xvfb)
#   --fuzz         also clang with its sanitizer and libFuzzer runtimes, and
#                  llvm-symbolizer for readable reports (the sanitizer build
#                  itself uses g++, whose runtimes come with it)
set -euo pipefail

packages=(cmake g++ make qtbase5-dev qtbase5-dev-tools libqt5network5 libqt5test5 librsvg2-bin help2man
  iproute2 libqwt-qt5-dev libqt5svg5-dev pkg-config libtango-dev python3 python3-tango
  mariadb-server tango-db tango-test python3-taurus)
for option in "$@"; do
  case "$option" in
    --package) packages+=(dpkg-dev lintian appstream desktop-file-utils) ;;
    --screenshots) packages+=(xvfb xauth) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    *)
      echo "install-deps: unknown option $option (--package, --screenshots, --fuzz)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
# tango-db would have dbconfig-common ask for, and make, a system-wide tango
# database in a MariaDB server it expects to be running; scripts/tango-db.sh
# makes a database of its own instead, so that question is answered "no".
for p in "${missing[@]}"; do
  if [ "$p" = tango-db ]; then
    echo "tango-db tango-db/dbconfig-install boolean false" | "${as_root[@]}" debconf-set-selections
  fi
done
"${as_root[@]}" apt-get update -qq
# Through env: sudo drops the caller's environment.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
