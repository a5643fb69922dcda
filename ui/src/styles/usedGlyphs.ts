// The icon font's style sheet names about two thousand glyphs, one rule each,
// and the page's style engine keeps and indexes every rule it loads; the UI
// uses a few hundred. This build step keeps a glyph's rule only for names
// that appear as a word somewhere in the UI's sources ("fa-house" or "house"
// in a template, a table or a class binding), so every glyph the code can
// name stays; the solid and regular faces are then cut to the characters of
// the kept rules, so the engine decodes and keeps only those outlines. The
// development server keeps the whole sheet and the whole faces.
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Plugin } from 'vite'
import subsetFont from 'subset-font'

const GLYPH_RULE = /([^{}]+)\{(--fa:"[^"]*")\}/g
const GLYPH_SELECTOR = /^\.fa-([a-z0-9-]+)$/
const WORD = /[a-z0-9]+(?:-[a-z0-9]+)*/g
const SOURCE_FILE = /\.(?:ts|vue|css|html)$/
const GLYPH_VALUE = /--fa:"((?:[^"\\]|\\.)*)"/g
const CSS_ESCAPE = /\\([0-9a-fA-F]{1,6})\s?|\\(.)/g
/** The icon faces cut to the kept glyphs; brand marks are inline and ship no face. */
const ICON_FACE = /(?:^|\/)fa-(?:solid|regular)-\d+[^/]*\.woff2$/

/** Every word of the sources, and each "fa-" word also without its prefix. */
export function sourceWords(texts: Iterable<string>): Set<string> {
  const words = new Set<string>()
  for (const text of texts) {
    for (const [word] of text.toLowerCase().matchAll(WORD)) {
      words.add(word)
      if (word.startsWith('fa-')) words.add(word.slice(3))
    }
  }
  return words
}

/** The sheet with only the glyph names in `words`; every other rule stays as it is. */
export function keepUsedGlyphs(css: string, words: ReadonlySet<string>): string {
  return css.replace(GLYPH_RULE, (rule, head: string, body: string) => {
    const selectors = head.split(',').map((s) => s.trim())
    const names = selectors.map((s) => GLYPH_SELECTOR.exec(s)?.[1])
    if (names.some((name) => name === undefined)) return rule
    const kept = selectors.filter((_s, i) => words.has(names[i] as string))
    return kept.length ? `${kept.join(',')}{${body}}` : ''
  })
}

/** The characters the sheet's glyph rules show, each once, in code point order. */
export function glyphCharacters(css: string): string {
  const points = new Set<number>()
  for (const [, value] of css.matchAll(GLYPH_VALUE)) {
    const text = value.replace(CSS_ESCAPE, (_m, hex: string | undefined, other: string | undefined) =>
      hex ? String.fromCodePoint(parseInt(hex, 16)) : (other as string),
    )
    for (const ch of text) points.add(ch.codePointAt(0) as number)
  }
  return String.fromCodePoint(...[...points].sort((a, b) => a - b))
}

function sourceTexts(dirs: string[]): string[] {
  const texts: string[] = []
  for (const dir of dirs) {
    for (const entry of readdirSync(dir, { recursive: true, withFileTypes: true })) {
      if (entry.isFile() && SOURCE_FILE.test(entry.name)) texts.push(readFileSync(join(entry.parentPath, entry.name), 'utf8'))
    }
  }
  return texts
}

/** Applies keepUsedGlyphs to the icon font's sheet, with the words of `sources` (folders or files). */
export function usedGlyphsOnly(sources: { dirs: string[]; files: string[] }): Plugin {
  let words: Set<string> | undefined
  const characters = new Set<string>()
  return {
    name: 'lumdra:used-glyphs-only',
    apply: 'build',
    enforce: 'pre',
    buildStart() {
      words = sourceWords([...sourceTexts(sources.dirs), ...sources.files.map((f) => readFileSync(f, 'utf8'))])
    },
    transform(code, id) {
      if (!words || !/[\\/]@fortawesome[\\/].*\.css(?:$|\?)/.test(id)) return null
      const kept = keepUsedGlyphs(code, words)
      for (const ch of glyphCharacters(kept)) characters.add(ch)
      return { code: kept, map: null }
    },
    async generateBundle(_options, bundle) {
      const text = [...characters].join('')
      for (const asset of Object.values(bundle)) {
        if (asset.type !== 'asset' || !ICON_FACE.test(asset.fileName)) continue
        if (!text) throw new Error(`${asset.fileName}: no glyph of the icon sheet is named in the sources`)
        asset.source = await subsetFont(Buffer.from(asset.source as Uint8Array), text, { targetFormat: 'woff2' })
      }
    },
  }
}
