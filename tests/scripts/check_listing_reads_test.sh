#!/usr/bin/env bash
# scripts/check-listing-reads on a small tree: it passes the tree as it
# stands and fails on each planted read of a folder listing around the
# paging rule.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

plant_tree() {
  rm -rf "$work/tree" "$work/scripts"
  mkdir -p "$work/scripts" "$work/tree/src"/{paging,tasks,drives/quark,drives/xunlei,drives/common/fid,drives/testing,features/clean}
  echo "ui/src/drives/quark/browser.ts | fidFolderPage(fid, page) | read whole by readWhole" >"$work/scripts/listing-reads.allow"
  cd "$work/tree"
  echo "export async function readWhole<T>(read: (page: number) => Promise<T[]>): Promise<T[]> { return read(1) }" >src/paging/pages.ts
  echo "export const FID_LISTING_PATH = '/1/clouddrive/file/sort'
export async function fidFolderPage(fid: string, page: number): Promise<string[]> { return [FID_LISTING_PATH, fid, String(page)] }" >src/drives/common/fid/pages.ts
  echo "export const XUNLEI_LISTING_COMMAND = 'xunlei_drive_list'" >src/drives/xunlei/pages.ts
  echo "import { readWhole } from '../../paging/pages'
import { fidFolderPage } from '../common/fid/pages'
// A comment may name fidFolderPage( or '/1/clouddrive/file/sort'.
export const whole = (fid: string) => readWhole((page) => fidFolderPage(fid, page))" >src/drives/quark/browser.ts
  echo "export const seen = (fid: string) => fidFolderPage(fid, 2)" >src/drives/testing/pages.test.ts
  echo "export const sorted = '/1/clouddrive/file/sort_by'; export const listing = 'xunlei_drive_list_all'" >src/features/clean/near.ts
  cd - >/dev/null
}

checker=$root/scripts/check-listing-reads
# shellcheck source=checker_cases.sh
source "$root/tests/scripts/checker_cases.sh"

plant_tree
expect pass 'sound tree'
# The sound tree's one page reader call passes by its allow-list entry.
: >"$work/scripts/listing-reads.allow"
expect fail 'page reader call not allow-listed' 'src/drives/quark/browser.ts:4: fidFolderPage('

# name | file | its text | what the failure names
cases=(
  "listing path in a task walker|tasks/walk.ts|export const list = (get: (u: string) => void) => get('/1/clouddrive/file/sort')|src/tasks/walk.ts:1: /1/clouddrive/file/sort"
  "listing path in a template|drives/quark/share.ts|export const url = (host: string) => \`\${host}/1/clouddrive/file/sort?_page=2\`|src/drives/quark/share.ts:1: /1/clouddrive/file/sort"
  "listing command of the core|drives/xunlei/client.ts|export const list = (command: (n: string) => void) => command('xunlei_drive_list')|src/drives/xunlei/client.ts:1: 'xunlei_drive_list'"
  "page reader called by a feature|features/clean/scan.ts|import { fidFolderPage } from '../../drives/common/fid/pages'; export const first = fidFolderPage('0', 1)|src/features/clean/scan.ts:1: fidFolderPage("
  "page reader called in drives/common|drives/common/lookup.ts|import { fidFolderPage } from './fid/pages'; export const look = async () => (await fidFolderPage('0', 1)).length|src/drives/common/lookup.ts:1: fidFolderPage("
)
expect_each_fails "${cases[@]}"

# A new drive's page-reader file is taken with no list to edit.
plant_tree
plant drives/pikpak/pages.ts "export const PIKPAK_LISTING = '/drive/v1/files'"
plant drives/pikpak/client.ts "export const list = (get: (u: string) => void) => get('/drive/v1/files')"
expect fail "a new drive's listing path" 'src/drives/pikpak/client.ts:1: /drive/v1/files'

# An allow-list entry that allows nothing fails.
plant_tree
echo "ui/src/drives/quark/gone.ts | fidFolderPage(fid, page) | read whole" >>"$work/scripts/listing-reads.allow"
expect fail 'allow-list entry that allows nothing' 'allows nothing (ui/src/drives/quark/gone.ts'

finish check-listing-reads
