import { describe, expect, it } from 'vitest'
import { createDefaultConfig, type JsonObject } from '../config/defaults'
import './index'
import fixture from './testing/defaultConfig.json?raw'

/** The default document as stored, its prompt template's start-up stamps set to 0. */
function storedDefaults(): string {
  const doc = createDefaultConfig()
  const material = (doc.featureSettings as JsonObject).aiMaterial as JsonObject
  for (const template of material.promptTemplates as JsonObject[]) Object.assign(template, { createdAt: 0, updatedAt: 0 })
  return `${JSON.stringify(doc, null, 2)}\n`
}

describe('default configuration', () => {
  it('is the stored document, key for key and in order, with the drives registered', () => {
    expect(storedDefaults()).toBe(fixture.replace('"version": "0"', `"version": ${JSON.stringify(createDefaultConfig().version)}`))
  })
})
