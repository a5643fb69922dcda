// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { programCommands } from '../drives/registry'

interface NativeRow {
  name: string
  kind: 'sync' | 'async'
  keys: string[]
  pending: boolean
}

const uiRoot = resolve(__dirname, '..', '..')
const nativeTable: NativeRow[] = JSON.parse(readFileSync(join(uiRoot, '..', 'tests', 'common', 'command_table.json'), 'utf8'))

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : sources(path)
    return /\.(ts|vue)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : []
  })
}

/** Every own command name the page code passes to `invoke` or `command`. */
function invokedNames(): Map<string, string> {
  const found = new Map<string, string>()
  for (const file of sources(join(uiRoot, 'src'))) {
    const text = readFileSync(file, 'utf8')
    for (const match of text.matchAll(/\b(?:invoke|command)(?:<[^>]*>)?\(\s*'([a-z0-9_]+)'/g)) {
      found.set(match[1], file.slice(uiRoot.length + 1))
    }
  }
  return found
}

// The program's own commands and every drive module's.
const COMMANDS = programCommands()

describe('the typed command map', () => {
  it.each(Object.entries(COMMANDS))('%s exists in the native table with the same argument keys', (name, shape) => {
    const row = nativeTable.find((r) => r.name === name)
    expect(row, `${name} is not a native command`).toBeDefined()
    expect([...shape.keys].sort()).toEqual([...row!.keys].sort())
  })

  it('covers every command the page code invokes', () => {
    const invoked = invokedNames()
    expect(invoked.size).toBeGreaterThan(10)
    const missing = [...invoked].filter(([name]) => !(name in COMMANDS)).map(([name, file]) => `${name} (${file})`)
    expect(missing).toEqual([])
  })
})
