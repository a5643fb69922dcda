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

/** The longest name file systems take, in UTF-8 bytes (Windows counts 255 UTF-16 units, never fewer). */
export const MAX_NAME_BYTES = 255
// An extension longer than this is cut with the rest of the name.
const MAX_KEPT_EXTENSION_BYTES = 32

const utf8 = new TextEncoder()
const bytesOf = (text: string) => utf8.encode(text).length

/** `text` cut at a character boundary to at most `max` UTF-8 bytes. */
function cutToBytes(text: string, max: number): string {
  let kept = ''
  let used = 0
  for (const character of text) {
    used += bytesOf(character)
    if (used > max) break
    kept += character
  }
  return kept
}

/** A name within MAX_NAME_BYTES: the part before the extension is cut, the extension kept. */
function withinNameLimit(name: string): string {
  if (bytesOf(name) <= MAX_NAME_BYTES) return name
  const dot = name.lastIndexOf('.')
  const extension = dot > 0 && bytesOf(name.slice(dot)) <= MAX_KEPT_EXTENSION_BYTES ? name.slice(dot) : ''
  const stem = cutToBytes(name.slice(0, name.length - extension.length), MAX_NAME_BYTES - bytesOf(extension))
  return (extension ? stem + extension : stem.replace(TRAILING, '')) || '_'
}

/**
 * One path component from a drive-supplied name. Separators and control
 * characters become "_"; trailing dots and blanks are dropped; what is then
 * empty, "." or ".." becomes "_"; a reserved device name (also with an
 * extension, "con.txt") gets a leading "_"; a name longer than
 * MAX_NAME_BYTES is shortened, keeping its extension.
 */
export function safeLocalName(name: string): string {
  const safe = String(name).replace(CONTROL, '_').replace(SEPARATORS, '_').replace(TRAILING, '')
  if (safe === '' || safe === '.' || safe === '..') return '_'
  const stem = safe.split('.')[0].replace(/ +$/, '')
  return withinNameLimit(RESERVED.test(stem) ? `_${safe}` : safe)
}

/**
 * A drive-supplied relative file path ("a/b/name"): its folders as in
 * `safeRelativePath`, its last component (the file's name, whatever it is,
 * "." included) through `safeLocalName`.
 */
export function safeRelativeFilePath(path: string): string {
  const parts = String(path).split(SEPARATORS)
  const name = safeLocalName(parts.pop() ?? '')
  const folder = safeRelativePath(parts.join('/'))
  return folder ? `${folder}/${name}` : name
}

/**
 * `name` with `suffix` before its extension ("a.txt", " (2)" → "a (2).txt"),
 * within MAX_NAME_BYTES: the part before the extension is cut to make room;
 * with no room left for its first character, the extension is cut instead.
 */
export function withNameSuffix(name: string, suffix: string): string {
  const dot = name.lastIndexOf('.')
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  const first = [...stem][0] ?? ''
  const room = MAX_NAME_BYTES - bytesOf(suffix + extension)
  return room >= bytesOf(first)
    ? `${cutToBytes(stem, room)}${suffix}${extension}`
    : `${first}${suffix}${cutToBytes(extension, MAX_NAME_BYTES - bytesOf(first + suffix))}`.replace(TRAILING, '')
}

/**
 * The local paths of one download, kept apart: names a drive keeps distinct
 * can clean to the same text (".", ".." and "..." all become "_"), so a path
 * already handed out gets " (n)" before its extension. Letter case is
 * ignored, as Windows ignores it.
 */
export class DistinctLocalPaths {
  private readonly taken = new Set<string>()

  claim(path: string): string {
    let candidate = path
    const slash = path.lastIndexOf('/')
    const name = path.slice(slash + 1)
    for (let n = 1; this.taken.has(candidate.toLowerCase()); n++) {
      candidate = `${path.slice(0, slash + 1)}${withNameSuffix(name, ` (${n})`)}`
    }
    this.taken.add(candidate.toLowerCase())
    return candidate
  }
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
