#!/bin/sh
# The player's default browser for the --serve test: linked as xdg-open first
# on PATH, it starts the test's Chromium on what the companion hands over
# (the forwarding file) and returns, as a desktop's opener does. The test
# finds the browser through its profile folder (DevTools' port file) and
# ends it, with every process it started, through the process group in the
# pid file beside that folder.
echo "$1" >> "$QMM_TEST_PROFILE.opened"
setsid "$QMM_TEST_CHROMIUM" --headless --no-sandbox --disable-gpu --no-first-run --no-default-browser-check \
  --remote-debugging-port=0 --user-data-dir="$QMM_TEST_PROFILE" --window-size=440,680 "$1" \
  < /dev/null > /dev/null 2>&1 &
echo $! > "$QMM_TEST_PROFILE.pid"
