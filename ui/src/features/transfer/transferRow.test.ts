import { describe, expect, it } from 'vitest'
import { fnv1a32, makeTransferRow } from './transferRow'

describe('FNV-1a row ids', () => {
  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
    // One UTF-16 code unit (0x4E2D), not its three UTF-8 bytes.
    ['中', '28619638'],
    ['transfer|quark|https://pan.quark.cn/s/abc123', '06c27b84'],
    ['transfer|baidu|https://pan.baidu.com/s/1abc 提取码 ab12', '642f31bc'],
  ])('hashes %j to %s', (text, hex) => {
    expect(fnv1a32(text)).toBe(hex)
  })
})

describe('makeTransferRow', () => {
  const link = 'https://pan.quark.cn/s/abc123'

  it('keys a row by drive and link, trimmed', () => {
    const row = makeTransferRow(link, 'quark', '/电影')
    expect(row).toEqual({ id: 'transfer_06c27b84', name: link, newName: '/电影', thirdColumn: '-', status: 'pending', _diskType: 'quark' })
    expect(makeTransferRow(`  ${link} `, 'quark', '/').id).toBe(row.id)
    expect(makeTransferRow(link, 'uc', '/').id).not.toBe(row.id)
  })

  it.each([
    ['quark', '', '/'],
    ['baidu', '', '/'],
    ['uc', '/x', '/x'],
    ['xunlei', '', ''],
    ['xunlei', 'VNfolder1', 'VNfolder1'],
  ] as const)('shows the %s target %j as %j', (drive, target, shown) => {
    expect(makeTransferRow(link, drive, target).newName).toBe(shown)
  })
})
