// The shell's native confirmation box, read as a plain yes or no. Pages ask
// through the confirmation service (config/confirmService), which uses this
// box only before its dialog is mounted. The page's window.confirm() answers
// with a promise here, so a caller that forgot to await it would always read
// "yes"; this helper cannot be misread that way.
import { confirm, type ConfirmOptions } from './dialog'

export type { ConfirmOptions }

/** True only when the user said yes; false on no and on any failure. */
export async function confirmAction(message: string, options?: ConfirmOptions): Promise<boolean> {
  try {
    return (await confirm(message, options)) === true
  } catch (error) {
    console.warn('[confirm] confirmation failed:', error)
    return false
  }
}
