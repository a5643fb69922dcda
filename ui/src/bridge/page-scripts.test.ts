// The bridge, opener and dialog scripts as the shell injects them, run in a
// fresh page each whose fetch stands in for the window's call endpoint.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { Window } from 'happy-dom'
import nativeSource from '../../../src/shell/page_scripts.cpp?raw'

function scriptText(delimiter: string): string {
  const match = new RegExp(`R"${delimiter}\\(([\\s\\S]*?)\\)${delimiter}"`).exec(nativeSource)
  if (!match) throw new Error(`page_scripts.cpp holds no ${delimiter} raw string`)
  return match[1]
}

const BRIDGE = scriptText('BRIDGE_JS')
const OPENER = scriptText('OPENER_JS')
const DIALOG = scriptText('DIALOG_JS')

type Reply = string | ((message: { cmd: string; args: Record<string, unknown> }) => unknown)

interface Page {
  win: Window & Record<string, any>
  ipc: any
  posted: { cmd: string; args: Record<string, unknown> }[]
  /** Each call's address, method and headers. */
  requests: { url: string; method: string; headers: Record<string, string> }[]
}

const pages: Window[] = []

// Runs the scripts the way the shell does: one text, joined by newlines.
function openPage(scripts: string[], reply: Reply = '{"ok":true,"value":null}'): Page {
  const win = new Window({ url: 'lumdra://localhost/' }) as Window & Record<string, any>
  pages.push(win)
  const posted: Page['posted'] = []
  const requests: Page['requests'] = []
  win.fetch = async (url: string, init: { method: string; body: string; headers: Record<string, string> }) => {
    requests.push({ url, method: init.method, headers: init.headers })
    const message = JSON.parse(init.body)
    posted.push(message)
    const text = typeof reply === 'function' ? await reply(message) : reply
    return new win.Response(String(text))
  }
  new Function('window', 'document', scripts.join('\n'))(win, win.document)
  return { win, ipc: win.__LUMDRA_IPC__, posted, requests }
}

afterEach(async () => {
  vi.restoreAllMocks()
  await Promise.all(pages.splice(0).map((win) => win.happyDOM.close()))
})

