// The stored rename rule and a read-only view of every drive's rules with
// validation. The rules are stored once, per drive, in
// `diskConfigs.<drive>.renameRules`; the rename page's rule service is their
// one writer. A document without `diskConfigs` shows its top-level list.
import { driveAccounts } from './driveAccounts'
import { getConfigService } from './access'
import type { ConfigService } from './ConfigService'
import { deepCopy } from './merge'

export type RenameRuleType = 'keyword' | 'regex' | 'prefix' | 'suffix' | 'remove'

/** A rename rule as the configuration stores it; the processors also understand the type "case". */
export interface RenameRule {
  id: string
  name: string
  type: RenameRuleType | 'case' | (string & {})
  pattern: string
  replacement: string
  enabled: boolean
  description: string
  createdAt: string
  updatedAt: string
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === ''

export class ConfigRenameRules {
  private static instance: ConfigRenameRules | null = null

  static getInstance(): ConfigRenameRules {
    return (ConfigRenameRules.instance ??= new ConfigRenameRules())
  }

  constructor(private readonly config: ConfigService = getConfigService()) {}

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

  getStats(): { total: number; enabled: number; disabled: number; byType: Record<string, number> } {
    const rules = this.getRules()
    const byType: Record<string, number> = {}
    for (const rule of rules) byType[rule.type] = (byType[rule.type] ?? 0) + 1
    const enabled = rules.filter((rule) => rule.enabled).length
    return { total: rules.length, enabled, disabled: rules.length - enabled, byType }
  }
}
