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
  : >"$work/scripts/drive-words.allow"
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
export const drives = [quarkDrive]" >src/drives/index.ts
  echo "export const slot = 'quark'" >src/drives/testing/slots.ts
  echo "import { drives } from '../../drives/index'
import { fidRoot } from '../../drives/common/fidRoot'
export const clean = drives.length + fidRoot" >src/features/clean/page.ts
  echo "import { clean } from '../clean/page'
export const checked = clean === 'quark'" >src/features/clean/page.test.ts
  echo "import { DISK_TYPES } from '../../config/driveIds'
const ids = DISK_TYPES
export const rename = ids.length + ids.map((id) => id.length).length + DISK_TYPES.slice().length
export const squarks = 'quarks quarkly Quarkish'" >src/features/rename/page.ts
  echo "// A comment may say quark, 夸克 or quark_pan.
export const site = endpoint('maker_site') /* native_quark */" >src/features/rename/site.ts
  cd - >/dev/null
}

checker=$root/scripts/check-ui-layers
# shellcheck source=checker_cases.sh
source "$root/tests/scripts/checker_cases.sh"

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
  "drive id leading a camel-case name|features/rename/token.ts|export const quarkToken = ''|src/features/rename/token.ts:1: quark"
  "drive id inside a camel-case name|features/rename/is.ts|export const isQuarkLink = (s: string) => s !== ''|src/features/rename/is.ts:1: Quark"
  "drive id as a segment of a snake-case name|features/rename/join.ts|export const stitch_quark_double_page = 1|src/features/rename/join.ts:1: quark"
  "drive id in a constant's name|features/rename/env.ts|export const QUARK_TOKEN = 'x'|src/features/rename/env.ts:1: QUARK"
  "id through the id list by at()|features/rename/at.ts|import { DISK_TYPES } from '../../config/driveIds'; export const first = DISK_TYPES.at(0)|src/features/rename/at.ts:1: DISK_TYPES.at(0)"
  "id through the id list by destructuring|features/rename/take.ts|import { DISK_TYPES } from '../../config/driveIds'; const [, b] = DISK_TYPES; export const second = b|src/features/rename/take.ts:1:"
  "id through the id list by an index key|features/rename/key0.ts|import { DISK_TYPES } from '../../config/driveIds'; const { 0: a } = DISK_TYPES; export const first = a|src/features/rename/key0.ts:1:"
  "drive id followed by a digit|features/rename/two.ts|export const quark2 = 1|src/features/rename/two.ts:1: quark"
  "drive id followed by a digit and more|features/rename/twox.ts|export const quark2x = 1|src/features/rename/twox.ts:1: quark"
  "title-case drive id followed by a digit|features/rename/title2.ts|export const isQuark2 = 1|src/features/rename/title2.ts:1: Quark"
  "upper-case drive id followed by a digit|features/rename/upper2.ts|export const QUARK2_TOKEN = 'x'|src/features/rename/upper2.ts:1: QUARK"
  "id through the id list by slice()|features/rename/slice.ts|import { DISK_TYPES } from '../../config/driveIds'; export const first = DISK_TYPES.slice(0, 1)[0]|src/features/rename/slice.ts:1: DISK_TYPES.slice(0"
  "id through the id list by its length|features/rename/last.ts|import { DISK_TYPES } from '../../config/driveIds'; export const last = DISK_TYPES[DISK_TYPES.length - 1]|src/features/rename/last.ts:1: DISK_TYPES[DISK_TYPES.length - 1]"
  "id through an alias of the id list|features/rename/alias.ts|import { DISK_TYPES } from '../../config/driveIds'; const ids = DISK_TYPES; export const first = ids[0]|src/features/rename/alias.ts:1: ids[0]"
  "id through an alias of an alias|features/rename/alias2.ts|import { DISK_TYPES } from '../../config/driveIds'; const ids: readonly string[] = [...DISK_TYPES]; const all = ids; export const first = all.at(0)|src/features/rename/alias2.ts:1: all.at(0)"
  "id through the id list imported under another name|features/rename/as.ts|import { DISK_TYPES as ids } from '../../config/driveIds'; export const [first] = ids|src/features/rename/as.ts:1:"
  "folder missing from the layer order|extras/note.ts|export const note = 1|src/extras/ has no place in the layer order"
)
expect_each_fails "${cases[@]}"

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

finish check-ui-layers
