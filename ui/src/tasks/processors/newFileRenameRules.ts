// The rename rules as post-processing applies them to newly saved files.
// They read differently from the batch rename language (renameRules.ts): a
// keyword is replaced ignoring case, a regular expression ignores case, and a
// prefix or suffix rule replaces a leading or trailing pattern instead of
// adding one. An empty pattern neither matches nor changes a name.
import type { RenameRuleLike } from './renameRules'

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

/** Whether one rule applies to a name: keyword contained (case as given), regex ignoring case, leading prefix, trailing suffix. */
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

/** Whether any of the rules applies to a name. */
export function anyNewFileRuleMatches(rules: readonly RenameRuleLike[], name: string): boolean {
  return rules.some((rule) => newFileRuleMatches(rule, name))
}

/** One rule applied to a name; a rule that does not apply, or an invalid expression, leaves it. */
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

/** The rules in order, each applied to the previous result. */
export function applyNewFileRules(rules: readonly RenameRuleLike[], name: string): string {
  return rules.reduce((current, rule) => applyNewFileRule(rule, current), name)
}
