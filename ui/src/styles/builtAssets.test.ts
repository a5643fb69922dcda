// @vitest-environment node
// What the production build emits: the style sheets as the browser gets
// them (after the SFC compiler and the minifier) and the font files.
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { SETTINGS_TABS } from '../features/settings/tabs'
import { NAV_ENTRIES } from '../app/navigation'
import { ICON } from '../kit/icons'
import { keepWoff2Sources } from './woff2Only'

const uiRoot = resolve(__dirname, '..', '..')
let outDir = ''
let files: string[] = []
let css = ''

interface Rule {
  selectors: string[]
  body: string
}

/** The style rules of minified CSS (at-rule wrappers skipped). */
function rules(text: string): Rule[] {
  const found: Rule[] = []
  for (const match of text.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    const head = match[1].replace(/^@[^{]*\{/, '').trim()
    if (head.startsWith('@') || head === '') continue
    found.push({ selectors: head.split(',').map((s) => s.trim()), body: match[2] })
  }
  return found
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'lumdra-ui-build-'))
  await build({
    root: uiRoot,
    configFile: join(uiRoot, 'vite.config.ts'),
    mode: 'production',
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  })
  files = readdirSync(join(outDir, 'assets'))
  css = files
    .filter((f) => f.endsWith('.css'))
    .map((f) => readFileSync(join(outDir, 'assets', f), 'utf8'))
    .join('\n')
}, 180_000)

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true })
})

describe('the built UI', () => {
  it('ships its fonts as WOFF2 only', () => {
    expect(files.filter((f) => /\.(ttf|otf|woff|eot)$/.test(f))).toEqual([])
    expect(files.filter((f) => f.endsWith('.woff2')).length).toBeGreaterThan(0)
    expect(css).not.toMatch(/\.ttf|truetype/)
    for (const face of css.match(/@font-face\{[^}]*\}/g) ?? []) expect(face).toMatch(/src:url\([^)]+\.woff2\)/)
  })

  it('ships the solid and regular icon faces and no brands face (brand marks are inline)', () => {
    expect(files.filter((f) => /^fa-(solid|regular)-\d+.*\.woff2$/.test(f)).length).toBe(2)
    expect(files.filter((f) => /^fa-brands/.test(f))).toEqual([])
    expect((css.match(/@font-face\{[^}]*\}/g) ?? []).filter((face) => /Brands|fa-brands/.test(face))).toEqual([])
  })

  it('cuts the icon faces to the glyphs the sources name', () => {
    const webfonts = join(uiRoot, 'node_modules', '@fortawesome', 'fontawesome-free', 'webfonts')
    for (const face of ['fa-solid-900', 'fa-regular-400']) {
      const built = files.find((f) => f.startsWith(face) && f.endsWith('.woff2')) as string
      const whole = readFileSync(join(webfonts, `${face}.woff2`)).length
      expect(readFileSync(join(outDir, 'assets', built)).length, face).toBeLessThan(whole / 2)
    }
  })

  it('the Mac class on <html> reaches only the title bar, never the whole page', () => {
    const mac = rules(css).filter((rule) => rule.selectors.some((s) => s.includes('platform-mac')))
    expect(mac.length).toBeGreaterThan(0)
    for (const rule of mac) {
      for (const selector of rule.selectors) expect(selector).toMatch(/platform-mac\s+\.titlebar/)
    }
  })

  it('every prefixed backdrop blur has its unprefixed twin', () => {
    const blurred = rules(css).filter((rule) => /-webkit-backdrop-filter:/.test(rule.body))
    expect(blurred.length).toBeGreaterThan(0)
    for (const rule of blurred) expect(rule.body, rule.selectors.join(',')).toMatch(/(^|;)backdrop-filter:/)
  })

  it('every glyph the frame names exists in the icon font', () => {
    const glyphs = new Set<string>()
    const classes = [
      ...NAV_ENTRIES.map((entry) => 'fa-' + entry.icon),
      ...SETTINGS_TABS.flatMap((tab) => tab.icon.split(/\s+/)),
      ...Object.values(ICON).flatMap((icon) => icon.split(/\s+/)),
    ]
    for (const name of classes) {
      if (/^fa-(solid|regular|brands|spin)$|^fa[srb]?$/.test(name)) continue
      glyphs.add(name)
    }
    const missing = [...glyphs].filter((name) => !new RegExp(String.raw`\.${name}:{1,2}before\b|\.${name}[,{]`).test(css))
    expect(missing).toEqual([])
  })
})

describe('woff2 only', () => {
  it.each([
    ['minified', 'src:url(a.woff2) format("woff2"),url(a.ttf) format("truetype")', 'src:url(a.woff2) format("woff2")'],
    ['spaced and quoted', `src: url("../a.woff2") format("woff2"), url('../a.ttf?v=1') format('truetype');`, `src: url("../a.woff2") format("woff2");`],
    ['TrueType listed first', 'src:url(a.ttf) format("truetype"),url(a.woff2) format("woff2")', 'src:url(a.woff2) format("woff2")'],
    ['a TrueType source alone stays', 'src:url(a.ttf) format("truetype")', 'src:url(a.ttf) format("truetype")'],
  ])('%s', (_name, input, output) => {
    expect(keepWoff2Sources(input)).toBe(output)
  })
})
