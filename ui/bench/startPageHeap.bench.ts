// What the start page holds at idle, in Chromium over the real core: the
// page opened on a fresh application folder, left alone for
// LUMDRA_BENCH_IDLE_MS (default 10 s), then one heap snapshot. Prints the JS
// heap, the nodes in the document and the largest holders by self size
// (constructor or kind, with counts), the way a snapshot's summary view groups
// them. A benchmark run by scripts/bench ui, not a test.
import { test } from 'vitest'
import { launchBrowser, pageUrl, startHost } from '../e2e/harness'

const IDLE_MS = Number(process.env.LUMDRA_BENCH_IDLE_MS ?? 10_000)
const TOP = 25

interface Snapshot {
  snapshot: { meta: { node_fields: string[]; node_types: (string | string[])[] } }
  nodes: number[]
  strings: string[]
}

/** Self size per constructor (objects) or kind (everything else). */
function summarise(snapshot: Snapshot): { total: number; groups: { name: string; size: number; count: number }[] } {
  const fields = snapshot.snapshot.meta.node_fields
  const types = snapshot.snapshot.meta.node_types[0] as string[]
  const width = fields.length
  const [typeAt, nameAt, sizeAt] = ['type', 'name', 'self_size'].map((field) => fields.indexOf(field))
  const groups = new Map<string, { size: number; count: number }>()
  let total = 0
  for (let i = 0; i < snapshot.nodes.length; i += width) {
    const type = types[snapshot.nodes[i + typeAt]]
    const size = snapshot.nodes[i + sizeAt]
    total += size
    const name = type === 'object' || type === 'native' ? snapshot.strings[snapshot.nodes[i + nameAt]] : `(${type})`
    const group = groups.get(name) ?? { size: 0, count: 0 }
    group.size += size
    group.count += 1
    groups.set(name, group)
  }
  const sorted = [...groups.entries()].map(([name, g]) => ({ name, ...g })).sort((a, b) => b.size - a.size)
  return { total, groups: sorted }
}

test('start page at idle', async () => {
  const host = await startHost()
  const browser = await launchBrowser()
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 768 } })
    await page.goto(pageUrl(host))
    await page.waitForLoadState('networkidle')
    await page.waitForTimeout(IDLE_MS)
    const figures = await page.evaluate(() => ({
      nodes: document.getElementsByTagName('*').length,
      heap: (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0,
      scripts: performance.getEntriesByType('resource').filter((entry) => entry.name.endsWith('.js')).length,
    }))
    const cdp = await page.context().newCDPSession(page)
    const chunks: string[] = []
    cdp.on('HeapProfiler.addHeapSnapshotChunk', (event: { chunk: string }) => chunks.push(event.chunk))
    await cdp.send('HeapProfiler.enable')
    await cdp.send('HeapProfiler.collectGarbage')
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false })
    const { total, groups } = summarise(JSON.parse(chunks.join('')) as Snapshot)
    const mib = (bytes: number) => (bytes / 1048576).toFixed(2)
    console.log(
      `after ${IDLE_MS / 1000} s: JS heap ${mib(figures.heap)} MiB, snapshot ${mib(total)} MiB, ` +
        `${figures.nodes} elements, ${figures.scripts} scripts loaded`,
    )
    for (const group of groups.slice(0, TOP)) console.log(`  ${mib(group.size).padStart(7)} MiB  ${String(group.count).padStart(7)}  ${group.name}`)
  } finally {
    await browser.close()
    await host.stop()
  }
}, 300_000)
