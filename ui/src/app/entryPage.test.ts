/// <reference types="node" />
// The entry page: what it paints before any script runs, and what the
// content security policy lets through.
import { readFileSync } from 'node:fs'
import { URL as FileUrl } from 'node:url'
import { describe, expect, it } from 'vitest'

const html = readFileSync(new FileUrl('../../index.html', import.meta.url), 'utf8')
const page = new DOMParser().parseFromString(html, 'text/html')

describe('entry page', () => {
  it('is a Chinese page titled Lumdra with an SVG page icon', () => {
    expect(page.documentElement.getAttribute('lang')).toBe('zh-CN')
    expect(page.title).toBe('Lumdra')
    expect(page.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8')
    expect(page.querySelector('link[rel="icon"]')?.getAttribute('type')).toBe('image/svg+xml')
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe('width=device-width, initial-scale=1.0')
  })

  it('has one inline style, carrying the nonce placeholder, and no inline script or style attribute', () => {
    const styles = page.querySelectorAll('style')
    expect(styles).toHaveLength(1)
    expect(styles[0].getAttribute('nonce')).toBe('__LUMDRA_STYLE_NONCE__')
    const scripts = [...page.querySelectorAll('script')]
    expect(scripts.map((s) => [s.getAttribute('type'), s.hasAttribute('src'), s.textContent?.trim()])).toEqual([
      ['module', true, ''],
    ])
    expect(page.querySelectorAll('[style]')).toHaveLength(0)
  })

  it('covers the window with the loader, then holds the empty mount point', () => {
    const body = [...page.body.children].map((e) => e.id)
    expect(body).toEqual(['startup-loader', 'app'])
    const loader = page.getElementById('startup-loader')!
    expect([...loader.children].map((e) => e.className)).toEqual([
      'startup-logo',
      'startup-title',
      'startup-subtitle',
      'startup-spinner',
    ])
    const logo = loader.querySelector('img')!
    expect([logo.getAttribute('src'), logo.getAttribute('alt')]).toEqual(['./Lumdra-logo-white.svg', 'Lumdra Logo'])
    expect(loader.querySelector('.startup-title')?.textContent).toBe('Lumdra')
    expect(loader.querySelector('.startup-subtitle')?.textContent).toBe('正在初始化，请稍候')
    expect(page.getElementById('app')?.innerHTML).toBe('')
  })

  it("paints the loader in the window's own background colour", () => {
    const css = page.querySelector('style')!.textContent!.replace(/\s+/g, ' ')
    expect(css).toContain('linear-gradient(135deg, #1c2d4f 0%, #213a6b 45%, #2f5ca3 100%)')
    expect(css).toContain('z-index: 9999')
    expect(css).toMatch(/#startup-loader\.startup-loader-hidden \{ opacity: 0; transform: scale\(1\.03\); pointer-events: none; \}/)
    expect(css).toMatch(/#app \{ opacity: 0; transition: opacity 0\.3s ease; \}/)
  })
})
