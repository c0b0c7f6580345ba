#!/usr/bin/env bash
# The demo end to end, headless: scripts/demo on a build folder as it is; the run must end well, every
# reel must stop on the symbol the game server chose, both spins must be logged with their results, and
# the capture must be a PNG of the screen's size.
set -uo pipefail
root=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; tail -40 "$work/log"; exit 1; }

REELHOST_BUILD_DIR="$build" REELHOST_DEMO_DATA="$work/data" "$root/scripts/demo" > "$work/log" 2>&1 \
  || fail "scripts/demo ended with status $?"
for line in "demo: entry script running" "demo: lobby open" "demo: purchase of demo.coins.500 went through" \
            "demo: rewarded ad watched" "demo: news: " "demo: connected to the game server" "demo: slot screen open" \
            "demo: spin 1 result: " "demo: spin 2 result: " "demo: the end: 2 spins" \
            "scripts/demo: the capture of the stopped reels is $work/data/demo-reels.png"; do
  grep -qF "$line" "$work/log" || fail "no line with: $line"
done
grep -q "StartDownLoad----------------------------[1-9]" "$work/log" || fail "start-up downloaded nothing"
[ "$(grep -c " stopped on " "$work/log")" -eq 8 ] || fail "not every reel stopped twice"
! grep -q "as the server chose" "$work/log" || fail "a reel stopped on another symbol than the server chose"
# What the server sent is what the game stopped on.
diff <(sed -n 's/^demo server: client 1 spin [0-9]* (.*): //p' "$work/log") \
     <(sed -n 's/.*demo: the server chose //p' "$work/log") || fail "the spins the game saw differ from the server's"
[ "$(sed -n 's/.*demo: the server chose //p' "$work/log" | wc -l)" -eq 2 ] || fail "two spin results expected"
png="$work/data/demo-reels.png"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the capture is no PNG"
[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "0000078000000438" ] || fail "the capture is not 1920 x 1080"
echo "demo end to end: ok"
