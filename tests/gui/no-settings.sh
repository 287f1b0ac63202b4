#!/bin/sh
# Runs the file dialog and preview window tests with a scratch home and
# configuration folder, and fails when anything was written to either.
# usage: no-settings.sh GUI_TEST_PROGRAM
set -u
scratch=$(mktemp -d)
mkdir "$scratch/home" "$scratch/config"
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" \
  "$1" --gtest_filter='OpenPreview*.*:FileDialogs.*' >"$scratch/log" 2>&1
status=$?
left=$(find "$scratch/home" "$scratch/config" -mindepth 1)
[ "$status" -ne 0 ] && tail -n 40 "$scratch/log"
rm -rf "$scratch"
if [ "$status" -ne 0 ]; then echo "the tests failed (status $status)"; exit 1; fi
if [ -n "$left" ]; then printf 'written to the user'"'"'s folders:\n%s\n' "$left"; exit 1; fi
echo "nothing written to the user's folders"
