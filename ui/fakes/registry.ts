// The fakes `node fakes/serve-main.mjs NAME` serves, one row a fake. A fake
// brings its row in its own serve.ts:
//   export const served: ServedFakeRow = { start: () => [serveFakeBaidu()] }
//   declare module '../registry' { interface ServedFakeNames { baidu: true } }
// named by its folder; the serve entry finds every such file. The names'
// type is the union the rows declare.

/** What one started drive (or site) tells its caller. */
export interface ServedFakeEntry {
  /** Endpoint roles → base addresses, for an endpoints file or `overrideEndpoints`. */
  roles: Record<string, string>
  /** Services at an address the user names (a publishing site), which no endpoint role names. */
  sites?: Record<string, string>
  stop(): Promise<void>
}

export interface ServedFakeRow {
  /** Starts every drive or site the fake serves. */
  start(): Promise<ServedFakeEntry>[]
}

/** Filled by each fake's serve.ts, one member a row. */
export interface ServedFakeNames {}

export type ServedFakeName = keyof ServedFakeNames & string

// Eager: the serve entry's module runner closes once it has loaded this file.
const rows = import.meta.glob<ServedFakeRow>('./*/serve.ts', { eager: true, import: 'served' })
const rowPath = (name: string) => `./${name}/serve.ts`

/** The name of every row: the folder of its serve.ts. */
export const SERVED_FAKE_NAMES: readonly string[] = Object.keys(rows)
  .map((path) => path.split('/')[1])
  .sort()

/** The row of the fake `name`; undefined for none. */
export function servedFake(name: string): ServedFakeRow | undefined {
  return Object.hasOwn(rows, rowPath(name)) ? rows[rowPath(name)] : undefined
}
