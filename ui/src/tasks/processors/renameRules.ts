// The rename rule language: one rule applied to a name, a list applied in
// order (each to the previous result). The batch rename page previews with
// the run's own processor, so its preview is this language plus the drive's
// clean-up. Post-processing of newly saved files reads the same rule records
// its own documented way (`applyNewFileRules`), kept beside it here.

export type RenameRuleKind = 'keyword' | 'regex' | 'prefix' | 'suffix' | 'remove' | 'case'

/** What applying a rule reads of a stored rule. */
export interface RenameRuleLike {
  type: RenameRuleKind | (string & {})
  pattern: string
  replacement?: string
  enabled?: boolean
}

// An empty pattern matches nowhere useful: it leaves the name.
function replaceLiteral(name: string, pattern: string, replacement: string): string {
  return pattern === '' ? name : name.split(pattern).join(replacement)
}

function titleCase(name: string): string {
  return name.replace(/\w\S*/g, (run) => run.charAt(0).toUpperCase() + run.slice(1).toLowerCase())
}

function applyKind(rule: RenameRuleLike, name: string): string | null {
  const replacement = rule.replacement ?? ''
  switch (rule.type) {
    case 'keyword':
      return replaceLiteral(name, rule.pattern, replacement)
    case 'regex':
      return name.replace(new RegExp(rule.pattern, 'g'), replacement)
    case 'prefix':
      return name.startsWith(rule.pattern) ? name : rule.pattern + name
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
 * One rule applied to a name. A disabled rule, an unknown type and a failing
 * rule (an invalid regular expression) leave the name.
 */
export function applyRenameRule(rule: RenameRuleLike, name: string): string {
  if (rule.enabled === false) return name
  try {
    const renamed = applyKind(rule, name)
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

/** Whether one enabled rule alone changes the name. */
export function anyRuleChangesName(rules: readonly RenameRuleLike[], name: string): boolean {
  return rules.some((rule) => rule.enabled !== false && applyRenameRule(rule, name) !== name)
}

/** Removes every character of `characters` from the name. */
export function stripCharacters(name: string, characters: string): string {
  return [...name].filter((char) => !characters.includes(char)).join('')
}

// Newly saved files: a keyword is replaced ignoring case, a regular
// expression ignores case, and a prefix or suffix rule replaces a leading or
// trailing pattern instead of adding one. An empty pattern neither matches
// nor changes a name.

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

function ignoringCase(pattern: string): RegExp | null {
  try {
    return new RegExp(pattern, 'gi')
  } catch {
    return null
  }
}

/** Whether one rule applies to a new file's name: keyword contained (case as given), regex ignoring case, leading prefix, trailing suffix. */
export function newFileRuleMatches(rule: RenameRuleLike, name: string): boolean {
  const pattern = rule.pattern ?? ''
  if (pattern === '') return false
  switch (rule.type) {
    case 'keyword':
      return name.includes(pattern)
    case 'regex': {
      const expression = ignoringCase(pattern)
      return expression !== null && name.search(expression) >= 0
    }
    case 'prefix':
      return name.startsWith(pattern)
    case 'suffix':
      return name.endsWith(pattern)
    default:
      return false
  }
}

/** Whether any of the rules applies to a new file's name. */
export function anyNewFileRuleMatches(rules: readonly RenameRuleLike[], name: string): boolean {
  return rules.some((rule) => newFileRuleMatches(rule, name))
}

/** One rule applied to a new file's name; a rule that does not apply, or an invalid expression, leaves it. */
export function applyNewFileRule(rule: RenameRuleLike, name: string): string {
  const pattern = rule.pattern ?? ''
  const replacement = rule.replacement ?? ''
  if (pattern === '') return name
  switch (rule.type) {
    case 'keyword':
      return name.replace(new RegExp(escapeRegExp(pattern), 'gi'), () => replacement)
    case 'regex': {
      const expression = ignoringCase(pattern)
      return expression ? name.replace(expression, replacement) : name
    }
    case 'prefix':
      return name.startsWith(pattern) ? replacement + name.slice(pattern.length) : name
    case 'suffix':
      return name.endsWith(pattern) ? name.slice(0, name.length - pattern.length) + replacement : name
    default:
      return name
  }
}

/** The rules in order on a new file's name, each applied to the previous result. */
export function applyNewFileRules(rules: readonly RenameRuleLike[], name: string): string {
  return rules.reduce((current, rule) => applyNewFileRule(rule, current), name)
}
