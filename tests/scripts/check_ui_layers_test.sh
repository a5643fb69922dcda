#!/usr/bin/env bash
# scripts/check-ui-layers on a small tree: it passes the tree as it stands and
# fails on each planted breach of the UI's layer rules.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/src"/{config,kit,tasks,drives/quark,drives/common,drives/testing,features/clean,features/rename}
  cd "$work/tree"
  echo '{ "compilerOptions": { "module": "ESNext", "moduleResolution": "Bundler", "allowImportingTsExtensions": true } }' >tsconfig.json
  echo "export const DISK_TYPES = ['quark']" >src/config/driveIds.ts
  echo "export const label = (text: string): string => text" >src/kit/label.ts
  echo "import { label } from '../kit/label'
export const task = label('task')" >src/tasks/task.ts
  echo "import { task } from '../../tasks/task'
export const quark = { id: 'quark', task }" >src/drives/quark/index.ts
  echo "export const fidRoot = '0'" >src/drives/common/fidRoot.ts
  echo "import { quark } from './quark/index'
export const drives = [quark]" >src/drives/registry.ts
  echo "export const slot = 'quark'" >src/drives/testing/slots.ts
  echo "import { drives } from '../../drives/registry'
import { fidRoot } from '../../drives/common/fidRoot'
export const clean = drives.length + fidRoot" >src/features/clean/page.ts
  echo "import { clean } from '../clean/page'
export const checked = clean === 'quark'" >src/features/clean/page.test.ts
  echo "export const rename = 1" >src/features/rename/page.ts
  cd - >/dev/null
}

failures=0
expect() {
  local want=$1 name=$2 pattern=${3:-}
  local output status=0
  output=$("$root/scripts/check-ui-layers" "$work/tree" 2>&1) || status=$?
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

plant() {
  mkdir -p "$(dirname "$work/tree/src/$1")"
  printf '%s\n' "$2" >"$work/tree/src/$1"
}

plant_tree
expect pass 'sound tree'

# name | file | its text | what the failure names
cases=(
  "import up the layers|kit/up.ts|import { task } from '../tasks/task'; export const up = task|layer-kit"
  "feature imports another feature|features/rename/use.ts|import { clean } from '../clean/page'; export const use = clean|feature-to-feature"
  "shared code reaches a drive folder|features/rename/drive.ts|import { quark } from '../../drives/quark/index'; export const d = quark|drive-module-outside-drives"
  "drive id in shared code|features/rename/pick.ts|export const drive = 'quark'|src/features/rename/pick.ts:1"
  "folder missing from the layer order|extras/note.ts|export const note = 1|src/extras/ has no place in the layer order"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name file text pattern <<<"$entry"
  plant_tree
  plant "$file" "$text"
  expect fail "$name" "$pattern"
done

plant_tree
plant kit/b.ts "import { a } from './a'; export const b = () => a"
plant kit/a.ts "import { b } from './b'; export const a = () => b"
expect fail 'circle between two files' 'no-circular'

# A fifth drive is a drive once its folder holds a module: its id and its
# folder are guarded with no list to edit.
plant_tree
plant drives/pikpak/index.ts "export const pikpak = { id: 'pikpak' }"
plant features/rename/pikpak.ts "import { pikpak } from '../../drives/pikpak/index'; export const p = pikpak"
expect fail 'new drive folder reached from shared code' 'drive-module-outside-drives'
plant_tree
plant drives/pikpak/index.ts "export const pikpak = { id: 'pikpak' }"
plant features/rename/pikpak.ts "export const drive = 'pikpak'"
expect fail 'new drive id in shared code' 'src/features/rename/pikpak.ts:1'

if ((failures > 0)); then
  echo "check-ui-layers test: $failures case(s) failed"
  exit 1
fi
echo "check-ui-layers test: every planted breach is refused"
