// The secrets of the document: one snapshot (`data`: account slots, older
// credentials, AI service keys, the WordPress password) that reaches the
// file only sealed, as `sensitiveDataEnc`. A sealed section that cannot be
// opened is carried along unchanged until it opens again or is discarded.
import { toRaw } from 'vue'
import { holdsSecrets, mergeRecovered, type SensitiveData } from './accountSlots'
import type { JsonObject } from './defaults'
import { aiMaterialOf, wordpressOf } from './featureSettings'
import { seal, unseal } from './files'
import { deepCopy, isPlainObject } from './merge'
import { messageOf } from '../bridge/errors'

/** Where sealed sections that could not be opened wait beside a new one. */
export const HELD_SEALED_KEY = 'sensitiveDataEncHeld'

/** Whether a loaded file holds secrets in the clear. */
export function hasPlainSecrets(loaded: JsonObject): boolean {
  if (isPlainObject(loaded.sensitiveData) && Object.keys(loaded.sensitiveData).length > 0) return true
  const material = isPlainObject(loaded.featureSettings) ? loaded.featureSettings.aiMaterial : undefined
  if (!isPlainObject(material)) return false
  if (isPlainObject(material.apiKeys) && Object.keys(material.apiKeys).length > 0) return true
  const wp = material.wordpressConfig
  return isPlainObject(wp) && typeof wp.appPassword === 'string' && wp.appPassword !== ''
}

/** A copy of the document without any secret: no snapshot, no sealed section, empty keys and password. */
export function withoutSecrets(doc: JsonObject): JsonObject {
  const copy = deepCopy(toRaw(doc))
  delete copy.sensitiveData
  delete copy.sensitiveDataEnc
  delete copy[HELD_SEALED_KEY]
  const material = aiMaterialOf(copy)
  material.apiKeys = {}
  wordpressOf(material).appPassword = ''
  return copy
}

/** The plain keys and password a document brings in its settings. */
export function plainSecretsOf(doc: JsonObject): { keys: Record<string, unknown>; password: string } {
  const material = isPlainObject(doc.featureSettings) ? doc.featureSettings.aiMaterial : undefined
  const keys = isPlainObject(material) && isPlainObject(material.apiKeys) ? material.apiKeys : {}
  const wp = isPlainObject(material) ? material.wordpressConfig : undefined
  const password = isPlainObject(wp) && typeof wp.appPassword === 'string' ? wp.appPassword : ''
  return { keys, password }
}

async function open(sealed: string): Promise<SensitiveData> {
  const value: unknown = JSON.parse(await unseal(sealed))
  if (!isPlainObject(value)) throw new Error('敏感数据格式无效')
  return value as SensitiveData
}

export class SealedSecrets {
  data: SensitiveData = {}
  /** Sealed sections that could not be opened, oldest first. */
  private held: string[] = []

