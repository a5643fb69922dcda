// @vitest-environment node
import { describe, expect, it } from 'vitest'
import { glyphCharacters, keepUsedGlyphs, sourceWords } from './usedGlyphs'

describe('used glyphs only', () => {
  const words = sourceWords([
    `<i class="fa-solid fa-house" />`,
    `const NAV = [{ icon: 'share-alt' }]`,
    "const cls = `fa-solid fa-${ok ? 'check' : 'xmark'}`",
  ])

  it.each([
    ['a class in a template', '.fa-house{--fa:"\\f015"}', '.fa-house{--fa:"\\f015"}'],
    ['a bare name in a table keeps its alias', '.fa-share-alt,.fa-share-nodes{--fa:"\\f1e0"}', '.fa-share-alt{--fa:"\\f1e0"}'],
    ['names chosen in a binding', '.fa-check{--fa:"\\f00c"}.fa-xmark{--fa:"\\f00d"}', '.fa-check{--fa:"\\f00c"}.fa-xmark{--fa:"\\f00d"}'],
    ['an unnamed glyph goes', '.fa-house{--fa:"\\f015"}.fa-anchor{--fa:"\\f13d"}', '.fa-house{--fa:"\\f015"}'],
    ['other rules stay', '.fa-spin{animation-name:fa-spin}.fa-anchor:before{content:"x"}', '.fa-spin{animation-name:fa-spin}.fa-anchor:before{content:"x"}'],
  ])('%s', (_name, input, output) => {
    expect(keepUsedGlyphs(input, words)).toBe(output)
  })

  it('the faces keep the characters of the kept rules, each once', () => {
    const sheet = keepUsedGlyphs('.fa-house{--fa:"\\f015"}.fa-anchor{--fa:"\\f13d"}.fa-check{--fa:"\\f00c"}.fa-0{--fa:"\\30 "}.fa-a{--fa:"A"}', sourceWords(['fa-house check fa-0 a house']))
    expect(glyphCharacters(sheet)).toBe('0A\uf00c\uf015')
  })
})
