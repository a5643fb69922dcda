// Copying a text: the shell's clipboard first, then the web view's, a hidden
// selected text field when both fail.
import { writeText } from '../../bridge/clipboard'

function copyBySelection(text: string): boolean {
  if (typeof document === 'undefined') return false
  const field = document.createElement('textarea')
  field.value = text
  field.setAttribute('readonly', '')
  field.style.position = 'fixed'
  field.style.opacity = '0'
  field.style.left = '-9999px'
  document.body.appendChild(field)
  try {
    field.select()
    return typeof document.execCommand === 'function' && document.execCommand('copy')
  } catch {
    return false
  } finally {
    field.remove()
  }
}

/** True when the text reached the clipboard one way or the other. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await writeText(text)
    return true
  } catch {
    try {
      if (typeof navigator !== 'undefined' && navigator.clipboard) {
        await navigator.clipboard.writeText(text)
        return true
      }
    } catch {
      // The selection below is the last way.
    }
    return copyBySelection(text)
  }
}
