import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { messageService } from '../kit/notices/messageService'
import type { MessageDisplay } from '../kit/notices/types'
import { CORRUPT_BACKUP_PREFIX, LIBRARY_STORAGE_KEY } from './libraryDocument'
import { truncationNotice, useLibraryStore } from './libraryStore'
import type { LibraryFile } from './types'

const stored = () => localStorage.getItem(LIBRARY_STORAGE_KEY)
const storedDoc = () => JSON.parse(stored()!)

function files(n: number, extra: Partial<LibraryFile> = {}): LibraryFile[] {
  return Array.from({ length: n }, (_, i) => ({ id: `f${i}`, name: `file${i}.txt`, drive: 'quark', ...extra }))
}

function freshStore() {
  setActivePinia(createPinia())
  return useLibraryStore()
}

let warnings: string[]

beforeEach(() => {
  localStorage.clear()
  warnings = []
  messageService.setMessageComponent({
    showMessage: (options) => {
      if (options?.type === 'warning') warnings.push(String(options.text))
      return 1
    },
  } as MessageDisplay)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  messageService.setMessageComponent(null)
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('categories', () => {
  it('stores names trimmed and cut to 10 characters', () => {
    const store = freshStore()
    const a = store.addCategory('  电影  ', 'file')
    const b = store.addCategory('一二三四五六七八九十十一', 'file')
    expect([a.name, b.name]).toEqual(['电影', '一二三四五六七八九十'])
    store.renameCategory(a.id, '  纪录片  ')
    expect(store.categories[0].name).toBe('纪录片')
    expect(storedDoc().categories.map((c: { name: string }) => c.name)).toEqual(['纪录片', '一二三四五六七八九十'])
  })

  it('orders are never renumbered: after deleting A and B, D lists before C', () => {
    const store = freshStore()
    const [a, b] = ['A', 'B', 'C'].map((n) => store.addCategory(n, 'file'))
    store.deleteCategory(a.id)
    store.deleteCategory(b.id)
    const d = store.addCategory('D', 'file')
    expect(d.order).toBe(1)
    expect(store.topCategories('file').map((c) => c.name)).toEqual(['D', 'C'])
  })

  it('keeps scopes apart for top levels and counts children of any scope', () => {
    const store = freshStore()
    const top = store.addCategory('影视', 'file')
    store.addCategory('分享', 'share')
    const child = store.addCategory('子', 'share', top.id)
    expect(child).toMatchObject({ parentId: top.id, order: 0, scope: 'share' })
    expect(store.topCategories('file').map((c) => c.name)).toEqual(['影视'])
    expect(store.topCategories('share').map((c) => c.name)).toEqual(['分享'])
    expect(store.childCategories(top.id).map((c) => c.name)).toEqual(['子'])
    expect(store.categoryCount).toBe(3)
  })

  it('refuses to delete a parent; deleting cascades through the map and the sets', () => {
    const store = freshStore()
    const parent = store.addCategory('父', 'file')
    const child = store.addCategory('子', 'file', parent.id)
    store.assignCategory('quark', 'f0', parent.id)
    store.assignCategory('quark', 'f0', child.id)
    store.assignCategory('quark', 'f1', child.id)
    store.assignCategory('quark', 'f1', child.id)
    const generated = store.generateFromCategory(child.id, files(3))!
    expect(generated).toMatchObject({ name: '子 选集', categoryId: child.id, source: 'from-category' })
    expect(generated.items.map((i) => i.refId)).toEqual(['f0', 'f1'])

    const before = stored()
    expect(store.deleteCategory(parent.id)).toBe(false)
    expect(stored()).toBe(before)

    expect(store.deleteCategory(child.id)).toBe(true)
    expect(store.getCategoriesForFile('quark', 'f0')).toEqual([parent.id])
    expect(store.getCategoriesForFile('quark', 'f1')).toEqual([])
    expect(store.selectionSets[0].items).toHaveLength(2)
    expect('categoryId' in store.selectionSets[0]).toBe(false)
    const doc = storedDoc()
    expect(doc.fileCategoryMap).toEqual({ 'quark:f0': [parent.id], 'quark:f1': [] })
    expect('categoryId' in doc.selectionSets[0]).toBe(false)
    expect(store.deleteCategory(parent.id)).toBe(true)
    expect(store.getFilesByCategory(parent.id)).toEqual([])
  })

  it('lists a category files in the order their keys were first added', () => {
    const store = freshStore()
    const c = store.addCategory('c', 'file')
    const other = store.addCategory('o', 'file')
    store.assignCategory('baidu', '2', other.id)
    store.assignCategory('quark', '1', c.id)
    store.assignCategory('baidu', '2', c.id)
    // The order of the keys in the map, not of the assignments.
    expect(store.getFilesByCategory(c.id)).toEqual(['baidu:2', 'quark:1'])
    store.unassignCategory('baidu', '2', c.id)
    expect(store.getCategoriesForFile('baidu', '2')).toEqual([other.id])
  })
})

describe('selection sets', () => {
  it('allows 50 sets over both scopes; the 51st is refused without a write until one is deleted', () => {
    const store = freshStore()
    for (let i = 0; i < 50; i++) store.saveSelection(`s${i}`, files(1), i % 2 ? 'share' : 'file')
    const before = stored()
    expect(store.saveSelection('more', files(1), 'file')).toBeNull()
    expect(store.generateFromCategory(store.addCategory('c', 'file').id, [])).toBeNull()
    expect(JSON.parse(stored()!).selectionSets).toHaveLength(50)
    expect(JSON.parse(before!).selectionSets).toHaveLength(50)
    store.deleteSelection(store.selectionSets[7].id)
    expect(store.saveSelection('more', files(1), 'file')).not.toBeNull()
    expect(store.selectionSetCount).toBe(50)
  })

  it('keeps the first 1000 of 1200 files and reports what it dropped', () => {
    const store = freshStore()
    const saved = store.saveSelection('大', files(1200), 'file')!
    expect(saved.kept).toBe(1000)
    expect(saved.dropped).toBe(200)
    expect(saved.items).toHaveLength(1000)
    expect(saved.items[999].refId).toBe('f999')
    expect(truncationNotice(saved)).toBe('选集最多保存 1000 项：已保存前 1000 项，其余 200 项未保存')
    const small = store.saveSelection('小', files(3), 'file')!
    expect([small.kept, small.dropped, truncationNotice(small)]).toEqual([3, 0, null])
  })

  it('returns the saved set itself, with the counts beside it and never in storage', () => {
    const store = freshStore()
    const saved = store.saveSelection('集', files(1001), 'file')!
    expect(saved).toBe(store.selectionSets[0])
    expect([saved.name, saved.scope, saved.items.length, saved.kept, saved.dropped]).toEqual(['集', 'file', 1000, 1000, 1])
    expect(Object.keys(storedDoc().selectionSets[0]).sort()).toEqual(['createdAt', 'id', 'items', 'name', 'scope', 'source', 'updatedAt'])
    expect(freshStore().selectionSets[0]).toEqual(store.selectionSets[0])
  })

  it('names blank sets after the count, so names can repeat after deletions', () => {
    const store = freshStore()
    for (const n of ['a', 'b', 'c']) store.saveSelection(n, [], 'file')
    expect(store.saveSelection('  ', [], 'file')!.name).toBe('选集 4')
    store.deleteSelection(store.selectionSets[0].id)
    expect(store.saveSelection(undefined, [], 'file')!.name).toBe('选集 4')
  })

  it('copies items with signatures and leaves unset fields out of storage', () => {
    const store = freshStore()
    const set = store.saveSelection(
      ' 勾选 ',
      [
        { id: 'a', name: 'A.mp4', drive: 'baidu', parentId: '/电影', isFolder: false, size: 12 },
        { id: 7, name: 'B', size: 0 },
      ],
      'file',
    )!
    expect(set.name).toBe('勾选')
    expect(set.source).toBe('manual')
    expect(set.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
    expect(set.updatedAt).toBe(set.createdAt)
    const doc = storedDoc()
    expect(Object.keys(doc)).toEqual(['categories', 'selectionSets', 'fileCategoryMap'])
    expect(doc.selectionSets[0].items).toEqual([
      { refId: 'a', name: 'A.mp4', diskType: 'baidu', parentId: '/电影', isFolder: false, signature: 'A.mp4|12|/电影' },
      { refId: '7', name: 'B', signature: 'B|0|' },
    ])
    expect('categoryId' in doc.selectionSets[0]).toBe(false)
  })

  it('checks items against the current files', () => {
    const store = freshStore()
    const set = store.saveSelection(
      'x',
      [
        { id: '1', name: 'same', size: 5, parentId: 'p' },
        { id: '2', name: 'resized', size: 5, parentId: 'p' },
        { id: '3', name: 'moved', size: 5, parentId: 'p' },
        { id: '4', name: 'gone', size: 5, parentId: 'p' },
      ],
      'file',
    )!
    const check = store.restoreSelection(set.id, [
      { id: '3', name: 'moved', size: 5, parentId: 'q' },
      { id: '2', name: 'resized', size: 6, parentId: 'p' },
      { id: '1', name: 'same', size: 5, parentId: 'p' },
    ])!
    expect(check.validIds).toEqual(['1'])
    expect(check.staleIds).toEqual(['2', '3', '4'])
    expect(store.restoreSelection('missing', [])).toBeNull()
  })

  it('gives restore objects every drive can take', () => {
    const store = freshStore()
    const set = store.saveSelection('x', [
      { id: 'a', name: 'A', drive: 'uc', parentId: '/p', isFolder: true },
      { id: 'b', name: 'B' },
    ])!
    expect(store.getRestoreObjects(set.id)).toEqual({
      files: [
        { id: 'a', name: 'A', path: '/p', drive: 'uc', isDirectory: true },
        { id: 'b', name: 'B', path: '', drive: undefined, isDirectory: undefined },
      ],
      invalid: 0,
    })
    expect(store.getRestoreObjects('missing')).toBeNull()
  })

  it('fills in folder flags, writing only when something changed', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2030-01-01T00:00:00.000Z'))
    const store = freshStore()
    const set = store.saveSelection('x', [
      { id: 'a', name: 'A', isFolder: true },
      { id: 'b', name: 'B' },
    ])!
    vi.setSystemTime(new Date('2030-01-02T00:00:00.000Z'))
    const setItem = vi.spyOn(localStorage, 'setItem')
    store.setSelectionItemFolderFlags(set.id, { a: true })
    store.setSelectionItemFolderFlags('missing', { a: false })
    expect(setItem).not.toHaveBeenCalled()
    expect(store.selectionSets[0].updatedAt).toBe('2030-01-01T00:00:00.000Z')

    store.setSelectionItemFolderFlags(set.id, { a: true, b: false, zz: true })
    expect(setItem).toHaveBeenCalledTimes(1)
    expect(store.selectionSets[0].items.map((i) => i.isFolder)).toEqual([true, false])
    expect(store.selectionSets[0].updatedAt).toBe('2030-01-02T00:00:00.000Z')
  })

  it('renames: trimmed, a blank name keeps the old one', () => {
    const store = freshStore()
    const set = store.saveSelection('old', [])!
    store.renameSelection(set.id, '  ')
    expect(store.selectionSets[0].name).toBe('old')
    store.renameSelection(set.id, ' new ')
    expect(storedDoc().selectionSets[0].name).toBe('new')
  })
})

describe('stored document', () => {
  it('survives a reload', () => {
    const store = freshStore()
    const c = store.addCategory('分类', 'share')
    store.assignCategory('quark', 'x', c.id)
    store.saveSelection('集', files(2), 'share', { categoryId: c.id })
    const reloaded = freshStore()
    expect(reloaded.categories).toEqual(store.categories)
    expect(reloaded.selectionSets).toEqual(store.selectionSets)
    expect(reloaded.fileCategoryMap).toEqual({ 'quark:x': [c.id] })
  })

  it.each([
    ['absent', null],
    ['null', 'null'],
    ['object without members', '{"extra":1}'],
  ])('%s loads an empty library without a warning', (_name, text) => {
    if (text !== null) localStorage.setItem(LIBRARY_STORAGE_KEY, text)
    const store = freshStore()
    expect([store.categoryCount, store.selectionSetCount, store.fileCategoryMap]).toEqual([0, 0, {}])
    expect(warnings).toEqual([])
  })

  it('loads an object without fileCategoryMap with an empty map', () => {
    localStorage.setItem(LIBRARY_STORAGE_KEY, JSON.stringify({ categories: [{ id: 'c', name: 'n', parentId: null, scope: 'file', order: 0, createdAt: '' }], selectionSets: [] }))
    const store = freshStore()
    expect(store.categoryCount).toBe(1)
    expect(store.fileCategoryMap).toEqual({})
  })

  it.each([
    ['text that is not JSON', '{broken'],
    ['a JSON array', '[1,2]'],
    ['a member of the wrong kind', '{"categories":"oops","selectionSets":[]}'],
  ])('%s is kept under a backup key, with a warning, and never overwritten', (_name, text) => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    localStorage.setItem(LIBRARY_STORAGE_KEY, text)
    const store = freshStore()
    const backupKey = CORRUPT_BACKUP_PREFIX + '1700000000000'
    expect(localStorage.getItem(backupKey)).toBe(text)
    expect(warnings).toEqual([`资源分类数据无法读取，已备份为 ${backupKey}，现以空的资源分类开始`])
    store.addCategory('新', 'file')
    expect(localStorage.getItem(backupKey)).toBe(text)
    expect(storedDoc().categories).toHaveLength(1)
  })

  it('keeps an unreadable document aside once, however often the library starts', () => {
    localStorage.setItem(LIBRARY_STORAGE_KEY, '{broken')
    const now = vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    freshStore()
    now.mockReturnValue(1700000999999)
    freshStore()
    freshStore()
    const backups = Object.keys(localStorage).filter((key) => key.startsWith(CORRUPT_BACKUP_PREFIX))
    expect(backups).toEqual([CORRUPT_BACKUP_PREFIX + '1700000000000'])
    expect(new Set(warnings)).toEqual(new Set([`资源分类数据无法读取，已备份为 ${backups[0]}，现以空的资源分类开始`]))
  })

  it('tells of an unreadable document once the notices exist, when found before them', () => {
    messageService.setMessageComponent(null)
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000)
    localStorage.setItem(LIBRARY_STORAGE_KEY, '[1,2]')
    freshStore()
    expect(warnings).toEqual([])
    messageService.setMessageComponent({
      showMessage: (options) => (warnings.push(String(options?.text)), 1),
    } as MessageDisplay)
    expect(warnings).toEqual([`资源分类数据无法读取，已备份为 ${CORRUPT_BACKUP_PREFIX}1700000000000，现以空的资源分类开始`])
  })

  it('leaves an unreadable document in place when it cannot be backed up', () => {
    localStorage.setItem(LIBRARY_STORAGE_KEY, '{broken')
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    const store = freshStore()
    expect(warnings).toEqual(['资源分类数据无法读取，也无法备份；为保护原数据，本次运行的更改不会保存'])
    vi.mocked(localStorage.setItem).mockRestore()
    store.addCategory('新', 'file')
    expect(stored()).toBe('{broken')
    expect(store.categoryCount).toBe(1)
  })

  it('a refused write keeps the change in memory', () => {
    const store = freshStore()
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError')
    })
    expect(() => store.addCategory('a', 'file')).not.toThrow()
    expect(store.categoryCount).toBe(1)
    expect(stored()).toBeNull()
  })
})
