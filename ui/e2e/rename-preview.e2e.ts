// The batch rename page's preview is the name its run gives: for each rule
// kind the page previews the rows, renames them on the fake Quark drive, and
// the drive then holds exactly the previewed names.
import type { Page } from 'playwright-core'
import { expect, test } from 'vitest'
import { useFakeQuarkSession } from './harness'

const USER = 'e2e-preview'
const session = useFakeQuarkSession(USER)

const KINDS = ['keyword', 'regex', 'prefix', 'suffix', 'remove'] as const
type Kind = (typeof KINDS)[number]
interface Rule {
  kind: Kind
  pattern: string
  replacement?: string
}

// Each case: its rules, the files of its folder, and the names the drive holds after the run.
const CASES: { name: string; rules: Rule[]; files: string[]; after: string[] }[] = [
  // The replacement's ":" is a character the drive refuses: the preview shows it removed.
  { name: 'keyword', rules: [{ kind: 'keyword', pattern: 'ep', replacement: 'EP:' }], files: ['ep01.mkv', '片花.mp4'], after: ['EP01.mkv', '片花.mp4'] },
  { name: 'regex', rules: [{ kind: 'regex', pattern: '^(\\w+)-(\\d+)', replacement: '$2-$1' }], files: ['show-01.mkv', 'show.mkv'], after: ['01-show.mkv', 'show.mkv'] },
  // A prefix is not added to a name that already starts with it, also after an earlier rule made it so.
  {
    name: 'prefix',
    rules: [
      { kind: 'keyword', pattern: '预告', replacement: '【合集】预告' },
      { kind: 'prefix', pattern: '【合集】' },
    ],
    files: ['电影.mp4', '预告.mp4'],
    after: ['【合集】电影.mp4', '【合集】预告.mp4'],
  },
  // A leading dot is no extension.
  { name: 'suffix', rules: [{ kind: 'suffix', pattern: '_v2' }], files: ['a.b.txt', '.env', 'README'], after: ['.env_v2', 'README_v2', 'a.b_v2.txt'] },
  { name: 'remove', rules: [{ kind: 'remove', pattern: '广告' }], files: ['广告片.mp4', '正片.mp4'], after: ['正片.mp4', '片.mp4'] },
]

async function addRules(page: Page, rules: Rule[]): Promise<void> {
  await page.locator('.batch-rename .config-bar__button').click()
  for (const [index, rule] of rules.entries()) {
    await page.locator(`.rule-editor__tabs [data-tab="${rule.kind}"]`).click()
    await page.locator('.rule-editor__add').click()
    await page.locator('.rule-editor__pattern').fill(rule.pattern)
    if (rule.replacement !== undefined) await page.locator('.rule-editor__replacement').fill(rule.replacement)
    await page.locator('.rule-editor__pattern').press('Enter')
    await expect.poll(() => page.locator('.batch-rename .config-bar__bubble').textContent()).toBe(String(index + 1))
  }
  await page.locator('.rule-editor__close').click()
}

// Every rule of every tab goes: each case starts from none, whatever an earlier one left.
async function removeAllRules(page: Page): Promise<void> {
  await page.locator('.batch-rename .config-bar__button').click()
  for (const kind of KINDS) {
    await page.locator(`.rule-editor__tabs [data-tab="${kind}"]`).click()
    for (let left = await page.locator('.rule-editor__rule').count(); left > 0; left--) {
      await page.locator('.rule-editor__rule .rule-editor__delete').first().click()
      await expect.poll(() => page.locator('.rule-editor__rule').count()).toBe(left - 1)
    }
  }
  await page.locator('.rule-editor__close').click()
  await expect.poll(() => page.locator('.batch-rename .config-bar__bubble').textContent()).toBe('0')
}

// Records the first new name each row shows, before its result can replace it.
function recordPreviews(page: Page): Promise<void> {
  return page.evaluate(() => {
    const seen: Record<string, string> = {}
    ;(window as unknown as { previews: Record<string, string> }).previews = seen
    const read = () => {
      for (const row of document.querySelectorAll('.task-list__row')) {
        const name = row.querySelector('.task-list__name')?.textContent?.trim()
        const preview = row.querySelector('.task-list__new-name')?.textContent?.trim()
        if (name && preview && !(name in seen)) seen[name] = preview
      }
    }
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

test.each(CASES)('a $name rule renames to the previewed names', async ({ name, rules, files, after }) => {
  await session.fake.control({ op: 'addNodes', pus: USER, parent: '0', items: [{ name, children: files.map((file) => ({ name: file, size: 10 })) }] })
  const { page, problems } = await session.open('/rename', '.batch-rename')
  await page.locator('.folder-selector__path').fill(`/${name}`)
  await removeAllRules(page)
  await addRules(page, rules)
  await recordPreviews(page)
  await page.locator('.batch-page__run').click()

  // The scan adds every row before the first rename: the run is over when every row is done.
  const statuses = () => page.locator('.task-list__row .task-list__status-text').allTextContents()
  await expect.poll(async () => (await statuses()).map((text) => text.trim()), { timeout: 20_000 }).toSatisfy(
    (texts: string[]) => texts.length > 0 && texts.every((text) => text === '完成'),
  )
  const previews = await page.evaluate(() => (window as unknown as { previews: Record<string, string> }).previews)
  const untouched = files.filter((file) => !(file in previews))
  expect([...Object.values(previews), ...untouched].sort()).toEqual(after.sort())
  expect(await session.names(`/${name}`)).toEqual(after.sort())

  expect(problems).toEqual([])
  await page.close()
})
