// Which elements are text fields, and which keys are their editing shortcuts.

const TEXT_INPUT_TYPES = new Set(['text', 'password', 'email', 'url', 'search', 'tel', 'number'])
const EDITING_KEYS = new Set(['a', 'z', 'y', 'c', 'v', 'x'])

export function isTextField(target: EventTarget | null | undefined): target is HTMLElement {
  if (!target || typeof (target as Element).tagName !== 'string') return false
  const element = target as HTMLElement
  const tag = element.tagName.toLowerCase()
  if (tag === 'textarea') return true
  if (tag === 'input') return TEXT_INPUT_TYPES.has(((element as HTMLInputElement).type || 'text').toLowerCase())
  return element.contentEditable === 'true'
}

export function isMacPlatform(nav: Pick<Navigator, 'userAgent' | 'platform'> | undefined = globalThis.navigator): boolean {
  if (!nav) return false
  return /mac/i.test(nav.userAgent ?? '') || /mac/i.test(nav.platform ?? '')
}

type Keys = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>

/** Select all, undo, redo, copy, paste or cut with the primary modifier alone. */
export function isEditingShortcut(event: Keys, mac: boolean = isMacPlatform()): boolean {
  if (typeof event.key !== 'string' || !EDITING_KEYS.has(event.key.toLowerCase())) return false
  const primary = mac ? event.metaKey : event.ctrlKey
  const other = mac ? event.ctrlKey : event.metaKey
  return primary && !other && !event.altKey
}
