import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WORKING_FOLDERS_KEY, WorkingFolders, storedFolderNotes, type FolderNotes } from './workingFolders'
import { MemoryDisk } from './testing/fakeCrossDisk'

function memoryNotes(initial: string[] = []): FolderNotes & { paths: string[] } {
  const notes = {
    paths: [...initial],
    read: () => [...notes.paths],
    write: (paths: readonly string[]) => void (notes.paths = [...paths]),
  }
  return notes
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('working folders', () => {
  it('notes a folder while it exists and forgets it once removed', async () => {
    const disk = new MemoryDisk()
    const notes = memoryNotes()
    const folders = new WorkingFolders(disk, notes)
    const path = await folders.open('/dl', '_Show_1')
    expect(path).toBe('/dl/_Show_1')
    expect(disk.dirs.has(path)).toBe(true)
    expect(notes.paths).toEqual([path])
    await folders.close(path)
    expect(disk.dirs.has(path)).toBe(false)
    expect(notes.paths).toEqual([])
  })

  it('removes what earlier runs left, keeps what cannot be removed yet, and never touches a folder a run here holds', async () => {
    const disk = new MemoryDisk()
    await disk.makeDir('/dl/_Show_0/1')
    disk.writeFile('/dl/_Show_0/1/a.txt', 'left over', 9)
    await disk.makeDir('/elsewhere/_Old_0')
    const notes = memoryNotes(['/dl/_Show_0', '/gone/_X_0', '/elsewhere/_Old_0'])
    const remove = disk.remove.bind(disk)
    disk.remove = async (path, recursive) => {
      if (path.startsWith('/elsewhere/')) throw new Error('forbidden path: ' + path)
      return remove(path, recursive)
    }
    const folders = new WorkingFolders(disk, notes)
    const held = await folders.open('/dl', '_Show_1')
    expect(disk.filesBelow('/dl/_Show_0')).toEqual([])
    expect(disk.dirs.has('/dl/_Show_0')).toBe(false)
    expect(disk.dirs.has('/elsewhere/_Old_0')).toBe(true)
    expect(notes.paths).toEqual(['/elsewhere/_Old_0', held])

    // A second run of this page sweeps too, but not the folder the first still holds.
    const second = await new WorkingFolders(disk, notes).open('/dl', '_Show_2')
    expect(disk.dirs.has(held)).toBe(true)
    expect(notes.paths).toEqual(['/elsewhere/_Old_0', held, second])
  })

  it('keeps its notes in the page storage under one key', () => {
    const store = new Map<string, string>()
    const storage = { getItem: (key: string) => store.get(key) ?? null, setItem: (key: string, value: string) => void store.set(key, value) }
    const notes = storedFolderNotes(storage)
    notes.write(['/dl/_Show_1'])
    expect(JSON.parse(store.get(WORKING_FOLDERS_KEY)!)).toEqual(['/dl/_Show_1'])
    expect(storedFolderNotes(storage).read()).toEqual(['/dl/_Show_1'])
    store.set(WORKING_FOLDERS_KEY, 'not json')
    expect(notes.read()).toEqual([])
  })
})