describe('page scripts as text', () => {
  it.each([
    ['bridge', BRIDGE],
    ['opener', OPENER],
    ['dialog', DIALOG],
  ])('%s is a strict IIFE ending in ";" that evaluates no text', (_name, text) => {
    expect(text.trim()).toMatch(/^\(\(\) => \{\s*'use strict';/)
    expect(text.trim().endsWith('})();')).toBe(true)
    expect(text).not.toMatch(/\beval\b|\bFunction\s*\(|setTimeout\s*\(\s*['"`]/)
  })
})

describe('bridge', () => {
  it('posts {cmd, args} as JSON and settles by the reply', async () => {
    const cases: { reply: Reply; resolves?: unknown; rejects?: unknown }[] = [
      { reply: '{"ok":true,"value":"/home/u"}', resolves: '/home/u' },
      { reply: '{"ok":true,"value":{"a":[1,2]}}', resolves: { a: [1, 2] } },
      { reply: '{"ok":false,"value":"Command nope not found"}', rejects: 'Command nope not found' },
      { reply: '{"ok":false,"value":{"code":7}}', rejects: { code: 7 } },
      { reply: 'not json', rejects: 'IPC reply malformed' },
      { reply: '{"value":1}', rejects: 'IPC reply malformed' },
      {
        reply: () => {
          throw new Error('handler gone')
        },
        rejects: 'IPC request failed: handler gone',
      },
    ]
    for (const { reply, resolves, rejects } of cases) {
      const { ipc, posted } = openPage([BRIDGE], reply)
      const result = ipc.invoke('get_app_directory', { keep: true })
      expect(posted).toEqual([{ cmd: 'get_app_directory', args: { keep: true } }])
      if (rejects !== undefined) await expect(result).rejects.toEqual(rejects)
      else await expect(result).resolves.toEqual(resolves)
    }
  })

  it('sends {} when no arguments are given', async () => {
    const { ipc, posted } = openPage([BRIDGE])
    await expect(ipc.invoke('plugin:window|show')).resolves.toBeNull()
    expect(posted).toEqual([{ cmd: 'plugin:window|show', args: {} }])
  })

  it("posts to the call path of the page's own origin with the call token", async () => {
    const { ipc, requests } = openPage([BRIDGE])
    await ipc.invoke('get_app_directory')
    expect(requests).toEqual([
      {
        url: 'lumdra://localhost/__lumdra/invoke',
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Lumdra-Call': '__LUMDRA_CALL_TOKEN__' },
      },
    ])
  })

  it('keeps the fetch it found: page code that replaces it later sees no call', async () => {
    const { win, ipc, posted } = openPage([BRIDGE])
    const replaced = vi.fn()
    win.fetch = replaced
    await ipc.invoke('get_app_directory')
    expect(replaced).not.toHaveBeenCalled()
    expect(posted).toHaveLength(1)
  })

  it('is a frozen, fixed property that a second injection leaves alone', () => {
    const { win, ipc } = openPage([BRIDGE, BRIDGE])
    expect(ipc.transport).toBe('webkit')
    expect(Object.isFrozen(ipc)).toBe(true)
    const descriptor = Object.getOwnPropertyDescriptor(win, '__LUMDRA_IPC__')!
    expect(descriptor).toMatchObject({ writable: false, configurable: false })
    expect(() => {
      'use strict'
      win.__LUMDRA_IPC__ = {}
    }).toThrow(TypeError)
    expect(win.__LUMDRA_IPC__).toBe(ipc)
  })

  it('rejects every call when the page has no fetch', async () => {
    const win = new Window({ url: 'lumdra://localhost/' }) as Window & Record<string, any>
    pages.push(win)
    ;(win as Record<string, unknown>).fetch = undefined
    new Function('window', 'document', BRIDGE)(win, win.document)
    await expect(win.__LUMDRA_IPC__.invoke('x')).rejects.toBe('IPC bridge unavailable')
  })

  it('delivers events in registration order; a throwing listener does not stop the others', () => {
    const { ipc } = openPage([BRIDGE])
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen: string[] = []
    const first = ipc.listen('twitter-log', (e: any) => seen.push(`first ${e.payload.message} ${e.id}`))
    ipc.listen('twitter-log', () => {
      throw new Error('broken listener')
    })
    const third = ipc.listen('twitter-log', (e: any) => seen.push(`third ${e.event} ${e.id}`))
    ipc.listen('download-progress', () => seen.push('other event'))

    ipc.__emit('twitter-log', { message: 'hi' })
    expect(seen).toEqual([`first hi ${first}`, `third twitter-log ${third}`])
    expect(errors).toHaveBeenCalledTimes(1)

    seen.length = 0
    ipc.unlisten('twitter-log', first)
    ipc.unlisten('twitter-log', first)
    ipc.unlisten('no-such-event', 99)
    ipc.__emit('twitter-log', { message: 'again' })
    expect(seen).toEqual([`third twitter-log ${third}`])
  })

  it('skips a listener removed during delivery and defers one added during it', () => {
    const { ipc } = openPage([BRIDGE])
    const seen: string[] = []
    let second = 0
    ipc.listen('e', () => {
      seen.push('first')
      ipc.unlisten('e', second)
      ipc.listen('e', () => seen.push('late'))
    })
    second = ipc.listen('e', () => seen.push('second'))
    ipc.__emit('e', null)
    expect(seen).toEqual(['first'])
    ipc.__emit('e', null)
    expect(seen).toEqual(['first', 'first', 'late'])
  })
})

describe('opener page script', () => {
  interface Click {
    name: string
    html: string
    init?: { button?: number; ctrlKey?: boolean; shiftKey?: boolean; metaKey?: boolean; altKey?: boolean }
    preventedBefore?: boolean
    opened: string | null
  }
  const https = 'https://example.com/share?id=1'
  const cases: Click[] = [
    { name: 'target _blank https', html: `<a href="${https}" target="_blank">`, opened: https },
    { name: 'target _self, no modifier', html: `<a href="${https}" target="_self">`, opened: null },
    { name: 'no target, no modifier', html: `<a href="${https}">`, opened: null },
    { name: 'ctrl-click http', html: '<a href="http://example.com/">', init: { ctrlKey: true }, opened: 'http://example.com/' },
    { name: 'shift-click mailto', html: '<a href="mailto:a@example.com">', init: { shiftKey: true }, opened: 'mailto:a@example.com' },
    { name: 'target _blank tel', html: '<a href="tel:+8612345" target="_blank">', opened: 'tel:+8612345' },
    { name: 'target _blank ftp', html: '<a href="ftp://example.com/f" target="_blank">', opened: null },
    { name: 'target _blank file', html: '<a href="file:///etc/passwd" target="_blank">', opened: null },
    { name: 'target _blank own page', html: '<a href="/index.html#/settings" target="_blank">', opened: null },
    { name: 'middle button', html: `<a href="${https}" target="_blank">`, init: { button: 1 }, opened: null },
    { name: 'already prevented', html: `<a href="${https}" target="_blank">`, preventedBefore: true, opened: null },
    { name: 'meta held', html: `<a href="${https}" target="_blank">`, init: { metaKey: true }, opened: null },
    { name: 'alt held', html: `<a href="${https}" target="_blank">`, init: { altKey: true }, opened: null },
    { name: 'ctrl with meta held', html: `<a href="${https}">`, init: { ctrlKey: true, metaKey: true }, opened: null },
    { name: 'anchor without href', html: '<a target="_blank">', opened: null },
  ]

  it.each(cases)('$name', async ({ html, init, preventedBefore, opened }) => {
    const { win, posted } = openPage([BRIDGE, OPENER])
    win.document.body.innerHTML = `${html}<span id="label">open</span></a>`
    if (preventedBefore) win.addEventListener('click', (e) => e.preventDefault(), true)
    let preventedByScript: boolean | undefined
    // Records what reached the web view, then keeps happy-dom from navigating.
    win.addEventListener('click', (e) => {
      preventedByScript = e.defaultPrevented
      e.preventDefault()
    })

    const click = new win.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init })
    win.document.getElementById('label')!.dispatchEvent(click)
    await Promise.resolve()

    if (opened === null) {
      expect(posted).toEqual([])
      expect(preventedByScript).toBe(preventedBefore === true)
    } else {
      expect(posted).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: opened } }])
      expect(preventedByScript).toBe(true)
    }
  })

  it('logs a refused address without throwing', async () => {
    const { win } = openPage([BRIDGE, OPENER], '{"ok":false,"value":"Not allowed to open url https://x/"}')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    win.document.body.innerHTML = '<a id="a" href="https://x/" target="_blank">x</a>'
    win.document.getElementById('a')!.dispatchEvent(
      new win.MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }),
    )
    await vi.waitFor(() => expect(errors).toHaveBeenCalled())
    expect(String(errors.mock.calls[0][1])).toBe('Not allowed to open url https://x/')
  })
})

describe('dialog page script', () => {
  it('confirm returns a promise of the answer', async () => {
    for (const answer of [true, false]) {
      const { win, posted } = openPage([BRIDGE, DIALOG], JSON.stringify({ ok: true, value: answer }))
      const result = win.confirm('删除这些文件？')
      expect(result).toBeInstanceOf(Promise)
      await expect(result).resolves.toBe(answer)
      expect(posted).toEqual([{ cmd: 'plugin:dialog|confirm', args: { message: '删除这些文件？' } }])
    }
  })

  it('alert sends the text as a message and returns at once', async () => {
    const { win, posted } = openPage([BRIDGE, DIALOG], () => new Promise(() => {}))
    expect(win.alert(42)).toBeUndefined()
    win.alert()
    expect(posted).toEqual([
      { cmd: 'plugin:dialog|message', args: { message: '42' } },
      { cmd: 'plugin:dialog|message', args: { message: '' } },
    ])
  })

  it('a failed alert is logged, not left as an unhandled rejection', async () => {
    const { win } = openPage([BRIDGE, DIALOG], '{"ok":false,"value":"Command plugin:dialog|message not allowed by ACL"}')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    win.alert('x')
    await vi.waitFor(() => expect(errors).toHaveBeenCalled())
  })
})
