import { describe, expect, it } from 'vitest'
import { OUTSIDE_TARGET, isInside, joinInside, safeLocalName, safeRelativePath } from './localPaths'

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
