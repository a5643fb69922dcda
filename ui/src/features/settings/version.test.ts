import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { UI_VERSION } from '../../bridge/app'
import { APP_VERSION } from '../../bridge/updateClient'
import { BUILT_IN_VERSION } from './useSettingsPage'
import { BUILD_VERSION } from '../../bridge/version'

describe('the version', () => {
  it('is the package version wherever the UI names it', () => {
    // Vitest runs in ui/, beside the package file.
    const pkg = JSON.parse(readFileSync(join(process.cwd(), 'package.json'), 'utf8')) as { version: string }
    expect(BUILD_VERSION).toBe(pkg.version)
    expect([UI_VERSION, APP_VERSION, BUILT_IN_VERSION]).toEqual([pkg.version, pkg.version, pkg.version])
  })
})
