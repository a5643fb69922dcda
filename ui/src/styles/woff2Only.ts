// The UI ships its fonts as WOFF2 only: every engine it runs in reads WOFF2,
// and the TrueType copies the icon font's style sheets also list would only
// add their weight to the build. This build step drops those sources from
// every style sheet, so the .ttf files are never emitted.
import type { Plugin } from 'vite'

const URL_SOURCE = String.raw`url\(\s*(["']?)[^"')]+\.ttf(?:[?#][^"')]*)?\1\s*\)(?:\s*format\(\s*(["'])truetype\2\s*\))?`
const AFTER_ANOTHER = new RegExp(String.raw`\s*,\s*` + URL_SOURCE, 'g')
const BEFORE_ANOTHER = new RegExp(URL_SOURCE + String.raw`\s*,\s*`, 'g')

/** The style sheet without its TrueType font sources; a source that is the only one stays. */
export function keepWoff2Sources(css: string): string {
  return css.replace(AFTER_ANOTHER, '').replace(BEFORE_ANOTHER, '')
}

export function woff2OnlyFonts(): Plugin {
  return {
    name: 'lumdra:woff2-only-fonts',
    // Before the style sheet's url() entries are resolved into emitted files.
    enforce: 'pre',
    transform(code, id) {
      if (!/\.css(?:$|\?)/.test(id) || !code.includes('.ttf')) return null
      return { code: keepWoff2Sources(code), map: null }
    },
  }
}
