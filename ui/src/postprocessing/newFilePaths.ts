// Where a new entry lies, against the base path it was saved under.
import { joinDrivePath, normaliseDrivePath } from './runWithStats'
import { newFileName, type NewFileEntry } from '../drives/postProcessing'

/** Whether `path` lies inside `base`: below "/" (not "/" itself), the base itself, or below it. */
export function isInsideBase(path: string, base: string): boolean {
  const root = normaliseDrivePath(base)
  const target = normaliseDrivePath(path)
  if (root === '/') return target !== '/'
  return target === root || target.startsWith(`${root}/`)
}

/** `fullPath`; else an absolute `path`; else "<base>/<path or name>". */
export function newFileFullPath(entry: NewFileEntry, base: string): string {
  if (typeof entry.fullPath === 'string' && entry.fullPath !== '') return entry.fullPath
  const path = typeof entry.path === 'string' ? entry.path : ''
  if (path.startsWith('/')) return path
  return joinDrivePath(base, path || newFileName(entry))
}

/**
 * The full path of an entry once renamed: its own full path with the last
 * segment replaced when that segment is the old name, else "<base>/<path or
 * name>" with the old name replaced by the new one.
 */
export function renamedFullPath(entry: NewFileEntry, base: string, oldName: string, newName: string): string {
  const own = newFileFullPath(entry, base)
  if (own.endsWith(`/${oldName}`)) return `${own.slice(0, own.length - oldName.length)}${newName}`
  const path = typeof entry.path === 'string' && entry.path !== '' ? entry.path : oldName
  return joinDrivePath(base, path.replace(oldName, newName))
}

/**
 * The folders to post-process after a workflow: for each successful task,
 * the last segment of its `newName` joined to the base, when it differs
 * from the base; duplicates once.
 */
export function extractActualPathsFromTasks(tasks: readonly Record<string, unknown>[], basePath: string): string[] {
  const base = normaliseDrivePath(basePath)
  const paths: string[] = []
  for (const task of tasks) {
    if (task?.status !== 'success' || typeof task.newName !== 'string') continue
    const last = task.newName.split('/').filter((part) => part !== '').pop()
    if (!last) continue
    if (last === basePath) continue
    const path = joinDrivePath(base, last)
    if (path !== base && !paths.includes(path)) paths.push(path)
  }
  return paths
}
