// Copying a text: the clipboard first, a hidden selected text field when that fails.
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
    return copyBySelection(text)
  }
}
