import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { anyRuleChangesName, applyRenameRule, applyRenameRules, previewRenameRules, type RenameRuleLike } from './renameRules'

const rule = (type: string, pattern: string, replacement?: string, enabled = true): RenameRuleLike => ({ type, pattern, replacement, enabled })

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('one rule', () => {
  it.each([
    // keyword: literal, every occurrence, case as given
    [rule('keyword', '.', '_'), 'a.b.c.txt', 'a_b_c_txt'],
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
    // remove: literal, case as given
    [rule('remove', '广告'), '广告a广告b', 'ab'],
    [rule('remove', 'A'), 'aAa', 'aa'],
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

  it('the preview always prepends a prefix and knows no case rule', () => {
    const rules = [rule('prefix', 'P-'), rule('case', 'upper')]
    expect(previewRenameRules(rules, 'P-a.txt')).toBe('P-P-a.txt')
    expect(applyRenameRules(rules, 'P-a.txt')).toBe('P-A.TXT')
  })

  it('a name is a target when one enabled rule alone changes it', () => {
    expect(anyRuleChangesName([rule('keyword', 'zz', 'y'), rule('remove', 'q')], 'abc')).toBe(false)
    expect(anyRuleChangesName([rule('keyword', 'zz', 'y'), rule('remove', 'b')], 'abc')).toBe(true)
    expect(anyRuleChangesName([rule('remove', 'b', '', false)], 'abc')).toBe(false)
    // A keyword replaced by itself changes nothing.
    expect(anyRuleChangesName([rule('keyword', 'b', 'b')], 'abc')).toBe(false)
  })
})
