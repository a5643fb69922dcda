// What the cross-drive adapters share: the stop and empty-source texts and
// relative-path helpers.
export { STOPPED } from '../crossDiskPlan'
import { STOPPED } from '../crossDiskPlan'

export const EMPTY_SOURCE = '文件夹为空，未枚举到任何文件'

export function throwIfStopped(signal?: AbortSignal | null): void {
  if (signal?.aborted) throw new Error(STOPPED)
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const message = (error as { message?: unknown } | null)?.message
  return typeof message === 'string' ? message : String(error)
}

/** The last "/"-separated segment, "" when none. */
export function baseNameOf(path: string): string {
  return path.split('/').filter((part) => part !== '').pop() ?? ''
}

/** The folder part of a relative path: "a/b/c.txt" → "a/b"; "c.txt" → "". */
export function folderOfRelPath(relPath: string): string {
  const parts = relPath.split('/').filter((part) => part !== '')
  return parts.slice(0, -1).join('/')
}
