#!/usr/bin/env bash
# The progress window's "Background" with a tray on the desktop: a virtual X
# server, a private session bus and tray_host (a StatusNotifierWatcher) as the
# desktop's tray, the test program on the X server (not offscreen, which
# offers no tray).
# Usage: background_tray_test.sh TEST_PROGRAM TRAY_HOST
set -euo pipefail
test_program="$1"
host="$2"
exec timeout 400 xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- env QT_QPA_PLATFORM=xcb FFW_TRAY_HOST="$host" \
  "$test_program" --gtest_filter='Background.WithATray*'
