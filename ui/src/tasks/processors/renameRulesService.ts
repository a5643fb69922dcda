// The rename rules of each drive (`diskConfigs.<drive>.renameRules`), for
// the drive the rule operations currently act on.
import { shallowRef } from 'vue'
import { newTaskId } from '../../config/scheduledTaskService'
import { DISK_TYPES, DEFAULT_DISK, type DiskType } from '../../config/driveIds'
import { getConfigService } from '../../config/access'
import { type ConfigDocument } from '../../config/types'
import type { RenameRule, RenameRuleType } from '../../config/configRenameRules'

export type PageRuleType = RenameRuleType

export const RULE_TYPE_LABELS: Readonly<Record<PageRuleType, string>> = Object.freeze({
  keyword: '关键词替换',
  regex: '正则表达式',
  prefix: '添加前缀',
  suffix: '添加后缀',
  remove: '移除字符',
})

export type StoredRenameRule = RenameRule

export type RenameRuleInput = Omit<StoredRenameRule, 'id' | 'createdAt' | 'updatedAt'>

/** The refusal of a rule equal to a stored one. */
export const RULE_EXISTS = '规则已存在'

/**
 * A pattern or replacement as the rule editor shows it: without blanks at its
 * ends. A value made only of blanks (a keyword replaced by a space) is kept.
 */
export function ruleText(value: string | undefined): string {
  const text = value ?? ''
  const trimmed = text.trim()
  return trimmed === '' ? text : trimmed
}

type RuleFields = Pick<StoredRenameRule, 'type' | 'pattern' | 'replacement'>

/** Two rules do the same when type, pattern and replacement agree as the editor shows them. */
export function sameRule(a: RuleFields, b: RuleFields): boolean {
  return a.type === b.type && ruleText(a.pattern) === ruleText(b.pattern) && ruleText(a.replacement) === ruleText(b.replacement)
}

export interface RuleStore {
  getConfig(): ConfigDocument
  saveConfig?(): Promise<void>
  waitForInitialization?(): Promise<void>
}

type DiskConfigs = Record<string, { renameRules: StoredRenameRule[] } & Record<string, unknown>>

export class DiskIsolatedRenameRulesService {
  private static instance: DiskIsolatedRenameRulesService | null = null

  static getInstance(): DiskIsolatedRenameRulesService {
    return (DiskIsolatedRenameRulesService.instance ??= new DiskIsolatedRenameRulesService())
  }

  private readonly current = shallowRef<DiskType>(DEFAULT_DISK)
  private readonly version = shallowRef(0)

  constructor(private readonly store: () => RuleStore = getConfigService) {}

  setCurrentDiskType(disk: DiskType): void {
    this.current.value = disk
  }

  getCurrentDiskType(): DiskType {
    return this.current.value
  }

  // The per-drive lists, created (and saved) when missing.
  private disks(): DiskConfigs {
    void this.version.value
    const doc = this.store().getConfig() as Record<string, unknown>
    let repaired = false
    if (!doc.diskConfigs || typeof doc.diskConfigs !== 'object') {
      doc.diskConfigs = {}
      repaired = true
    }
    const disks = doc.diskConfigs as DiskConfigs
    for (const disk of DISK_TYPES) {
      if (!disks[disk] || typeof disks[disk] !== 'object') {
        disks[disk] = { renameRules: [] }
        repaired = true
      } else if (!Array.isArray(disks[disk].renameRules)) {
        disks[disk].renameRules = []
        repaired = true
      }
    }
    if (repaired) this.saveWhenLoaded()
    return disks
  }

  // A repair is saved once the store has loaded its file; a failure is only logged.
  private saveWhenLoaded(): void {
    const store = this.store()
    void Promise.resolve(store.waitForInitialization?.())
      .then(() => store.saveConfig?.())
      .catch((error: unknown) => console.warn('[rename] 保存重命名规则失败:', error))
  }

  private list(disk: DiskType = this.current.value): StoredRenameRule[] {
    return this.disks()[disk].renameRules
  }

  private async changed(): Promise<void> {
    this.version.value++
    await this.store().saveConfig?.()
  }

  getRules(): StoredRenameRule[] {
    return this.list()
  }

  getEnabledRules(): StoredRenameRule[] {
    return this.list().filter((rule) => rule.enabled)
  }

  getDiskRules(disk: DiskType): StoredRenameRule[] {
    return this.list(disk)
  }

  getDiskEnabledRules(disk: DiskType): StoredRenameRule[] {
    return this.list(disk).filter((rule) => rule.enabled)
  }

  getRuleById(id: string): StoredRenameRule | undefined {
    return this.list().find((rule) => rule.id === id)
  }

  /** The stored rule of the current drive (other than the one of id `except`) that does what `rule` does, if any. */
  findEqualRule(rule: RuleFields, except?: string): StoredRenameRule | undefined {
    return this.list().find((stored) => stored.id !== except && sameRule(stored, rule))
  }

  /** Appends a rule; fails with RULE_EXISTS when an equal rule is stored. */
  async addRule(input: RenameRuleInput): Promise<StoredRenameRule> {
    if (this.findEqualRule(input)) throw new Error(RULE_EXISTS)
    const now = new Date().toISOString()
    const rule: StoredRenameRule = { ...input, id: newTaskId('rule'), createdAt: now, updatedAt: now }
    this.list().push(rule)
    await this.changed()
    return rule
  }

  async updateRule(id: string, changes: Partial<StoredRenameRule>): Promise<boolean> {
    const rules = this.list()
    const index = rules.findIndex((rule) => rule.id === id)
    if (index < 0) return false
    rules[index] = { ...rules[index], ...changes, id, updatedAt: new Date().toISOString() }
    await this.changed()
    return true
  }

  async deleteRule(id: string): Promise<boolean> {
    const rules = this.list()
    const index = rules.findIndex((rule) => rule.id === id)
    if (index < 0) return false
    rules.splice(index, 1)
    await this.changed()
    return true
  }

  async toggleRule(id: string): Promise<boolean> {
    const rule = this.getRuleById(id)
    return rule ? this.updateRule(id, { enabled: !rule.enabled }) : false
  }

  async clearCurrentDiskRules(): Promise<number> {
    const rules = this.list()
    const removed = rules.length
    rules.splice(0, removed)
    if (removed > 0) await this.changed()
    return removed
  }

  getStats(): { total: number; enabled: number; disabled: number; byType: Record<string, number> } {
    const rules = this.list()
    const byType: Record<string, number> = {}
    for (const rule of rules) byType[rule.type] = (byType[rule.type] ?? 0) + 1
    const enabled = rules.filter((rule) => rule.enabled).length
    return { total: rules.length, enabled, disabled: rules.length - enabled, byType }
  }
}

export function getDiskIsolatedRenameRulesService(): DiskIsolatedRenameRulesService {
  return DiskIsolatedRenameRulesService.getInstance()
}
