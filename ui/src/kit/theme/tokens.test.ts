/// <reference types="node" />
// The style variables of each theme agree with the swatches the picker shows.
import { readFileSync } from 'node:fs'
import { URL as FileUrl } from 'node:url'
import { describe, expect, it } from 'vitest'
import { THEMES, type ThemeName } from './themes'

function block(selector: string): Record<string, string> {
  const start = css.indexOf(selector + ' {')
  if (start < 0) return {}
  const body = css.slice(start, css.indexOf('}', start))
  return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]))
}

// Read from disk: the test run replaces imported style sheets with nothing.
const css = readFileSync(new FileUrl('./tokens.css', import.meta.url), 'utf8')

const root = block(':root')

function variables(theme: ThemeName): Record<string, string> {
  return theme === 'default' ? root : { ...root, ...block(`[data-theme="${theme}"]`) }
}

describe('design tokens', () => {
  it('has no block for "default" and one for every other theme', () => {
    expect(css).not.toContain('[data-theme="default"]')
    for (const theme of THEMES.filter((t) => t.name !== 'default')) {
      expect(Object.keys(block(`[data-theme="${theme.name}"]`)).length, theme.name).toBeGreaterThan(0)
    }
  })

  it.each(THEMES.map((t) => [t.name, t] as const))('%s: the swatch matches the variables', (name, theme) => {
    const v = variables(name)
    expect({
      primary: v['--primary-color'],
      bgSecondary: v['--bg-secondary'],
      bgTertiary: v['--bg-tertiary'],
      textPrimary: v['--text-primary'],
      successColor: v['--success-color'],
      warningColor: v['--warning-color'],
      dangerColor: v['--danger-color'],
    }).toEqual(theme.swatch)
  })

  it('themes override only variables the root defines', () => {
    for (const theme of THEMES) {
      for (const name of Object.keys(variables(theme.name))) expect(root, `${theme.name} ${name}`).toHaveProperty(name)
    }
  })
})
