#!/usr/bin/env bash
# scripts/check-includes on a small tree: it passes the tree as it stands and
# fails on each planted include that breaks the layer order, however the
# include is spelled.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src"/{base,http,browser,drives/common,drives/quark,drives/baidu}
  cd "$work/tree/src"
  printf '#pragma once\n#include <vector>\n' >base/text.hpp
  printf '#include "text.hpp"\n#include "../base/text.hpp"\n' >base/text.cpp
  printf '#pragma once\n#include <base/text.hpp>\n#include "base/text.hpp"\n' >http/client.hpp
  printf '#pragma once\n#include "../../http/client.hpp"\n' >drives/common/session.hpp
  printf '#pragma once\n#include "http/client.hpp"\n' >browser/tab.hpp
  printf '#include "api.hpp"\n#include "browser/tab.hpp"\n' >drives/quark/capture.cpp
  printf '#pragma once\n#include "../common/session.hpp"\n#include "generated_table.hpp"\n' >drives/quark/api.hpp
  printf '#pragma once\n#include "drives/common/session.hpp"\n' >drives/baidu/api.hpp
  printf '#include "drives/quark/api.hpp"\n' >main.cpp
  cd - >/dev/null
}

failures=0
expect() {
  local want=$1 name=$2 pattern=${3:-}
  local output status=0
  output=$("$root/scripts/check-includes" "$work/tree" 2>&1) || status=$?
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

# name | file | include line | what the failure names
cases=(
  'quoted path up the layers|base/up.cpp|#include "http/client.hpp"|src/base/up.cpp:1: includes http/client.hpp'
  'relative path up the layers|base/up.cpp|#include "../http/client.hpp"|src/base/up.cpp:1: includes ../http/client.hpp'
  'angle path up the layers|base/up.cpp|#include <http/client.hpp>|src/base/up.cpp:1: includes http/client.hpp'
  'relative path into another drive|drives/quark/share.cpp|#include "../baidu/api.hpp"|drives/baidu/ is another drive'
  'angle path into another drive|drives/baidu/share.cpp|#include <drives/quark/api.hpp>|drives/quark/ is another drive'
  'common into a drive|drives/common/pick.cpp|#  include "../quark/api.hpp"|drives/quark/ is another drive'
  'sideways at one rank|drives/quark/x.cpp|#include "../../drives/../http/../drives/baidu/api.hpp"|another drive'
  'browser up into the drives|browser/x.cpp|#include "drives/common/session.hpp"|drives/ is not below browser/'
)

plant_tree
expect pass 'sound tree'

for entry in "${cases[@]}"; do
  IFS='|' read -r name file include pattern <<<"$entry"
  plant_tree
  mkdir -p "$(dirname "$work/tree/src/$file")"
  printf '%s\n' "$include" >"$work/tree/src/$file"
  expect fail "$name" "$pattern"
done

plant_tree
mkdir -p "$work/tree/src/extras"
printf '#pragma once\n' >"$work/tree/src/extras/note.hpp"
expect fail 'folder missing from the layer order' 'src/extras/ has no place in the layer order'

if ((failures > 0)); then
  echo "check-includes test: $failures case(s) failed"
  exit 1
fi
echo "check-includes test: every planted include is refused"
