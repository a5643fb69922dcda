// Text fields keep their editing shortcuts and stay selectable, whatever
// the pages' own key handling does.
import type { Directive } from 'vue'
import { isEditingShortcut, isMacPlatform, isTextField } from './textFields'

/** Delay before the fields already in the document are treated. */
export const INITIAL_SWEEP_MS = 100

function allowSelection(field: HTMLElement): void {
  field.style.userSelect = 'text'
  field.style.setProperty('-webkit-user-select', 'text')
  field.style.pointerEvents = 'auto'
  if (!field.hasAttribute('tabindex')) field.setAttribute('tabindex', '0')
}

function selectWhole(field: HTMLElement): void {
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    field.select()
    return
  }
  const selection = field.ownerDocument.getSelection()
  if (!selection) return
  const range = field.ownerDocument.createRange()
  range.selectNodeContents(field)
  selection.removeAllRanges()
  selection.addRange(range)
}

function selectAllLater(field: HTMLElement, onlyIfActive: boolean): void {
  setTimeout(() => {
    if (!onlyIfActive || field.ownerDocument.activeElement === field) selectWhole(field)
  }, 0)
}

/** The `input-shortcuts` directive: marks a text field as treated. */
export const inputShortcutsDirective: Directive<HTMLElement> = {
  mounted: markField,
  updated: markField,
}

function markField(element: HTMLElement): void {
  if (!isTextField(element)) return
  allowSelection(element)
  element.dataset.inputShortcutsFixed = 'true'
}

/**
 * Installs the page-wide handling once; returns what removes it again.
 * `mac` decides which modifier is the primary one.
 */
export function installInputShortcuts(doc: Document = document, mac: boolean = isMacPlatform()): () => void {
  const treated = new WeakSet<HTMLElement>()

  const fieldKeydown = (event: KeyboardEvent) => {
    if (!isEditingShortcut(event, mac)) return
    const field = event.currentTarget as HTMLElement
    console.log('[InputShortcutsFix] 输入框快捷键:', event.key, event.ctrlKey, field.className || field.tagName)
    event.stopPropagation()
    if (event.key.toLowerCase() === 'a') selectAllLater(field, false)
  }

  const treat = (field: HTMLElement) => {
    allowSelection(field)
    if (treated.has(field)) return
    treated.add(field)
    field.addEventListener('keydown', fieldKeydown, true)
  }

  const treatWithin = (root: Element) => {
    if (isTextField(root)) treat(root)
    root.querySelectorAll<HTMLElement>('input, textarea, [contenteditable]').forEach((element) => {
      if (isTextField(element)) treat(element)
    })
  }

  const documentKeydown = (event: KeyboardEvent) => {
    const target = event.target
    if (!isTextField(target) || !isEditingShortcut(event, mac)) return
    console.log('[InputShortcutsFix] 处理快捷键:', event.key, event.ctrlKey, target.tagName, target.className)
    event.stopPropagation()
    if (doc.activeElement !== target) target.focus()
    if (event.key.toLowerCase() === 'a') selectAllLater(target, true)
  }
  doc.addEventListener('keydown', documentKeydown, true)

  const sweep = setTimeout(() => {
    if (doc.body) treatWithin(doc.body)
  }, INITIAL_SWEEP_MS)

  let observer: MutationObserver | null = null
  if (typeof MutationObserver === 'function' && doc.body) {
    observer = new MutationObserver((records) => {
      for (const record of records) {
        record.addedNodes.forEach((node) => {
          if (node.nodeType === 1) treatWithin(node as Element)
        })
      }
    })
    observer.observe(doc.body, { childList: true, subtree: true })
  }

  return () => {
    clearTimeout(sweep)
    observer?.disconnect()
    doc.removeEventListener('keydown', documentKeydown, true)
  }
}
