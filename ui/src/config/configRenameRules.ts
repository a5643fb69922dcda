// The rule list of config.json (`renameRules`) with validation and a tester.
import { driveAccounts } from './driveAccounts'
import { getConfigService } from './access'
import type { ConfigService } from './ConfigService'
import { deepCopy } from './merge'
import { newTaskId } from './scheduledTaskService'

export type RenameRuleType = 'keyword' | 'regex' | 'prefix' | 'suffix' | 'remove'

export interface RenameRule {
  id: string
  name: string
  type: RenameRuleType | (string & {})
  pattern: string
  replacement?: string
  enabled: boolean
  description?: string
  createdAt?: string
  updatedAt?: string
}

export type RuleInput = Omit<RenameRule, 'id' | 'createdAt' | 'updatedAt'> & Partial<Pick<RenameRule, 'id'>>

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === ''

/** The name with the rule applied. */
export function applyRenameRule(rule: Pick<RenameRule, 'type' | 'pattern' | 'replacement'>, name: string): string {
  const replacement = rule.replacement ?? ''
  switch (rule.type) {
    case 'keyword':
      return name.split(rule.pattern).join(replacement)
    case 'regex':
      return name.replace(new RegExp(rule.pattern, 'g'), replacement)
    case 'prefix':
      return rule.pattern + name
    case 'suffix': {
      const dot = name.lastIndexOf('.')
      return dot < 0 ? name + rule.pattern : name.slice(0, dot) + rule.pattern + name.slice(dot)
    }
    case 'remove':
      return name.split(rule.pattern).join('')
    default:
      return name
  }
}

export class ConfigRenameRules {
  private static instance: ConfigRenameRules | null = null

  static getInstance(): ConfigRenameRules {
    return (ConfigRenameRules.instance ??= new ConfigRenameRules())
  }

  constructor(private readonly config: ConfigService = getConfigService()) {}

  private list(): RenameRule[] {
    const doc = this.config.getConfig() as Record<string, unknown>
    if (!Array.isArray(doc.renameRules)) doc.renameRules = []
    return doc.renameRules as RenameRule[]
  }

  getRules(): RenameRule[] {
    const disks = (this.config.getConfig() as Record<string, unknown>).diskConfigs as
      | Record<string, { renameRules?: RenameRule[] } | undefined>
      | undefined
    if (disks && typeof disks === 'object') {
      return driveAccounts()
        .renameRuleDrives()
        .flatMap((id) => {
        const rules = disks[id]?.renameRules
        return Array.isArray(rules) ? rules : []
      })
    }
    const top = (this.config.getConfig() as Record<string, unknown>).renameRules
    return Array.isArray(top) ? (top as RenameRule[]) : []
  }

  getEnabledRules(): RenameRule[] {
    return this.getRules().filter((rule) => rule.enabled)
  }

  getRuleById(id: string): RenameRule | undefined {
    return this.getRules().find((rule) => rule.id === id)
  }

  async addRule(input: RuleInput): Promise<RenameRule> {
    const now = new Date().toISOString()
    const rule: RenameRule = { ...deepCopy(input), id: newTaskId('rule'), createdAt: now, updatedAt: now }
    this.list().push(rule)
    await this.config.saveConfig()
    return rule
  }

  async updateRule(id: string, partial: Partial<RenameRule>): Promise<boolean> {
    const rules = this.list()
    const index = rules.findIndex((rule) => rule.id === id)
    if (index < 0) return false
    rules[index] = { ...rules[index], ...deepCopy(partial), id, updatedAt: new Date().toISOString() }
    await this.config.saveConfig()
    return true
  }

  async deleteRule(id: string): Promise<boolean> {
    return (await this.deleteRules([id])) === 1
  }

  async toggleRule(id: string): Promise<boolean> {
    const rule = this.list().find((r) => r.id === id)
    return rule ? this.updateRule(id, { enabled: !rule.enabled }) : false
  }

  async deleteRules(ids: string[]): Promise<number> {
    const rules = this.list()
    const before = rules.length
    const keep = rules.filter((rule) => !ids.includes(rule.id))
    if (keep.length === before) return 0
    rules.splice(0, rules.length, ...keep)
    await this.config.saveConfig()
    return before - keep.length
  }

  async toggleRules(ids: string[], enabled: boolean): Promise<number> {
    let changed = 0
    for (const rule of this.list()) {
      if (ids.includes(rule.id) && rule.enabled !== enabled) {
        rule.enabled = enabled
        rule.updatedAt = new Date().toISOString()
        changed++
      }
    }
    if (changed > 0) await this.config.saveConfig()
    return changed
  }

  async reorderRules(ids: string[]): Promise<boolean> {
    const rules = this.list()
    if (ids.length !== rules.length || new Set(ids).size !== ids.length) return false
    const byId = new Map(rules.map((rule) => [rule.id, rule]))
    if (!ids.every((id) => byId.has(id))) return false
    rules.splice(0, rules.length, ...ids.map((id) => byId.get(id)!))
    await this.config.saveConfig()
    return true
  }

  async duplicateRule(id: string): Promise<RenameRule | undefined> {
    const rule = this.list().find((r) => r.id === id)
    if (!rule) return undefined
    return this.addRule({
      name: rule.name + ' (副本)',
      type: rule.type,
      pattern: rule.pattern,
      replacement: rule.replacement,
      description: rule.description,
      enabled: false,
    })
  }

  async importRules(rules: RuleInput[]): Promise<number> {
    let added = 0
    for (const rule of rules) {
      try {
        await this.addRule(rule)
        added++
      } catch (error) {
        console.warn('导入规则失败:', error)
      }
    }
    return added
  }

  exportRules(ids?: string[]): RenameRule[] {
    const rules = this.getRules()
    return deepCopy(ids ? rules.filter((rule) => ids.includes(rule.id)) : rules)
  }

  validateRule(rule: Partial<RenameRule>): { valid: boolean; errors: string[] } {
    const errors: string[] = []
    if (blank(rule.name)) errors.push('规则名称不能为空')
    if (!rule.type) errors.push('必须选择规则类型')
    if (blank(rule.pattern)) errors.push('匹配模式不能为空')
    if (rule.type === 'regex' && !blank(rule.pattern)) {
      try {
        new RegExp(rule.pattern!)
      } catch {
        errors.push('正则表达式格式无效')
      }
    }
    return { valid: errors.length === 0, errors }
  }

  testRule(rule: Pick<RenameRule, 'type' | 'pattern' | 'replacement'>, name: string): { success: boolean; result: string; error?: string } {
    try {
      return { success: true, result: applyRenameRule(rule, name) }
    } catch (error) {
      return { success: false, result: name, error: (error instanceof Error && error.message) || '未知错误' }
    }
  }

  getStats(): { total: number; enabled: number; disabled: number; byType: Record<string, number> } {
    const rules = this.getRules()
    const byType: Record<string, number> = {}
    for (const rule of rules) byType[rule.type] = (byType[rule.type] ?? 0) + 1
    const enabled = rules.filter((rule) => rule.enabled).length
    return { total: rules.length, enabled, disabled: rules.length - enabled, byType }
  }
}
