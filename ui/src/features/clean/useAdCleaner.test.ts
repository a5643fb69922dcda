import { describe, expect, it } from 'vitest'
import { displayFolder } from './useAdCleaner'

describe('display folder of a cleaner row', () => {
  it.each([
    ['/', { name: 'a.txt', path: '/a.txt' }, '/'],
    ['/', { name: 'b.txt', path: 'docs/b.txt' }, '/docs'],
    ['/资源/', { name: 'c.txt', path: '/c.txt' }, '/资源/'],
    ['/资源', { name: 'c.txt', path: '子/c.txt' }, '/资源/子'],
    ['/资源', { name: 'd.txt', path: '/资源/x/d.txt' }, '/资源/x'],
    ['/百度', { name: 'e.txt', path: '/别处/e.txt' }, '/百度/别处'],
    ['root-fid', { name: 'f.txt', path: undefined }, 'root-fid'],
    ['/r', { name: 'g', path: 'x/other' }, '/r/x/other'],
  ])('root %s, item %j → %s', (root, item, shown) => {
    expect(displayFolder(root, item)).toBe(shown)
  })
})
