import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { anyRuleChangesName, applyNewFileRule, applyNewFileRules, applyRenameRule, applyRenameRules, newFileRuleMatches, type RenameRuleLike } from './renameRules'

const rule = (type: string, pattern: string, replacement?: string, enabled = true): RenameRuleLike => ({ type, pattern, replacement, enabled })

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('one rule', () => {
  it.each([
    // keyword: literal, every occurrence, case as given; an empty one changes nothing
    [rule('keyword', '.', '_'), 'a.b.c.txt', 'a_b_c_txt'],
    [rule('keyword', 'a.b', 'X'), 'a.b.a-b', 'X.a-b'],
    [rule('keyword', '', 'X'), 'abc', 'abc'],
    [rule('keyword', '[广告]', ''), '[广告]电影[广告].mp4', '电影.mp4'],
    [rule('keyword', 'AD'), 'AD-ad-AD.txt', '-ad-.txt'],
    [rule('keyword', 'x', '$&'), 'axb', 'a$&b'],
    // regex: global, case-sensitive, group references
    [rule('regex', '(\\d+)-(\\d+)', '$2-$1'), 'ep01-02 and 03-04.mkv', 'ep02-01 and 04-03.mkv'],
    [rule('regex', 'S', 's'), 'SsS', 'sss'],
    [rule('regex', '^.*$', ''), 'whole.txt', ''],
    [rule('regex', '(unclosed', 'x'), 'name(unclosed', 'name(unclosed'],
    // prefix: not added twice
    [rule('prefix', '【合集】'), '电影.mp4', '【合集】电影.mp4'],
    [rule('prefix', '【合集】'), '【合集】电影.mp4', '【合集】电影.mp4'],
    // suffix: before the last dot unless that dot is the first character
    [rule('suffix', '_hd'), 'movie.mp4', 'movie_hd.mp4'],
    [rule('suffix', '_hd'), 'movie.part1.mp4', 'movie.part1_hd.mp4'],
    [rule('suffix', '_hd'), '.hidden', '.hidden_hd'],
    [rule('suffix', '_hd'), 'folder', 'folder_hd'],
    [rule('suffix', '_v2'), '.env', '.env_v2'],
    [rule('suffix', '_v2'), 'a.b.txt', 'a.b_v2.txt'],
    // remove: literal, case as given
    [rule('remove', '广告'), '广告a广告b', 'ab'],
    [rule('remove', 'A'), 'aAa', 'aa'],
    [rule('remove', ''), 'aAa', 'aAa'],
    // case
    [rule('case', 'upper'), 'Hello World.txt', 'HELLO WORLD.TXT'],
    [rule('case', 'lower'), 'Hello World.TXT', 'hello world.txt'],
    [rule('case', 'title'), 'hELLO wORLD_x.TXT  ab', 'Hello World_x.txt  Ab'],
    [rule('case', 'sideways'), 'Keep', 'Keep'],
    // disabled and unknown rules leave the name
    [rule('remove', 'a', '', false), 'banana', 'banana'],
    [rule('shuffle', 'a'), 'banana', 'banana'],
  ])('%j turns %s into %s', (r, name, expected) => {
    expect(applyRenameRule(r, name)).toBe(expected)
  })
})

describe('rule lists', () => {
  it.each([
    ['chain on the previous result', [rule('keyword', 'a', 'b'), rule('remove', 'b')], 'abcab.txt', 'c.txt'],
    ['an invalid expression only disables its rule', [rule('regex', '[', 'x'), rule('prefix', 'P-')], 'n.txt', 'P-n.txt'],
    ['disabled rules are skipped', [rule('prefix', 'P-', '', false), rule('suffix', '-S')], 'n.txt', 'n-S.txt'],
    ['an empty list', [], 'n.txt', 'n.txt'],
  ])('%s', (_, rules, name, expected) => {
    expect(applyRenameRules(rules as RenameRuleLike[], name)).toBe(expected)
  })

  it('a name is a target when one enabled rule alone changes it', () => {
    expect(anyRuleChangesName([rule('keyword', 'zz', 'y'), rule('remove', 'q')], 'abc')).toBe(false)
    expect(anyRuleChangesName([rule('keyword', 'zz', 'y'), rule('remove', 'b')], 'abc')).toBe(true)
    expect(anyRuleChangesName([rule('remove', 'b', '', false)], 'abc')).toBe(false)
    // A keyword replaced by itself changes nothing.
    expect(anyRuleChangesName([rule('keyword', 'b', 'b')], 'abc')).toBe(false)
  })
})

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

  it('reads a prefix as a replacement, where the batch language adds it', () => {
    const prefix = rule('prefix', 'new-', 'old-')
    expect(applyRenameRule(prefix, 'file.txt')).toBe('new-file.txt')
    expect(applyNewFileRule(prefix, 'new-file.txt')).toBe('old-file.txt')
  })
})
