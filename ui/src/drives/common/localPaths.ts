// Local paths built from names a drive supplies. Each component is made safe
// on its own (no separators, control characters, "." or "..", reserved
// device names, trailing dots or blanks that Windows drops), and the joined
// path is checked to stay inside the folder the user chose.

export const OUTSIDE_TARGET = '本地路径超出目标文件夹'

const CONTROL = /[\u0000-\u001f\u007f]/g
const SEPARATORS = /[/\\]/g
const TRAILING = /[. ]+$/
const RESERVED = /^(con|prn|aux|nul|conin\$|conout\$|com[0-9¹²³]|lpt[0-9¹²³])$/i
/** The characters that Windows refuses in a name besides the separators. */
const WINDOWS_FORBIDDEN = /[:"*?<>|]/g

/** `:"*?<>|` each replaced by "_". */
export function replaceForbiddenChars(name: string): string {
  return name.replace(WINDOWS_FORBIDDEN, '_')
}

/**
 * One path component from a drive-supplied name. Separators and control
 * characters become "_"; trailing dots and blanks are dropped; what is then
 * empty, "." or ".." becomes "_"; a reserved device name (also with an
 * extension, "con.txt") gets a leading "_".
 */
export function safeLocalName(name: string): string {
  const safe = String(name).replace(CONTROL, '_').replace(SEPARATORS, '_').replace(TRAILING, '')
  if (safe === '' || safe === '.' || safe === '..') return '_'
  const stem = safe.split('.')[0].replace(/ +$/, '')
  return RESERVED.test(stem) ? `_${safe}` : safe
}

/**
 * A drive-supplied relative folder path ("a/b", "\\a\\b\\") as safe
 * components joined by "/": empty and "." components are dropped, every
 * other one goes through `safeLocalName`. Empty for the top level.
 */
export function safeRelativePath(path: string): string {
  return String(path)
    .split(SEPARATORS)
    .filter((part) => part !== '' && part !== '.')
    .map(safeLocalName)
    .join('/')
}

// The components of a path as the file system resolves it, "." and ".."
// applied; a component of dots and blanks only (Windows drops trailing ones)
// counts as "..". Null when ".." climbs above the start.
function resolvedParts(path: string): string[] | null {
  const parts: string[] = []
  for (const part of path.split(SEPARATORS)) {
    if (part === '' || part === '.') continue
    if (part.replace(TRAILING, '') === '') {
      if (parts.length === 0) return null
      parts.pop()
      continue
    }
    parts.push(part)
  }
  return parts
}

/** Whether `path` lies strictly inside `folder` once "." and ".." are applied. */
export function isInside(folder: string, path: string): boolean {
  const base = resolvedParts(folder)
  const target = resolvedParts(path)
  if (!base || !target || target.length <= base.length) return false
  const absolute = (p: string) => /^[/\\]/.test(p)
  if (absolute(folder) !== absolute(path)) return false
  return base.every((part, index) => part === target[index])
}

/**
 * `folder` + "/" + each non-empty piece; fails with "本地路径超出目标文件夹:
 * <path>" when the result does not lie inside `folder`.
 */
export function joinInside(folder: string, ...pieces: string[]): string {
  const path = [folder, ...pieces.filter((piece) => piece !== '')].join('/')
  if (!isInside(folder, path)) throw new Error(`${OUTSIDE_TARGET}: ${path}`)
  return path
}
