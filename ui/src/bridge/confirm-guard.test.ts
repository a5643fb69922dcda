// window.confirm answers with a promise in this app, so `if (confirm(...))`
// would always read "yes". UI code asks through confirmAction (./confirm).
import { describe, expect, it } from 'vitest'

const sources = import.meta.glob<string>(
  ['/src/**/*.{ts,tsx,js,mjs,vue}', '!/src/**/*.test.ts'],
  { query: '?raw', import: 'default', eager: true },
)

// Where the confirmation wrappers and their types live.
const allowed = new Set(['/src/bridge/confirm.ts', '/src/bridge/dialog.ts', '/src/bridge/globals.d.ts'])

// window.confirm( / globalThis.confirm( / self.confirm( / a bare confirm(
const confirmCall = /\b(?:window|globalThis|self)\s*\.\s*confirm\s*\(|(?<![\w$.])confirm\s*\(/

function offenders(files: Record<string, string>): string[] {
  const found: string[] = []
  for (const [file, text] of Object.entries(files)) {
    if (allowed.has(file)) continue
    text.split('\n').forEach((line, index) => {
      if (confirmCall.test(line)) found.push(`${file}:${index + 1}: ${line.trim()}`)
    })
  }
  return found
}

describe('confirmation', () => {
  it('is asked only through confirmAction', () => {
    expect(Object.keys(sources)).toContain('/src/bridge/core.ts')
    expect(offenders(sources)).toEqual([])
  })

  it.each([
    ['if (window.confirm("删除？")) remove()', true],
    ['const ok = confirm(text)', true],
    ['await globalThis.confirm (text)', true],
    ['if (await confirmAction("删除？")) remove()', false],
    ['onConfirm(); emit("confirm")', false],
  ])('spots %s: %s', (line, spotted) => {
    expect(offenders({ '/src/x.ts': line }).length > 0).toBe(spotted)
  })
})

// Type-level: tsc fails when a promise from confirm is tested unawaited.
export function unawaitedConfirmIsATypeError(): void {
  // @ts-expect-error The promise is always truthy.
  if (window.confirm('删除？')) return
  // @ts-expect-error The promise is always truthy.
  if (confirm('删除？')) return
}
