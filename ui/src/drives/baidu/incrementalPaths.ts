// Paths in a Baidu share and on the drive, as the incremental sync places saved files.

export interface ShareCandidate {
  fs_id: string
  server_filename: string
  path: string
  isdir: '1' | '0'
  size: string
  parent_fsid: string
  already_transfer: false
  server_ctime: string
  server_mtime: string
  category: string
  md5: string
}

export function normaliseSharePath(path: string | undefined): string {
  const text = (path ?? '').trim()
  if (!text || text === '/') return ''
  return `/${text.replace(/^\/+/, '').replace(/\/+$/, '')}`
}

export function joinPath(a: string, b: string): string {
  const left = a.replace(/\/+$/, '')
  const right = b.replace(/^\/+/, '')
  return right ? `${left}/${right}` : a
}

export function getRelativePath(path: string, prefix: string): string {
  let rest = path
  if (prefix) {
    if (path === prefix) return ''
    if (path.startsWith(`${prefix}/`)) rest = path.slice(prefix.length)
  }
  return rest.replace(/^\//, '')
}

export function getParentPath(path: string): string | null {
  const at = path.lastIndexOf('/')
  return at <= 0 ? null : path.slice(0, at)
}

function collapseToShareRoot(path: string): string {
  const parts = path.split('/').filter(Boolean)
  if (parts.length === 0) return ''
  return /^\d+$/.test(parts[0]) && parts.length > 1 ? `/${parts[0]}/${parts[1]}` : `/${parts[0]}`
}

function commonPrefix(values: string[]): string {
  let prefix = values[0] ?? ''
  for (const value of values.slice(1)) while (!value.startsWith(prefix)) prefix = prefix.slice(0, -1)
  return prefix
}

export function deriveShareRootAbs(paths: string[], shareName: string): string | null {
  const absolute = paths.filter((path) => path.startsWith('/'))
  if (absolute.length === 0) return null
  if (shareName) {
    const cut = absolute.map((path) => {
      const parts = path.split('/')
      const at = parts.indexOf(shareName, 1)
      return at > 0 ? parts.slice(0, at + 1).join('/') : null
    })
    if (cut.every((value) => value !== null)) {
      const prefix = commonPrefix(cut as string[])
      if (prefix && prefix !== '/') return prefix
    }
  }
  if (absolute.length === 1) return collapseToShareRoot(absolute[0])
  const prefix = commonPrefix(absolute).replace(/\/+$/, '')
  return prefix && prefix !== '/' ? collapseToShareRoot(prefix) : null
}

export function resolveEffectiveSourcePrefix(prefix: string, pending: ShareCandidate[]): string {
  const covers = (candidate: string) => pending.some((entry) => entry.path === candidate || entry.path.startsWith(`${candidate}/`))
  if (covers(prefix)) return prefix
  const parts = prefix.split('/').filter(Boolean)
  for (let drop = 1; drop < parts.length; drop++) {
    const shorter = `/${parts.slice(drop).join('/')}`
    const found = pending.find((entry) => entry.path.endsWith(shorter) || entry.path.includes(`${shorter}/`))
    if (found) {
      const at = found.path.indexOf(shorter)
      return found.path.slice(0, at) + shorter
    }
  }
  return prefix
}

/** The share's name from the first listed path: its first segment that is not a number. */
export function inferShareName(pending: ShareCandidate[]): string {
  const first = pending[0]?.path.split('/').filter(Boolean) ?? []
  return first.find((segment) => !/^\d+$/.test(segment)) ?? ''
}
