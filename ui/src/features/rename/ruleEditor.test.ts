import { describe, expect, it } from 'vitest'
import { DiskIsolatedRenameRulesService } from '../../tasks/processors/renameRulesService'
import { ruleEditorActions, shownRuleText } from './ruleEditor'

function editor(doc: Record<string, unknown> = {}) {
  const rules = new DiskIsolatedRenameRulesService(() => ({ getConfig: () => doc, saveConfig: async () => {} }))
  const lines: string[] = []
  const actions = ruleEditorActions(rules, (message, level) => lines.push(`${level}: ${message}`))
  return { rules, lines, actions }
}

describe('the rule editor', () => {
  it('adds, edits in place and removes rules of the current drive', async () => {
    const { rules, lines, actions } = editor()
    expect(await actions.add('keyword', '  ', 'x')).toBe(false)
    expect(await actions.add('prefix', '【资源】', 'ignored')).toBe(true)
    expect(await actions.add('keyword', '广告', '')).toBe(true)
    const [prefix, keyword] = rules.getEnabledRules()
    expect(prefix).toMatchObject({ type: 'prefix', pattern: '【资源】', replacement: '', name: '添加前缀: 【资源】' })

    // A blank edit keeps the row editing and changes nothing.
    expect(await actions.update(keyword, ' ', '')).toBe(false)
    expect(await actions.update(keyword, '推广', '精选')).toBe(true)
    expect(rules.getRuleById(keyword.id)).toMatchObject({ pattern: '推广', replacement: '精选', description: '关键词替换: 推广' })

    expect(await actions.remove({ type: 'keyword', pattern: '推广', replacement: '精选' })).toBe(true)
    expect(await actions.remove({ type: 'keyword', pattern: '推广', replacement: '精选' })).toBe(false)
    expect(rules.getEnabledRules().map((rule) => rule.id)).toEqual([prefix.id])
    expect(lines).toEqual([
      'warning: 请输入规则内容',
      'success: 成功添加添加前缀规则: 【资源】',
      'success: 成功添加关键词替换规则: 广告',
      'success: 成功更新关键词替换规则',
      'info: 已移除关键词替换规则: 推广',
      'error: 移除规则失败',
    ])
  })

  it('does not edit a regular expression in place', async () => {
    const { rules, lines, actions } = editor()
    await actions.add('regex', '\\d+', '')
    const [regex] = rules.getEnabledRules()
    expect(await actions.update(regex, 'x', 'y')).toBe(true)
    expect(rules.getRuleById(regex.id)?.pattern).toBe('\\d+')
    expect(lines.at(-1)).toBe('error: 正则表达式规则暂不支持')
  })

  it('stores a rule once: an equal rule is refused with a notice, by the editor and by the service', async () => {
    const { rules, lines, actions } = editor()
    const results = [await actions.add('keyword', 'ep', 'ep_HD'), await actions.add('keyword', 'ep', 'ep_HD'), await actions.add('keyword', 'ep', 'ep_HD')]
    expect(results).toEqual([true, false, false])
    // Another replacement or another type is another rule.
    expect(await actions.add('keyword', 'ep', 'EP')).toBe(true)
    expect(await actions.add('prefix', 'ep', '')).toBe(true)
    expect(rules.getRules().map((rule) => `${rule.type}:${rule.pattern}→${rule.replacement}`)).toEqual(['keyword:ep→ep_HD', 'keyword:ep→EP', 'prefix:ep→'])
    expect(lines.filter((line) => line.startsWith('warning'))).toEqual(['warning: 规则已存在: 关键词替换: ep', 'warning: 规则已存在: 关键词替换: ep'])
    await expect(rules.addRule({ type: 'keyword', pattern: 'ep', replacement: 'ep_HD', enabled: true, name: 'x', description: 'x' })).rejects.toThrow('规则已存在')

    // Editing a rule into an equal one is refused too and keeps the row editing.
    const second = rules.getRules()[1]
    expect(await actions.update(second, 'ep', 'ep_HD')).toBe(false)
    expect(rules.getRuleById(second.id)?.replacement).toBe('EP')

    // An equal rule that was switched off is switched on again, not stored twice.
    await rules.toggleRule(rules.getRules()[0].id)
    expect(await actions.add('keyword', 'ep', 'ep_HD')).toBe(true)
    expect(rules.getRules()).toHaveLength(3)
    expect(rules.getRules()[0].enabled).toBe(true)
  })
})

describe('blanks at the ends of a rule', () => {
  const listed = (rules: DiskIsolatedRenameRulesService) => rules.getRules().map((rule) => `${rule.pattern}→${rule.replacement}`)

  it('are trimmed as the editor shows them, so near-copies are refused instead of compounding', async () => {
    const { rules, lines, actions } = editor()
    expect(await actions.add('keyword', 'ep', 'ep_HD')).toBe(true)
    expect(await actions.add('keyword', ' ep', 'ep_HD')).toBe(false)
    expect(await actions.add('keyword', 'ep', 'ep_HD ')).toBe(false)
    expect(await actions.add('keyword', '\tep ', ' ep_HD')).toBe(false)
    expect(listed(rules)).toEqual(['ep→ep_HD'])
    expect(lines.filter((line) => line.startsWith('warning'))).toHaveLength(3)
    expect(lines.at(-1)).toBe('warning: 规则已存在: 关键词替换: ep')

    // Stored trimmed; a replacement made only of blanks is the user's space and stays.
    expect(await actions.add('prefix', ' 【资源】 ', '')).toBe(true)
    expect(await actions.add('keyword', '_', ' ')).toBe(true)
    expect(listed(rules)).toEqual(['ep→ep_HD', '【资源】→', '_→ '])

    // An edit is trimmed too, and a trimmed clash is refused.
    const [, , underscore] = rules.getRules()
    expect(await actions.update(underscore, ' ep ', 'ep_HD  ')).toBe(false)
    expect(await actions.update(underscore, ' - ', ' ')).toBe(true)
    expect(rules.getRuleById(underscore.id)).toMatchObject({ pattern: '-', replacement: ' ' })
  })

  it('saving a rule unchanged is no clash, even beside a near-copy an older version stored', async () => {
    const now = new Date().toISOString()
    const stored = (id: string, pattern: string, replacement: string) => ({ id, name: id, description: id, type: 'keyword', pattern, replacement, enabled: true, createdAt: now, updatedAt: now })
    const doc = { diskConfigs: { quark: { renameRules: [stored('a', 'ep', 'ep_HD'), stored('b', ' ep', 'ep_HD '), stored('c', ' x ', 'y')] } } }
    const { rules, lines, actions } = editor(doc)
    const [plain, nearCopy, padded] = rules.getRules()

    expect(await actions.update(plain, 'ep', 'ep_HD')).toBe(true)
    expect(await actions.update(nearCopy, nearCopy.pattern, nearCopy.replacement)).toBe(true)
    // Blanks are dropped on save when no other rule then clashes.
    expect(await actions.update(padded, ' x ', 'y')).toBe(true)
    expect(lines).toEqual([])
    expect(listed(rules)).toEqual(['ep→ep_HD', ' ep→ep_HD ', 'x→y'])
  })

  it('that an older version stored are shown, not hidden by the page', () => {
    expect([' ep', 'ep_HD ', 'ep', ' ', '', 'a  b'].map(shownRuleText)).toEqual(['␣ep', 'ep_HD␣', 'ep', '␣', '', 'a  b'])
  })
})
