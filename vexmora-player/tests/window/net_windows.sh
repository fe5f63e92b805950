# The steps both two-window net checks take, sourced by each after it has
# defined fail() and before it starts the players ($pa is the host's pid).
# Waits (up to a minute) until the player whose stderr is $1 has said $2.
wait_for() {
  for _ in $(seq 1 600); do
    grep -qF "$2" "$1" && return 0
    kill -0 "$pa" 2>/dev/null || fail "the host ended early"
    sleep 0.1
  done
  fail "waited in vain for \"$2\" in $1"
}
window_of() {
  for _ in $(seq 1 300); do
    win=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$win" ] && { echo "$win"; return 0; }
    sleep 0.2
  done
  return 1
}
# Holds D in window $1 until both players have said $2, focusing it again
# and pressing anew if the key has not reached it.
hold_d_until() {
  for _ in $(seq 1 20); do
    xdotool windowfocus "$1" 2>/dev/null
    xdotool keydown d
    for _ in $(seq 1 30); do
      if grep -qF "$2" a.err && grep -qF "$2" b.err; then
        xdotool keyup d
        return 0
      fi
      sleep 0.1
    done
    xdotool keyup d
  done
  fail "\"$2\" was never said by both"
}
