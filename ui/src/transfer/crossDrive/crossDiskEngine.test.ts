import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CrossDiskEngine } from './crossDiskEngine'
import { DiskBudget, SAFETY_BUFFER, formatSize, partitionFiles, workingFolderKey } from './crossDiskPlan'
import type { FolderStats, MigrationItem, RowPatch, RunContext } from './crossDiskTypes'
import { FakeSource, MemoryDisk, sourceFiles } from './testing/fakeCrossDisk'

const MB = 1024 * 1024
const GB = 1024 * MB

interface Recorder extends RunContext {
  rows: Map<string, RowPatch>
  logs: { text: string; level: string }[]
  texts(): string[]
}

function recorder(signal?: AbortSignal): Recorder {
  const rows = new Map<string, RowPatch>()
  const logs: { text: string; level: string }[] = []
  return {
    rows,
    logs,
    texts: () => logs.map((line) => line.text),
    updateTask: (id, patch) => rows.set(id, { ...rows.get(id), ...patch }),
    addLog: (text, level = 'info') => void logs.push({ text, level }),
    signal,
    checkPause: async () => {},
  }
}

const item = (id: string, targetFolder: string, extra: Partial<MigrationItem> = {}): MigrationItem => ({
  id,
  sourceDisk: 'quark',
  sourceFolder: '/Show',
  targetDisk: 'baidu',
  targetFolder,
  ...extra,
})

function setUp(files = sourceFiles('Show/a.txt:10', 'Show/s1/b.txt:20'), stats: FolderStats | null = { totalSize: 30, fileCount: 2 }) {
  const disk = new MemoryDisk()
  const source = new FakeSource(disk, files, { stats })
  const engine = new CrossDiskEngine({ adapterFor: () => source, disk, now: () => 1700000000000 })
  return { disk, source, engine }
}

