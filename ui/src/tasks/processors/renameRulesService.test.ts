import { describe, expect, it } from 'vitest'
import { DiskIsolatedRenameRulesService, type RenameRuleInput } from './renameRulesService'

const rule = (pattern: string): RenameRuleInput => ({
  type: 'remove',
  pattern,
  replacement: '',
  enabled: true,
  name: `移除字符: ${pattern}`,
  description: `移除字符: ${pattern}`,
})

describe('rename rules per drive', () => {
  it('keeps each drive its own list, creating the missing lists, and saves every change', async () => {
    const doc: Record<string, unknown> = { diskConfigs: { quark: { renameRules: [], other: 1 } } }
    let saves = 0
    const service = new DiskIsolatedRenameRulesService(() => ({ getConfig: () => doc, saveConfig: async () => void saves++ }))
    const onQuark = await service.addRule(rule('广告'))
    expect(onQuark.id).toMatch(/^rule-\d+-[0-9a-z]{9}$/)
    service.setCurrentDiskType('baidu')
    expect(service.getRules()).toEqual([])
    await service.addRule(rule('水印'))
    expect(service.getDiskEnabledRules('quark').map((r) => r.pattern)).toEqual(['广告'])
    service.setCurrentDiskType('quark')
    expect(service.getRules().map((r) => r.pattern)).toEqual(['广告'])
    expect(await service.toggleRule(onQuark.id)).toBe(true)
    expect(service.getEnabledRules()).toEqual([])
    expect(service.getStats()).toEqual({ total: 1, enabled: 0, disabled: 1, byType: { remove: 1 } })
    expect(await service.deleteRule('nope')).toBe(false)
    expect(await service.clearCurrentDiskRules()).toBe(1)
    const disks = doc.diskConfigs as Record<string, { renameRules: unknown[]; other?: number }>
    expect(Object.keys(disks).sort()).toEqual(['baidu', 'quark', 'uc', 'xunlei'])
    expect(disks.quark.other).toBe(1)
    expect(disks.baidu.renameRules).toHaveLength(1)
    // The repair, two adds, the toggle and the clear.
    await Promise.resolve()
    expect(saves).toBe(5)
  })
})
