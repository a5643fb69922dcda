// The rename rule language every rename path shares: one rule applied to a
// name, a list applied in order (each to the previous result), and the
// page's preview of it.

export type RenameRuleKind = 'keyword' | 'regex' | 'prefix' | 'suffix' | 'remove' | 'case'

/** What applying a rule reads of a stored rule. */
export interface RenameRuleLike {
  type: RenameRuleKind | (string & {})
  pattern: string
  replacement?: string
  enabled?: boolean
}

function replaceLiteral(name: string, pattern: string, replacement: string): string {
  // An empty pattern matches nowhere useful; leave the name.
  return pattern === '' ? name : name.split(pattern).join(replacement)
}

function titleCase(name: string): string {
  return name.replace(/\w\S*/g, (run) => run.charAt(0).toUpperCase() + run.slice(1).toLowerCase())
}

function applyKind(rule: RenameRuleLike, name: string, alwaysPrefix: boolean): string | null {
  const replacement = rule.replacement ?? ''
  switch (rule.type) {
    case 'keyword':
      return replaceLiteral(name, rule.pattern, replacement)
    case 'regex':
      return name.replace(new RegExp(rule.pattern, 'g'), replacement)
    case 'prefix':
      return alwaysPrefix || !name.startsWith(rule.pattern) ? rule.pattern + name : name
    case 'suffix': {
      // A leading dot is no extension.
      const dot = name.lastIndexOf('.')
      return dot > 0 ? name.slice(0, dot) + rule.pattern + name.slice(dot) : name + rule.pattern
    }
    case 'remove':
      return replaceLiteral(name, rule.pattern, '')
    case 'case':
      if (rule.pattern === 'upper') return name.toUpperCase()
      if (rule.pattern === 'lower') return name.toLowerCase()
      if (rule.pattern === 'title') return titleCase(name)
      return name
    default:
      return null
  }
}

/**
 * One rule applied as the processors apply it. A disabled rule, an unknown
 * type and a failing rule (an invalid regular expression) leave the name.
 */
export function applyRenameRule(rule: RenameRuleLike, name: string): string {
  if (rule.enabled === false) return name
  try {
    const renamed = applyKind(rule, name, false)
    if (renamed === null) {
      console.warn(`未知的重命名规则类型: ${rule.type}`)
      return name
    }
    return renamed
  } catch (error) {
    console.warn('应用重命名规则失败:', error)
    return name
  }
}

/** The enabled rules in order, each applied to the previous result. */
export function applyRenameRules(rules: readonly RenameRuleLike[], name: string): string {
  return rules.reduce((current, rule) => applyRenameRule(rule, current), name)
}

/**
 * The new name the page shows before a run: as the processors, except that a
 * prefix is always prepended and only the five page types apply.
 */
export function previewRenameRules(rules: readonly RenameRuleLike[], name: string): string {
  let current = name
  for (const rule of rules) {
    if (rule.enabled === false || rule.type === 'case') continue
    try {
      current = applyKind(rule, current, true) ?? current
    } catch {
      // An invalid rule leaves the name.
    }
  }
  return current
}

/** Whether one enabled rule alone changes the name. */
export function anyRuleChangesName(rules: readonly RenameRuleLike[], name: string): boolean {
  return rules.some((rule) => rule.enabled !== false && applyRenameRule(rule, name) !== name)
}

/** Removes every character of `characters` from the name. */
export function stripCharacters(name: string, characters: string): string {
  return [...name].filter((char) => !characters.includes(char)).join('')
}
