# What the checkers' tests share, sourced by each: run the checker on the
# planted tree and compare with what is wanted; plant a file; run a table of
# planted breaches. The test sets `checker` (run as "$checker" "$work/tree")
# and `work`, and defines plant_tree (a fresh sound tree in "$work/tree").

failures=0

# expect pass|fail NAME [TEXT THE FAILURE NAMES]
expect() {
  local want=$1 name=$2 pattern=${3:-}
  local output status=0
  output=$("$checker" "$work/tree" 2>&1) || status=$?
  if [[ $want == pass && $status -ne 0 ]]; then
    echo "FAIL $name: the checker refused a sound tree:"$'\n'"$output"
    failures=$((failures + 1))
  elif [[ $want == fail && ($status -eq 0 || $output != *"$pattern"*) ]]; then
    echo "FAIL $name: expected a failure naming '$pattern', got ($status):"$'\n'"$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# plant FILE TEXT: writes TEXT and a line break to src/FILE of the tree.
plant() {
  mkdir -p "$(dirname "$work/tree/src/$1")"
  printf '%s\n' "$2" >"$work/tree/src/$1"
}

# expect_each_fails ENTRY...: each entry "name|file|text|what the failure
# names" plants its text in a fresh tree, which must then fail naming it.
expect_each_fails() {
  local entry name file text pattern
  for entry in "$@"; do
    IFS='|' read -r name file text pattern <<<"$entry"
    plant_tree
    plant "$file" "$text"
    expect fail "$name" "$pattern"
  done
}

# finish LABEL: the test's last line and its status.
finish() {
  if ((failures > 0)); then
    echo "$1 test: $failures case(s) failed"
    exit 1
  fi
  echo "$1 test: every planted breach is refused"
}