/** Uploads to the sessions of these target folders fail when the rule says so. */
function failUploads(source: FakeSource, rules: Record<string, (relPath: string, attempt: number) => boolean>): void {
  const open = source.createUploadSession.bind(source)
  source.createUploadSession = async (folder, title) => {
    const session = await open(folder, title)
    if (rules[folder]) source.session(folder).failWhen = rules[folder]
    return session
  }
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('formatSize and the working-folder key', () => {
  it.each([
    [0, '-'],
    [undefined, '-'],
    [512, '512.00 B'],
    [1572864, '1.50 MB'],
    [5 * 1024 ** 5, '5120.00 TB'],
  ])('formatSize(%s) is %s', (bytes, text) => {
    expect(formatSize(bytes as number)).toBe(text)
  })

  it('keeps letters, digits, "_" and "-", cuts at 60 and falls back to t<ms>', () => {
    expect(workingFolderKey('/电影/a-b_c.1')).toBe('____a-b_c_1')
    expect(workingFolderKey('x'.repeat(80))).toHaveLength(60)
    expect(workingFolderKey('', 42)).toBe('t42')
  })
})

describe('partition labels', () => {
  it.each([
    {
      name: 'everything fits: one whole unit for the top level',
      files: sourceFiles('T/a:5', 'T/b/c:5'),
      bound: 100,
      units: [['(根)', true, 2]],
    },
    {
      name: 'sub-folders first, then the top files in chunks',
      files: sourceFiles('T/x:40', 'T/y:40', 'T/z:40', 'T/a/1:30', 'T/a/2:30', 'T/b/c/3:10'),
      bound: 70,
      units: [
        ['/a', true, 2],
        ['/b', true, 1],
        ['(根)·块1', false, 1],
        ['(根)·块2', false, 1],
        ['(根)·块3', false, 1],
      ],
    },
    {
      name: 'a folder too big for the bound is split below, its own files chunked by its path',
      files: sourceFiles('T/a/1:60', 'T/a/2:60', 'T/a/d/3:10'),
      bound: 100,
      units: [
        ['/a/d', true, 1],
        ['/a·块1', false, 1],
        ['/a·块2', false, 1],
      ],
    },
    {
      name: 'files larger than the bound each become a chunk of their own',
      files: sourceFiles('T/big:500', 'T/s:1', 'T/t:1'),
      bound: 100,
      units: [
        ['(根)·块1', false, 1],
        ['(根)·块2', false, 2],
      ],
    },
  ])('$name', ({ files, bound, units }) => {
    expect(partitionFiles(files, bound).map((unit) => [unit.label, unit.batch, unit.files.length])).toEqual(units)
  })
})

describe('the disk budget', () => {
  it('grants while the total fits, waits for a release, and refuses what can never fit', async () => {
    const free = 600 * MB
    const budget = new DiskBudget(async () => free)
    await budget.reserve(60 * MB)
    let second = false
    const waiting = budget.reserve(40 * MB).then(() => (second = true))
    await new Promise((done) => setTimeout(done, 0))
    expect(second).toBe(false)
    budget.release(60 * MB)
    await waiting
    expect(budget.reservedBytes).toBe(40 * MB)

    budget.release(40 * MB)
    await expect(budget.reserve(free - SAFETY_BUFFER + 1)).rejects.toThrow(/磁盘空间不足：可用 600\.00 MB，本组需 88\.00 MB/)
  })

  it('a waiter that can no longer hope is refused once the others release', async () => {
    const budget = new DiskBudget(async () => SAFETY_BUFFER + 100)
    await budget.reserve(60)
    const doomed = budget.reserve(200)
    budget.release(60)
    await expect(doomed).rejects.toThrow('磁盘空间不足')
  })

  it('a stop ends a waiting reservation with "任务已停止"', async () => {
    const controller = new AbortController()
    const budget = new DiskBudget(async () => SAFETY_BUFFER + 100, controller.signal)
    await budget.reserve(80)
    const waiting = budget.reserve(80)
    controller.abort()
    await expect(waiting).rejects.toThrow('任务已停止')
  })
})

describe('mode choice', () => {
  it.each([
    { name: 'fits with the buffer → batch', stats: { totalSize: 30, fileCount: 2 }, capacity: GB, mode: 'batch', line: '采用批量模式' },
    { name: 'too large → subfolder', stats: { totalSize: GB, fileCount: 2 }, capacity: GB + 100, mode: 'subfolder', line: '按子文件夹分组处理' },
    { name: 'no statistics → serial after a full walk', stats: null, capacity: GB, mode: 'serial', line: '开始枚举源文件夹：/Show' },
    { name: 'free space unknown → streaming serial', stats: { totalSize: 30, fileCount: 2 }, capacity: null, mode: 'serial', line: '流式串行模式（边枚举边处理）' },
    { name: 'size 0 with files → streaming serial', stats: { totalSize: 0, fileCount: 2 }, capacity: GB, mode: 'serial', line: '流式串行模式（边枚举边处理）' },
  ])('$name', async ({ stats, capacity, mode, line }) => {
    const { disk, source, engine } = setUp(undefined, stats)
    disk.capacity = capacity
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/dst')], context)

    expect(context.texts()).toContain(`[runDiskMigration] 决策处理模式: ${mode}`)
    expect(context.texts().some((text) => text.includes(line))).toBe(true)
    expect(source.session('/dst').delivered.map((d) => d.relPath)).toEqual(['Show/a.txt', 'Show/s1/b.txt'])
    expect(totals).toEqual({ success: 2, failed: 0 })
    expect(context.rows.get('r1')?.status).toBe('success')
  })

  it('a single file shows no counter in its download line', async () => {
    const { engine } = setUp(sourceFiles('Show/only.mkv:10'), { totalSize: 10, fileCount: 1 })
    const statuses: string[] = []
    const context = recorder()
    const update = context.updateTask
    context.updateTask = (id, patch) => {
      if (patch.subStatus) statuses.push(patch.subStatus)
      update(id, patch)
    }
    await engine.runDiskMigration([item('r1', '/')], context)
    expect(statuses).toContain('下载中 ：Show/only.mkv')
  })
})

describe('working folder', () => {
  it('works in a fresh sub-folder of the chosen folder and removes only it; the user’s own file survives', async () => {
    const { disk, source, engine } = setUp(sourceFiles('Show/a.txt:10', 'Show/b.txt:20'))
    await disk.makeDir('/home/u/Downloads')
    disk.writeFile('/home/u/Downloads/a.txt', 'mine', 4)
    source.afterDownload = () => {
      expect(disk.files.get('/home/u/Downloads/a.txt')).toBe('mine')
    }

    await engine.runDiskMigration([item('r1', '/dst', { downloadDir: '/home/u/Downloads' })], recorder())

    expect(disk.files.get('/home/u/Downloads/a.txt')).toBe('mine')
    expect(disk.dirs.has('/home/u/Downloads')).toBe(true)
    expect(disk.removed.every((path) => path.startsWith('/home/u/Downloads/_Show_1700000000000'))).toBe(true)
    expect(disk.removed).toContain('/home/u/Downloads/_Show_1700000000000')
    expect([...disk.dirs].filter((dir) => dir.startsWith('/home/u/Downloads/'))).toEqual([])
    expect(source.session('/dst').delivered.map((d) => d.content)).toEqual(['id:Show/a.txt', 'id:Show/b.txt'])
  })

  it('takes a new name when the fresh folder’s name is already there, and uses the cache folder without a choice', async () => {
    const { disk, engine } = setUp()
    await disk.makeDir('/d/_Show_1700000000000')
    disk.writeFile('/d/_Show_1700000000000/keep.bin', 'old', 3)
    const context = recorder()

    await engine.runDiskMigration([item('r1', '/dst', { downloadDir: '/d/' })], context)
    await engine.runDiskMigration([item('r2', '/dst')], recorder())

    expect(context.texts()).toContain('下载目录：/d/_Show_1700000000000_2')
    expect(disk.files.get('/d/_Show_1700000000000/keep.bin')).toBe('old')
    expect(disk.removed).toContain('/cache/lumdra-cross-convert/_Show_1700000000000')
  })

  it('a working folder an interrupted run left is removed when the next run opens its own', async () => {
    const disk = new MemoryDisk()
    const source = new FakeSource(disk, sourceFiles('Show/a.txt:10'), { stats: { totalSize: 10, fileCount: 1 } })
    let noted: string[] = []
    const folderNotes = { read: () => [...noted], write: (paths: readonly string[]) => void (noted = [...paths]) }
    const engineAt = (now: number) => new CrossDiskEngine({ adapterFor: () => source, disk, now: () => now, folderNotes })
    await disk.makeDir('/dl')
    // The first run ends before its clean-up (a reload): its folder stays, noted.
    const remove = disk.remove.bind(disk)
    disk.remove = async () => {
      throw new Error('the page went away')
    }
    await engineAt(1700000000000).runDiskMigration([item('r1', '/dst', { downloadDir: '/dl' })], recorder())
    expect([...disk.dirs].filter((dir) => dir.startsWith('/dl/'))).toContain('/dl/_Show_1700000000000')
    expect(noted).toEqual(['/dl/_Show_1700000000000'])

    disk.remove = remove
    await engineAt(1700000005000).runDiskMigration([item('r2', '/dst', { downloadDir: '/dl' })], recorder())
    expect([...disk.dirs].filter((dir) => dir.startsWith('/dl/'))).toEqual([])
    expect(disk.filesBelow('/dl')).toEqual([])
    expect(noted).toEqual([])
  })

  it('files with one name in different folders keep their own local copies in batch mode', async () => {
    const { source, engine } = setUp(sourceFiles('Show/s1/cover.jpg:10', 'Show/s2/cover.jpg:10'), { totalSize: 20, fileCount: 2 })
    await engine.runDiskMigration([item('r1', '/dst')], recorder())
    expect(source.session('/dst').delivered.map((d) => d.content)).toEqual(['id:Show/s1/cover.jpg', 'id:Show/s2/cover.jpg'])
  })
})

describe('groups, counts and rows', () => {
  it('two items with one source share one walk and one download of each file', async () => {
    const { source, engine } = setUp()
    const totals = await engine.runDiskMigration([item('r1', '/q'), item('r2', '/b', { targetDisk: 'xunlei' })], recorder())
    expect(source.walks).toBe(1)
    expect(source.downloads).toEqual(['Show/a.txt', 'Show/s1/b.txt'])
    expect(source.session('/q').delivered).toHaveLength(2)
    expect(source.session('/b').delivered).toHaveLength(2)
    expect(totals).toEqual({ success: 4, failed: 0 })
  })

  it.each([
    { mode: 'batch', stats: { totalSize: 30, fileCount: 3 } },
    { mode: 'streaming serial', stats: { totalSize: 0, fileCount: 3 } },
  ])('$mode: a failed file makes the row "warning" with its count, and the totals count files', async ({ stats }) => {
    const { source, engine } = setUp(sourceFiles('Show/a:10', 'Show/b:10', 'Show/c:10'), stats)
    source.failDownloads.add('Show/b')
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/q'), item('r2', '/z')], context)

    expect(totals).toEqual({ success: 4, failed: 2 })
    for (const id of ['r1', 'r2']) {
      expect(context.rows.get(id)).toMatchObject({ status: 'warning', error: '1 个文件失败', subStatus: '部分完成：成功 2 个，失败 1 个' })
    }
    expect(context.texts()).toContain('下载失败（已跳过该文件）：Show/b - 下载出错：Show/b')
  })

  it('a failed upload counts against its own target only', async () => {
    const { source, engine } = setUp(sourceFiles('Show/a:10', 'Show/b:10'))
    failUploads(source, { '/q': (relPath) => relPath === 'Show/b' })
    const context = recorder()
    expect(await engine.runDiskMigration([item('r1', '/q'), item('r2', '/z')], context)).toEqual({ success: 3, failed: 1 })
    expect(context.rows.get('r1')?.status).toBe('warning')
    expect(context.rows.get('r2')?.status).toBe('success')
  })

  it('a source that cannot be walked fails its rows with "枚举失败" and the next group still runs', async () => {
    const disk = new MemoryDisk()
    const broken = new FakeSource(disk, [], { failWalk: '文件夹为空，未枚举到任何文件' })
    const good = new FakeSource(disk, sourceFiles('Other/x:5'), { stats: { totalSize: 5, fileCount: 1 } })
    const engine = new CrossDiskEngine({ adapterFor: (drive) => (drive === 'baidu' ? broken : good), disk })
    const context = recorder()

    const totals = await engine.runDiskMigration(
      [item('r1', '/', { sourceDisk: 'baidu', sourceFolder: '/Empty' }), item('r2', '/', { sourceFolder: '/Other' })],
      context,
    )

    expect(context.rows.get('r1')).toMatchObject({ status: 'error', error: '枚举失败: 文件夹为空，未枚举到任何文件' })
    expect(context.rows.get('r2')?.status).toBe('success')
    expect(totals).toEqual({ success: 1, failed: 1 })
    expect(disk.dirs.size === 0 || [...disk.dirs].every((dir) => !dir.includes('lumdra-cross-convert/'))).toBe(true)
  })

  it('each target’s session comes from its own drive; a target drive without one fails only its row', async () => {
    const disk = new MemoryDisk()
    const quark = new FakeSource(disk, sourceFiles('Show/a:5'), { stats: { totalSize: 5, fileCount: 1 } })
    const baidu = new FakeSource(disk, [])
    const engine = new CrossDiskEngine({
      adapterFor: (drive) => {
        if (drive === 'quark') return quark
        if (drive === 'baidu') return baidu
        throw new Error(`不支持的网盘类型: ${drive}`)
      },
      disk,
    })
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/b'), item('r2', '/u', { targetDisk: 'uc' })], context)

    expect(quark.sessions).toEqual([])
    expect(baidu.session('/b').delivered.map((d) => d.relPath)).toEqual(['Show/a'])
    expect(context.rows.get('r2')).toMatchObject({ status: 'error', error: '不支持的网盘类型: uc' })
    expect(totals).toEqual({ success: 1, failed: 1 })
  })

  it('an unknown drive fails its rows with "不支持的网盘类型"', async () => {
    const disk = new MemoryDisk()
    const engine = new CrossDiskEngine({
      adapterFor: (drive) => {
        throw new Error(`不支持的网盘类型: ${drive}`)
      },
      disk,
    })
    const context = recorder()
    expect(await engine.runDiskMigration([item('r1', '/', { sourceDisk: 'uc' })], context)).toEqual({ success: 0, failed: 1 })
    expect(context.rows.get('r1')).toMatchObject({ status: 'error', error: '不支持的网盘类型: uc' })
  })
})

describe('consecutive upload failures', () => {
  const twelve = sourceFiles(...Array.from({ length: 12 }, (_, k) => `Show/f${String(k).padStart(2, '0')}:1`))

  it('ten failures in a row give the target up while the other goes on; every missing file counts', async () => {
    const { source, engine } = setUp(twelve, { totalSize: 12, fileCount: 12 })
    const context = recorder()
    failUploads(source, { '/bad': () => true })

    const totals = await engine.runDiskMigration([item('r1', '/bad'), item('r2', '/good')], context)

    expect(source.session('/bad').attempts).toBe(10)
    expect(source.session('/good').delivered).toHaveLength(12)
    expect(context.rows.get('r1')).toMatchObject({ status: 'error', error: '连续 10 次上传失败，目标不可用：上传失败：Show/f09' })
    expect(context.texts()).toContain('目标[baidu] 连续失败过多，停止上传到该目标')
    expect(totals).toEqual({ success: 12, failed: 12 })
  })

  it('a success in between resets the count', async () => {
    const { source, engine } = setUp(twelve, { totalSize: 12, fileCount: 12 })
    failUploads(source, { '/t': (_path, attempt) => attempt !== 6 })
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/t')], context)

    expect(source.session('/t').attempts).toBe(12)
    expect(context.rows.get('r1')).toMatchObject({ status: 'warning', subStatus: '部分完成：成功 1 个，失败 11 个' })
    expect(totals).toEqual({ success: 1, failed: 11 })
  })

  it('streamed uploads have their own give-up text', async () => {
    const { source, engine } = setUp(twelve, { totalSize: 12, fileCount: 12 })
    source.options.links = true
    source.sessionStreams = true
    failUploads(source, { '/t': () => true })
    const context = recorder()
    await engine.runDiskMigration([item('r1', '/t')], context)
    expect(source.downloads).toEqual([])
    expect(context.rows.get('r1')?.error).toBe('连续 10 次流式上传失败，目标不可用：流式上传失败：Show/f09')
  })
})

describe('abort and the budget in a run', () => {
  it('an abort during batch downloads deletes every downloaded file and the working folder; rows read "已取消"', async () => {
    const controller = new AbortController()
    const { disk, source, engine } = setUp(sourceFiles('Show/a:10', 'Show/b:10', 'Show/c:10', 'Show/d:10'), { totalSize: 40, fileCount: 4 })
    await disk.makeDir('/dl')
    disk.writeFile('/dl/a', 'mine', 4)
    source.afterDownload = (file) => {
      if (file.relPath === 'Show/c') controller.abort()
    }
    const context = recorder(controller.signal)

    const totals = await engine.runDiskMigration([item('r1', '/t', { downloadDir: '/dl' })], context)

    expect(source.downloads).toEqual(['Show/a', 'Show/b', 'Show/c'])
    expect(source.session('/t').delivered).toEqual([])
    expect([...disk.files.keys()]).toEqual(['/dl/a'])
    expect([...disk.dirs].filter((dir) => dir.startsWith('/dl/'))).toEqual([])
    expect(context.rows.get('r1')).toMatchObject({ status: 'cancelled', error: '已停止', subStatus: '成功 0 个，失败 0 个' })
    expect(totals).toEqual({ success: 0, failed: 0 })
  })

  it.each([
    ['before it begins', (stop: AbortController) => stop.abort()],
    ['while the source folder is counted (its walk then ends "任务已停止")', (stop: AbortController, source: FakeSource) => {
      source.getFolderStats = async () => (stop.abort(), null)
    }],
  ])('a stop %s leaves every row stopped, none failed', async (_when, arrange) => {
    const stop = new AbortController()
    const { source, engine } = setUp()
    arrange(stop, source)
    const context = recorder(stop.signal)

    const totals = await engine.runDiskMigration([item('r1', '/t'), item('r2', '/u')], context)

    for (const id of ['r1', 'r2']) expect(context.rows.get(id)).toMatchObject({ status: 'cancelled', error: '已停止', subStatus: '成功 0 个，失败 0 个' })
    expect(totals).toEqual({ success: 0, failed: 0 })
    expect(source.downloads).toEqual([])
  })

  it('a subfolder unit that can never be admitted fails its files with the reason instead of waiting', async () => {
    // 1 GiB free: the whole 900 MiB subtree is one unit, but it needs 900 MiB + 512 MiB.
    const { disk, source, engine } = setUp(sourceFiles('Show/a/1:' + 450 * MB, 'Show/a/2:' + 450 * MB, 'Show/b/3:' + 10 * MB), {
      totalSize: 910 * MB,
      fileCount: 3,
    })
    disk.capacity = GB
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/t')], context)

    expect(context.texts()).toContain('[runDiskMigration] 决策处理模式: subfolder')
    expect(context.texts().find((text) => text.startsWith('(根)：磁盘空间不足'))).toBeDefined()
    expect(source.downloads).toEqual([])
    expect(totals).toEqual({ success: 0, failed: 3 })
    expect(context.rows.get('r1')).toMatchObject({ status: 'error', error: '3 个文件失败' })
  })

  it('subfolder units run within the budget and every file arrives', async () => {
    // 1300 MiB against 1212 MiB free: units /a (600), /b (500) and the top chunk (200), admitted within 700 MiB.
    const files = sourceFiles('Show/a/1:' + 300 * MB, 'Show/a/2:' + 300 * MB, 'Show/b/3:' + 500 * MB, 'Show/top:' + 200 * MB)
    const { disk, source, engine } = setUp(files, { totalSize: 1300 * MB, fileCount: 4 })
    disk.capacity = 512 * MB + 700 * MB
    let peak = 0
    source.afterDownload = () => {
      const used = [...disk.sizes.values()].reduce((a, b) => a + b, 0)
      peak = Math.max(peak, used)
    }
    const context = recorder()

    const totals = await engine.runDiskMigration([item('r1', '/t')], context)

    expect(totals).toEqual({ success: 4, failed: 0 })
    expect(peak).toBeLessThanOrEqual(700 * MB)
    expect(source.session('/t').delivered.map((d) => d.relPath).sort()).toEqual(files.map((f) => f.relPath).sort())
    expect(disk.files.size).toBe(0)
  })
})
