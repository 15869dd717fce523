#!/usr/bin/env bash
# What the mascot page keeps per minute of motion, against bare loops in the same page: the
# engine in a hot mood (every display frame), the engine resting, a bare loop moving the star
# by one attribute per frame with the engine paused, and the page still. Each phase runs a
# minute; the figures move with the garbage collector, so compare phases of one run.
# Usage: bench/mascot_kept.sh [SECONDS]
cd "$(dirname "$0")/.." || exit 1
n=${1:-60}
wait1='new Promise((r) => setTimeout(() => r(true), 1000))'
loop="(() => { if (data === 0) { window.pausePet(true); window.benchOn = true; const g = document.getElementById('star');
  const f = (now) => { if (!window.benchOn) return; g.setAttribute('transform', 'rotate(' + (2 * Math.sin(now / 700)).toFixed(2) + ' 156 155)');
  requestAnimationFrame(f); }; requestAnimationFrame(f); } if (data === $((n - 1))) window.benchOn = false; return $wait1; })()"
exec bench/kept.sh "$n" --window mascot \
  "hot=(window.mood('thinking'), $wait1)" \
  "resting=(window.mood('idle'), $wait1)" \
  "bare loop=$loop" \
  "still=$wait1"