  /**
   * Takes the secrets of a loaded document over, removing the sealed forms
   * from it. With `keepWhenAbsent`, a document that carries no secrets (or
   * none that open) keeps the current ones.
   */
  async adopt(doc: JsonObject, keepWhenAbsent: boolean): Promise<void> {
    const enc = doc.sensitiveDataEnc
    const held = doc[HELD_SEALED_KEY]
    delete doc.sensitiveDataEnc
    delete doc[HELD_SEALED_KEY]
    const carriesSecrets = (typeof enc === 'string' && enc !== '') || isPlainObject(doc.sensitiveData)

    const stillHeld: string[] = []
    let data: SensitiveData | null = null
    if (typeof enc === 'string' && enc !== '') {
      try {
        data = await open(enc)
      } catch (error) {
        console.warn('[ConfigService] DPAPI 解密失败，敏感数据按空处理（可能需要重新登录）:', messageOf(error) || error)
        stillHeld.push(enc)
      }
    } else if (isPlainObject(doc.sensitiveData)) {
      data = deepCopy(doc.sensitiveData) as SensitiveData
    }
    for (const blob of Array.isArray(held) ? held : []) {
      if (typeof blob !== 'string' || blob === '') continue
      try {
        data = mergeRecovered(data ?? {}, await open(blob))
        console.log('[ConfigService] 先前无法解密的敏感数据已恢复')
      } catch {
        stillHeld.unshift(blob)
      }
    }

    if (keepWhenAbsent && (!carriesSecrets || data === null)) {
      data = deepCopy(this.data)
      stillHeld.unshift(...this.held)
    }
    this.held = stillHeld
    delete doc.sensitiveData
    this.data = data ?? {}

    // Keys and the password: the sealed values win; plain ones move in.
    const material = aiMaterialOf(doc)
    if (isPlainObject(this.data.aiApiKeys)) {
      material.apiKeys = deepCopy(this.data.aiApiKeys)
    } else if (isPlainObject(material.apiKeys) && Object.keys(material.apiKeys).length > 0) {
      this.data.aiApiKeys = deepCopy(material.apiKeys) as Record<string, string>
    }
    const wp = wordpressOf(material)
    if (typeof this.data.wordpressAppPassword === 'string') {
      wp.appPassword = this.data.wordpressAppPassword
    } else if (typeof wp.appPassword === 'string' && wp.appPassword !== '') {
      this.data.wordpressAppPassword = wp.appPassword
    }
    if (Object.keys(this.data).length > 0) doc.sensitiveData = deepCopy(this.data) as JsonObject
  }

  /** Lays plain keys and a password over the snapshot's (an import brings them so). */
  takePlain({ keys, password }: { keys: Record<string, unknown>; password: string }): void {
    const merged = { ...(this.data.aiApiKeys ?? {}) }
    for (const [model, key] of Object.entries(keys)) if (typeof key === 'string' && key) merged[model] = key
    this.data.aiApiKeys = merged
    if (password) this.data.wordpressAppPassword = password
  }

  /** Copies the keys and the password the pages edit in the document into the snapshot. */
  capture(doc: JsonObject): void {
    const material = aiMaterialOf(doc)
    this.data.aiApiKeys = deepCopy(isPlainObject(material.apiKeys) ? (material.apiKeys as Record<string, string>) : {})
    const password = wordpressOf(material).appPassword
    this.data.wordpressAppPassword = typeof password === 'string' ? password : ''
  }

  /** Puts the sealed keys and password back where the pages read them. */
  show(doc: JsonObject): void {
    const material = aiMaterialOf(doc)
    material.apiKeys = deepCopy(this.data.aiApiKeys ?? {})
    wordpressOf(material).appPassword = this.data.wordpressAppPassword ?? ''
  }

  /** Makes the document's `sensitiveData` mirror the snapshot; true when it had to change. */
  mirrorInto(doc: JsonObject): boolean {
    const text = JSON.stringify(this.data)
    if (JSON.stringify(doc.sensitiveData ?? {}) === text) return false
    if (Object.keys(this.data).length === 0) delete doc.sensitiveData
    else doc.sensitiveData = JSON.parse(text) as JsonObject
    return true
  }

  /** Shallow merge of a copy of `data` into the snapshot. */
  merge(data: SensitiveData): void {
    Object.assign(this.data, deepCopy(data))
  }

  /** The document as written: no secret in the clear, the snapshot sealed. */
  async persistedForm(doc: JsonObject): Promise<JsonObject> {
    const persisted = withoutSecrets(doc)
    const held = [...this.held]
    if (held.length > 0 && !holdsSecrets(this.data)) {
      // Nothing new to seal: the unopened section stays exactly as it was.
      persisted.sensitiveDataEnc = held.shift()!
    } else if (Object.keys(this.data).length > 0) {
      try {
        persisted.sensitiveDataEnc = await seal(JSON.stringify(this.data))
      } catch (error) {
        console.error('[ConfigService] DPAPI 加密失败', messageOf(error) || error)
        throw error
      }
    }
    if (held.length > 0) persisted[HELD_SEALED_KEY] = held
    return persisted
  }

  hasUnopened(): boolean {
    return this.held.length > 0
  }

  discardUnopened(): void {
    this.held = []
  }
}
