// What the rule editor does with the drive's rule list: add a rule, edit one
// in place, remove one, each reported as a line of the rename log.
import { RULE_EXISTS, RULE_TYPE_LABELS, ruleText, sameRule, type DiskIsolatedRenameRulesService, type PageRuleType, type StoredRenameRule } from '../../tasks/processors/renameRulesService'

export type RuleLog = (message: string, level: 'info' | 'success' | 'warning' | 'error') => void

type Rules = Pick<DiskIsolatedRenameRulesService, 'addRule' | 'updateRule' | 'deleteRule' | 'getEnabledRules' | 'findEqualRule'>
type RuleText = Pick<StoredRenameRule, 'type' | 'pattern' | 'replacement'>

const labelOf = (type: string) => RULE_TYPE_LABELS[type as PageRuleType] ?? type
const takesReplacement = (type: string) => type === 'keyword' || type === 'regex'

/** A rule text for the editor's table: blanks at its ends made visible as "␣". */
export function shownRuleText(value: string | undefined): string {
  const text = value ?? ''
  const lead = text.length - text.trimStart().length
  if (lead === text.length) return '␣'.repeat(text.length)
  const trail = text.length - text.trimEnd().length
  return '␣'.repeat(lead) + text.slice(lead, text.length - trail) + '␣'.repeat(trail)
}

export function ruleEditorActions(rules: Rules, log: RuleLog) {
  /**
   * Adds an enabled rule, its texts without blanks at their ends; false (with
   * a warning) for a blank pattern, a rule equal to an enabled one, or when
   * saving fails. An equal disabled rule is enabled again instead of stored twice.
   */
  async function add(type: PageRuleType, rawPattern: string, rawReplacement: string): Promise<boolean> {
    if (rawPattern.trim() === '') {
      log('请输入规则内容', 'warning')
      return false
    }
    const label = labelOf(type)
    const pattern = ruleText(rawPattern)
    const wanted = { type, pattern, replacement: takesReplacement(type) ? ruleText(rawReplacement) : '' }
    const equal = rules.findEqualRule(wanted)
    if (equal?.enabled) {
      log(`${RULE_EXISTS}: ${label}: ${pattern}`, 'warning')
      return false
    }
    try {
      if (equal) {
        if (!(await rules.updateRule(equal.id, { enabled: true }))) throw new Error('update failed')
        log(`成功添加${label}规则: ${pattern}`, 'success')
        return true
      }
      await rules.addRule({
        ...wanted,
        enabled: true,
        name: `${label}: ${pattern}`,
        description: `${label}: ${pattern}`,
      })
      log(`成功添加${label}规则: ${pattern}`, 'success')
      return true
    } catch {
      log('添加规则失败', 'error')
      return false
    }
  }

  /**
   * Saves an in-place edit of a rule. A blank pattern is not saved; regular
   * expressions are not edited here. True when the edit ends (saved or
   * refused for good), false when the row should stay in editing.
   */
  async function update(rule: StoredRenameRule, rawPattern: string, rawReplacement: string): Promise<boolean> {
    if (rawPattern.trim() === '') return false
    const label = labelOf(rule.type)
    if (rule.type === 'regex') {
      log('正则表达式规则暂不支持', 'error')
      return true
    }
    const pattern = ruleText(rawPattern)
    const changed = { type: rule.type, pattern, replacement: takesReplacement(rule.type) ? ruleText(rawReplacement) : '' }
    const clash = rules.findEqualRule(changed, rule.id)
    // Saved as it was shown: no clash to report; blanks an older version stored are dropped when that is safe.
    if (sameRule(rule, changed)) {
      const stored = rule.pattern === changed.pattern && (rule.replacement ?? '') === changed.replacement
      if (!stored && !clash) await rules.updateRule(rule.id, { pattern, replacement: changed.replacement }).catch(() => false)
      return true
    }
    if (clash) {
      log(`${RULE_EXISTS}: ${label}: ${pattern}`, 'warning')
      return false
    }
    try {
      const saved = await rules.updateRule(rule.id, {
        pattern,
        replacement: changed.replacement,
        description: `${label}: ${pattern}`,
      })
      log(saved ? `成功更新${label}规则` : '更新规则失败', saved ? 'success' : 'error')
    } catch {
      log('更新规则失败', 'error')
    }
    return true
  }

  /** Removes the first enabled rule with the same type, pattern and replacement. */
  async function remove(rule: RuleText): Promise<boolean> {
    const found = rules
      .getEnabledRules()
      .find((candidate) => candidate.type === rule.type && candidate.pattern === rule.pattern && (candidate.replacement ?? '') === (rule.replacement ?? ''))
    const removed = found ? await rules.deleteRule(found.id).catch(() => false) : false
    if (removed) log(`已移除${labelOf(rule.type)}规则: ${rule.pattern}`, 'info')
    else log('移除规则失败', 'error')
    return removed
  }

  return { add, update, remove }
}
