// The start folder of a run on a drive that names folders by fid.
import type { FileBrowserService } from '../../contract'

/** A root that is not a "/" path is a folder id; "" and "0" are the drive's root. */
export async function resolveFidRoot(root: string, browser: Pick<FileBrowserService, 'getFolderFidByPath'>): Promise<string> {
  const value = String(root ?? '').trim()
  if (value === '' || value === '0' || value === '/') return '0'
  if (/^[0-9a-f]+$/.test(value) || !value.includes('/')) return value
  return browser.getFolderFidByPath(value)
}
