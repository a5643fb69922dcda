import { describe, expect, it } from 'vitest'
import { applyNewFileRule, applyNewFileRules, newFileRuleMatches } from './newFileRenameRules'
import { applyRenameRule, type RenameRuleLike } from './renameRules'

const rule = (type: string, pattern: string, replacement?: string): RenameRuleLike => ({ type, pattern, replacement, enabled: true })

describe('new-file rename rules', () => {
  it.each([
    ['keyword replaces every occurrence ignoring case', rule('keyword', 'ad', 'X'), 'ad-movie-AD.mp4', true, 'X-movie-X.mp4'],
    ['keyword matches only as written', rule('keyword', 'ad', 'X'), 'AD.mp4', false, 'X.mp4'],
    ['keyword replacement is literal', rule('keyword', '[高清]', '$&-'), '[高清]片.mp4', true, '$&-片.mp4'],
    ['regex ignores case, with groups', rule('regex', 'ep(\\d+)', 'E$1'), 'EP01.mkv', true, 'E01.mkv'],
    ['invalid regex neither matches nor changes', rule('regex', '(', 'x'), 'a(b', false, 'a(b'],
    ['prefix replaces a leading pattern', rule('prefix', 'www.ad.com-', '【推广】'), 'www.ad.com-第02集.mp4', true, '【推广】第02集.mp4'],
    ['prefix adds nothing when absent', rule('prefix', 'www.ad.com-', '【推广】'), '第02集.mp4', false, '第02集.mp4'],
    ['suffix replaces a trailing pattern', rule('suffix', '_ad.mp4', '.mp4'), '片_ad.mp4', true, '片.mp4'],
    ['suffix adds nothing when absent', rule('suffix', '_ad', '_x'), '片.mp4', false, '片.mp4'],
    ['other types change nothing', rule('remove', '片'), '片.mp4', false, '片.mp4'],
    ['an empty pattern changes nothing', rule('keyword', '', 'x'), 'ab', false, 'ab'],
  ])('%s', (_case, r, name, matches, renamed) => {
    expect(newFileRuleMatches(r, name)).toBe(matches)
    expect(applyNewFileRule(r, name)).toBe(renamed)
  })

  it('applies the rules in order, each to the previous result', () => {
    expect(applyNewFileRules([rule('keyword', '[广告]', ''), rule('prefix', '第', 'EP'), rule('suffix', '.MKV', '.mkv')], '第[广告]01[广告].MKV')).toBe('EP01.mkv')
  })

  it('differs from the batch language, where a prefix is added', () => {
    const prefix = rule('prefix', 'new-', 'old-')
    expect(applyRenameRule(prefix, 'file.txt')).toBe('new-file.txt')
    expect(applyNewFileRule(prefix, 'new-file.txt')).toBe('old-file.txt')
  })
})
