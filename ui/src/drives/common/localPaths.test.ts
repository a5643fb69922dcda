import { describe, expect, it } from 'vitest'
import { DistinctLocalPaths, MAX_NAME_BYTES, OUTSIDE_TARGET, isInside, joinInside, safeLocalName, safeRelativeFilePath, safeRelativePath } from './localPaths'

describe('local names from drive-supplied names', () => {
  it.each([
    ['电影 01.mkv', '电影 01.mkv'],
    ['..', '_'],
    ['.', '_'],
    ['', '_'],
    ['. .', '_'],
    ['../../evil.txt', '.._.._evil.txt'],
    ['..\\..\\evil.txt', '.._.._evil.txt'],
    ['a/b', 'a_b'],
    ['tab\there\n.txt', 'tab_here_.txt'],
    ['name. . ', 'name'],
    ['CON', '_CON'],
    ['con.txt', '_con.txt'],
    ['LPT9.log', '_LPT9.log'],
    ['console.txt', 'console.txt'],
    ['a:b?.txt', 'a:b?.txt'],
  ])('%j → %j', (name, safe) => {
    expect(safeLocalName(name)).toBe(safe)
  })

  it.each([
    ['', ''],
    ['/', ''],
    ['sub/deeper', 'sub/deeper'],
    ['/./sub//deeper/', 'sub/deeper'],
    ['../../up', '_/_/up'],
    ['a\\..\\..\\b', 'a/_/_/b'],
    ['.. /x', '_/x'],
  ])('relative path %j → %j', (path, safe) => {
    expect(safeRelativePath(path)).toBe(safe)
  })
})

describe('long and colliding names', () => {
  const bytes = (text: string) => new TextEncoder().encode(text).length

  it.each([
    ['a 300-byte name keeps its extension', `${'a'.repeat(296)}.mkv`, `${'a'.repeat(251)}.mkv`],
    ['CJK is cut at a character boundary', `${'电'.repeat(100)}.mp4`, `${'电'.repeat(83)}.mp4`],
    ['an overlong extension goes with the name', `x.${'e'.repeat(300)}`, `x.${'e'.repeat(253)}`],
    ['a name at the limit stays', `${'b'.repeat(251)}.txt`, `${'b'.repeat(251)}.txt`],
  ])('%s', (_case, name, shortened) => {
    expect(safeLocalName(name)).toBe(shortened)
    expect(bytes(safeLocalName(name))).toBeLessThanOrEqual(MAX_NAME_BYTES)
  })

  it('takes a file named "." or ".." as a file, not as the folder', () => {
    expect(['sub/.', 'sub/..', '.', 'a/b/c.txt'].map(safeRelativeFilePath)).toEqual(['sub/_', 'sub/_', '_', 'a/b/c.txt'])
  })

  it('hands out each path once: a repeat gets " (n)" before its extension, whatever its letter case', () => {
    const paths = new DistinctLocalPaths()
    const claimed = ['/dl/_', '/dl/_', '/dl/_', '/dl/a.txt', '/dl/A.TXT', '/dl/sub/a.txt'].map((path) => paths.claim(path))
    expect(claimed).toEqual(['/dl/_', '/dl/_ (1)', '/dl/_ (2)', '/dl/a.txt', '/dl/A (1).TXT', '/dl/sub/a.txt'])
    const long = `/dl/${'c'.repeat(251)}.txt`
    expect(bytes(paths.claim(long).slice(4))).toBe(255)
    expect(paths.claim(long).slice(4)).toBe(`${'c'.repeat(247)} (1).txt`)
  })

  it('shortens the extension too when the stem has no room for the number', () => {
    const paths = new DistinctLocalPaths()
    for (const name of [`a.${'e'.repeat(253)}`, `文.${'扩'.repeat(83)}x`, `ab.${'e'.repeat(248)}.. `]) {
      const path = `/dl/${safeLocalName(name)}`
      const claimed = [1, 2, 3, 4].map(() => paths.claim(path).slice(4))
      expect(new Set(claimed.map((c) => c.toLowerCase())).size).toBe(4)
      for (const [n, text] of claimed.entries()) {
        expect(bytes(text)).toBeLessThanOrEqual(MAX_NAME_BYTES)
        if (n > 0) expect([text.startsWith([...name][0]), text.includes(` (${n}).`)]).toEqual([true, true])
      }
    }
  })
})

describe('the containment check', () => {
  it.each([
    ['/dl', '/dl/a.txt', true],
    ['/dl', '/dl/sub/../a.txt', true],
    ['/dl', '/dl', false],
    ['/dl', '/dl/..', false],
    ['/dl', '/dl/../dl2/x', false],
    ['/dl', '/dl/a/../../x', false],
    ['/dl', '/dl/.. /x', false],
    ['C:\\Users\\me\\下载', 'C:\\Users\\me\\下载/a.txt', true],
    ['C:\\Users\\me\\下载', 'C:\\Users\\me\\下载/..\\x', false],
    ['/dl', 'dl/a', false],
  ])('%j holds %j: %s', (folder, path, inside) => {
    expect(isInside(folder, path)).toBe(inside)
  })

  it('joins safe pieces and refuses a result outside the folder', () => {
    expect(joinInside('/dl', 'Show', '', 'a.txt')).toBe('/dl/Show/a.txt')
    expect(joinInside('/dl', safeRelativePath('../..'), safeLocalName('../x'))).toBe('/dl/_/_/.._x')
    expect(() => joinInside('/dl', '../x')).toThrow(`${OUTSIDE_TARGET}: /dl/../x`)
  })
})
