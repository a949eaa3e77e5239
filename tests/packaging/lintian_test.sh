#!/usr/bin/env bash
# The Debian package built by deb_build_test.sh passes lintian and its
# AppStream metadata passes appstreamcli, with no error and no warning. The
# only exceptions are the tags about a placeholder maintainer address, which
# a real one (-DPAPYRO_MAINTAINER=...) removes; tags the package overrides
# itself are listed with the reason lintian shows for them.
# Usage: lintian_test.sh DEB_DIR
source "$(dirname "$0")/common.sh"
for tool in lintian appstreamcli dpkg-deb; do
    command -v $tool >/dev/null || fail "$tool is missing (scripts/lib/common.sh installs lintian and appstream)"
done
debs=("$1"/papyro_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $1 (deb_build_test.sh makes it)"
deb=${debs[0]}

# lintian warns on stderr about running as root; its findings go to stdout.
lintian --show-overrides "$deb" >"$TMP/lintian" 2>"$TMP/lintian.err" ||
    grep -q '^[EW]:' "$TMP/lintian" || { cat "$TMP/lintian.err"; fail "lintian did not run"; }
cat "$TMP/lintian"
allowed='^$'
if [[ $(dpkg-deb -f "$deb" Maintainer) =~ @localhost\>$ ]]; then
    allowed='^[EW]: papyro: bogus-mail-host(-in-debian-changelog)? '
fi
bad=$(grep '^[EW]:' "$TMP/lintian" | grep -Ev "$allowed")
[ -z "$bad" ] || { echo "$bad"; fail "lintian reports errors or warnings"; }

dpkg-deb -x "$deb" "$TMP/root"
metainfo=("$TMP"/root/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "the package holds no metainfo file"
appstreamcli validate --no-net --pedantic "${metainfo[0]}" >"$TMP/appstream" 2>&1 ||
    { cat "$TMP/appstream"; fail "appstreamcli rejects ${metainfo[0]##*/}"; }
grep -E '^[EW]:' "$TMP/appstream" && fail "appstreamcli has warnings on ${metainfo[0]##*/}"
echo "lintian and appstream: ok"
