#!/usr/bin/env bash
# scripts/check-ui-layers on a small tree: it passes the tree as it stands and
# fails on each planted breach of the UI's layer rules.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree" "$work/assets" "$work/scripts"
  mkdir -p "$work/assets" "$work/scripts"
  echo '{ "roles": { "quark_pan": "https://pan.example", "maker_site": "https://maker.example" } }' >"$work/assets/endpoints.json"
  echo "ui/src/drives/registry.ts | from './quark/index' | the registry imports the drive modules" >"$work/scripts/drive-words.allow"
  mkdir -p "$work/tree/src"/{config,kit,tasks,drives/quark,drives/common,drives/testing,features/clean,features/rename}
  cd "$work/tree"
  echo '{ "compilerOptions": { "module": "ESNext", "moduleResolution": "Bundler", "allowImportingTsExtensions": true } }' >tsconfig.json
  echo "export const DISK_TYPES = ['quark']" >src/config/driveIds.ts
  echo "export const label = (text: string): string => text" >src/kit/label.ts
  echo "import { label } from '../kit/label'
export const task = label('task')" >src/tasks/task.ts
  echo "import { task } from '../../tasks/task'
export const quarkDrive = { id: 'quark', task, name: '夸克网盘', shortName: '夸克', promotion: { nativeTheme: 'native_quark' } }" >src/drives/quark/index.ts
  echo "export const fidRoot = '0'" >src/drives/common/fidRoot.ts
  echo "import { quarkDrive } from './quark/index'
export const drives = [quarkDrive]" >src/drives/registry.ts
  echo "export const slot = 'quark'" >src/drives/testing/slots.ts
  echo "import { drives } from '../../drives/registry'
import { fidRoot } from '../../drives/common/fidRoot'
export const clean = drives.length + fidRoot" >src/features/clean/page.ts
  echo "import { clean } from '../clean/page'
export const checked = clean === 'quark'" >src/features/clean/page.test.ts
  echo "export const rename = 1" >src/features/rename/page.ts
  echo "// A comment may say quark, 夸克 or quark_pan.
export const site = endpoint('maker_site') /* native_quark */" >src/features/rename/site.ts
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
  "shared code reaches a drive folder|features/rename/drive.ts|import { quarkDrive } from '../../drives/quark/index'; export const d = quarkDrive|drive-module-outside-drives"
  "drive id in shared code|features/rename/pick.ts|export const drive = 'quark'|src/features/rename/pick.ts:1"
  "drive id as a key|features/rename/key.ts|export const picked = { quark: 1 }|src/features/rename/key.ts:1: quark"
  "drive id in an English message|features/rename/say.ts|export const say = 'Sign in to Quark first'|src/features/rename/say.ts:1: Quark"
  "endpoint role name|features/rename/role.ts|export const host = endpoint('quark_pan')|src/features/rename/role.ts:1: quark_pan"
  "theme name|features/rename/theme.ts|export const theme = 'native_quark'|src/features/rename/theme.ts:1: native_quark"
  "Chinese drive name|features/rename/zh.ts|export const text = '请先登录夸克'|src/features/rename/zh.ts:1: 夸克"
  "id through the id list|features/rename/pos.ts|import { DISK_TYPES } from '../../config/driveIds'; export const isFirst = (d: string) => d === DISK_TYPES[0]|src/features/rename/pos.ts:1: DISK_TYPES[0]"
  "drive id in drives/common|drives/common/host.ts|export const host = 'pan.quark.cn'|src/drives/common/host.ts:1: quark"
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

# An allow-listed line passes; an entry that allows nothing fails.
plant_tree
plant features/rename/zh.ts "export const text = '请先登录夸克'"
echo "ui/src/features/rename/zh.ts | '请先登录夸克' | the page's own text" >>"$work/scripts/drive-words.allow"
expect pass 'allow-listed line'
plant features/rename/zh.ts "export const text = '请先登录夸克'; export const more = '夸克用户'"
expect fail 'a second word on an allow-listed line' "src/features/rename/zh.ts:1: 夸克: export const text"
plant_tree
echo "ui/src/features/rename/gone.ts | '请先登录夸克' | the page's own text" >>"$work/scripts/drive-words.allow"
expect fail 'allow-list entry that allows nothing' 'allows nothing (ui/src/features/rename/gone.ts'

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
