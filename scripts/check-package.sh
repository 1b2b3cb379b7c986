#!/usr/bin/env bash
# Makes the Debian package (scripts/package.sh, into build-package/ or
# $BUILD_DIR) and checks it as Debian and the desktop would: lintian finds no
# error and no warning, the AppStream metainfo and the menu entry pass their
# validators as installed, and every screenshot that the metainfo names is a
# picture in docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-package}
metainfos=(packaging/org.example.zrpanel.metainfo.xml packaging/org.example.zrlab.metainfo.xml)
# Where the project's site publishes the repository's docs/ folder.
site=https://zrpanel.example.org/

BUILD_DIR=$build_dir bash scripts/package.sh
deb=$(ls "$build_dir"/zrpanel_*.deb)

echo "check-package: lintian"
lintian --fail-on error,warning --display-info "$deb"

tree=$build_dir/installed
rm -rf "$tree"
dpkg-deb -x "$deb" "$tree"
echo "check-package: AppStream metainfo and menu entry"
# --no-net: the build machines have no network, so the screenshot URLs are
# checked against docs/ below instead of being fetched.
appstreamcli validate-tree --no-net --strict --explain "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop

missing=0
for url in $(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' "${metainfos[@]}"); do
  picture=${url#"$site"}
  if [ "$picture" = "$url" ] || [ ! -f "$picture" ]; then
    echo "check-package: the screenshot $url is not a picture in docs/ (published under $site)" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ]
echo "check-package: $deb passed"
