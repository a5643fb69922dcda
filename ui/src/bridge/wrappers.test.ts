// Each page-side plugin call, as the core receives it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as app from './app'
import * as clipboard from './clipboard'
import { command, invoke } from './core'
import * as dialog from './dialog'
import * as fs from './fs'
import * as opener from './opener'
import * as path from './path'
import * as processPlugin from './process'
import * as win from './window'
import { confirmAction } from './confirm'
import { installRecordingIpc, uninstallRecordingIpc, type RecordingIpc } from './testing'

let ipc: RecordingIpc

beforeEach(() => {
  ipc = installRecordingIpc()
})
afterEach(() => {
  uninstallRecordingIpc()
  vi.restoreAllMocks()
})

type Row = [call: () => Promise<unknown>, cmd: string, args: Record<string, unknown>]

const rows: Record<string, Row> = {
  'window show': [() => win.show(), 'plugin:window|show', {}],
  'window hide': [() => win.hide(), 'plugin:window|hide', {}],
  'window close': [() => win.close(), 'plugin:window|close', {}],
  'window minimize': [() => win.minimize(), 'plugin:window|minimize', {}],
  'window maximize': [() => win.maximize(), 'plugin:window|maximize', {}],
  'window unmaximize': [() => win.unmaximize(), 'plugin:window|unmaximize', {}],
  'window toggleMaximize': [() => win.getCurrentWindow().toggleMaximize(), 'plugin:window|internal_toggle_maximize', {}],
  'window startDragging': [() => win.startDragging(), 'plugin:window|start_dragging', {}],
  'window setFocus': [() => win.setFocus(), 'plugin:window|set_focus', {}],
  'window setAlwaysOnTop': [() => win.setAlwaysOnTop(true), 'plugin:window|set_always_on_top', { value: true }],
  'window isMaximized': [() => win.isMaximized(), 'plugin:window|is_maximized', {}],

  'dialog message': [() => dialog.message('已保存'), 'plugin:dialog|message', { message: '已保存' }],
  'dialog message with kind': [
    () => dialog.message('失败', { title: 'Lumdra', kind: 'error' }),
    'plugin:dialog|message',
    { message: '失败', title: 'Lumdra', kind: 'error' },
  ],
  'dialog confirm': [
    () => dialog.confirm('删除？', { okLabel: '删除', cancelLabel: '取消', kind: 'warning' }),
    'plugin:dialog|confirm',
    { message: '删除？', okLabel: '删除', cancelLabel: '取消', kind: 'warning' },
  ],
  'dialog ask': [() => dialog.ask('继续？', { title: 'T' }), 'plugin:dialog|ask', { message: '继续？', title: 'T' }],
  'dialog open': [() => dialog.open(), 'plugin:dialog|open', {}],
  'dialog open folders': [
    () => dialog.open({ directory: true, multiple: true, defaultPath: '/home/u' }),
    'plugin:dialog|open',
    { directory: true, multiple: true, defaultPath: '/home/u' },
  ],
  'dialog save': [
    () => dialog.save({ defaultPath: 'tree.txt', filters: [{ name: '文本', extensions: ['txt'] }] }),
    'plugin:dialog|save',
    { defaultPath: 'tree.txt', filters: [{ name: '文本', extensions: ['txt'] }] },
  ],

  'clipboard writeText': [() => clipboard.writeText('链接'), 'plugin:clipboard-manager|write_text', { text: '链接' }],

  'opener openUrl': [() => opener.openUrl('https://example.com/'), 'plugin:opener|open_url', { url: 'https://example.com/' }],
  'opener openUrl URL': [
    () => opener.openUrl(new URL('https://example.com/a b')),
    'plugin:opener|open_url',
    { url: 'https://example.com/a%20b' },
  ],
  'opener openPath': [() => opener.openPath('/home/u/out'), 'plugin:opener|open_path', { path: '/home/u/out' }],
  'opener revealItemInDir': [
    () => opener.revealItemInDir('/home/u/out/a.txt'),
    'plugin:opener|reveal_item_in_dir',
    { path: '/home/u/out/a.txt' },
  ],

  'path appDataDir': [() => path.appDataDir(), 'plugin:path|resolve_directory', { directory: 'AppData' }],
  'path appLocalDataDir': [() => path.appLocalDataDir(), 'plugin:path|resolve_directory', { directory: 'AppLocalData' }],
  'path appCacheDir': [() => path.appCacheDir(), 'plugin:path|resolve_directory', { directory: 'AppCache' }],
  'path appConfigDir': [() => path.appConfigDir(), 'plugin:path|resolve_directory', { directory: 'AppConfig' }],
  'path homeDir': [() => path.homeDir(), 'plugin:path|resolve_directory', { directory: 'Home' }],
  'path documentDir': [() => path.documentDir(), 'plugin:path|resolve_directory', { directory: 'Document' }],
  'path downloadDir': [() => path.downloadDir(), 'plugin:path|resolve_directory', { directory: 'Download' }],
  'path desktopDir': [() => path.desktopDir(), 'plugin:path|resolve_directory', { directory: 'Desktop' }],
  'path tempDir': [() => path.tempDir(), 'plugin:path|resolve_directory', { directory: 'Temp' }],
  'path resolveDirectory with path': [
    () => path.resolveDirectory('AppCache', 'convert'),
    'plugin:path|resolve_directory',
    { directory: 'AppCache', path: 'convert' },
  ],
  'path join': [() => path.join('/a', 'b', 'c.txt'), 'plugin:path|join', { paths: ['/a', 'b', 'c.txt'] }],
  'path basename': [() => path.basename('/a/b.txt'), 'plugin:path|basename', { path: '/a/b.txt' }],
  'path basename ext': [() => path.basename('/a/b.txt', '.txt'), 'plugin:path|basename', { path: '/a/b.txt', ext: '.txt' }],
  'path dirname': [() => path.dirname('/a/b.txt'), 'plugin:path|dirname', { path: '/a/b.txt' }],
  'path extname': [() => path.extname('/a/b.txt'), 'plugin:path|extname', { path: '/a/b.txt' }],
  'path isAbsolute': [() => path.isAbsolute('a'), 'plugin:path|is_absolute', { path: 'a' }],
  'path normalize': [() => path.normalize('/a/../b'), 'plugin:path|normalize', { path: '/a/../b' }],
  'path resolve': [() => path.resolve('a', '..', 'b'), 'plugin:path|resolve', { paths: ['a', '..', 'b'] }],

  'process exit': [() => processPlugin.exit(), 'plugin:process|exit', { code: 0 }],
  'process exit code': [() => processPlugin.exit(3), 'plugin:process|exit', { code: 3 }],
  'process relaunch': [() => processPlugin.relaunch(), 'plugin:process|restart', {}],

  'app getVersion': [() => app.getVersion(), 'plugin:app|version', {}],
  'app getName': [() => app.getName(), 'plugin:app|name', {}],
  'app getIdentifier': [() => app.getIdentifier(), 'plugin:app|identifier', {}],

  'fs readTextFile': [() => fs.readTextFile('/c/config.json'), 'plugin:fs|read_text_file', { path: '/c/config.json' }],
  'fs writeTextFile': [
    () => fs.writeTextFile('/c/a.txt', '第一行\n'),
    'plugin:fs|write_text_file',
    { path: '/c/a.txt', contents: '第一行\n' },
  ],
  'fs readFile': [() => fs.readFile('/c/a.bin'), 'plugin:fs|read_file', { path: '/c/a.bin' }],
  'fs writeFile': [
    () => fs.writeFile('/c/a.bin', new Uint8Array([0, 1, 2, 255])),
    'plugin:fs|write_file',
    { path: '/c/a.bin', data: 'AAEC/w==' },
  ],
  'fs exists': [() => fs.exists('/c'), 'plugin:fs|exists', { path: '/c' }],
  'fs mkdir': [() => fs.mkdir('/c/t', { recursive: true }), 'plugin:fs|mkdir', { path: '/c/t', recursive: true }],
  'fs remove': [() => fs.remove('/c/t'), 'plugin:fs|remove', { path: '/c/t' }],
  'fs remove recursive': [() => fs.remove('/c/t', { recursive: true }), 'plugin:fs|remove', { path: '/c/t', recursive: true }],
  'fs rename': [() => fs.rename('/c/a', '/c/b'), 'plugin:fs|rename', { oldPath: '/c/a', newPath: '/c/b' }],
  'fs copyFile': [() => fs.copyFile('/c/a', '/c/b'), 'plugin:fs|copy_file', { fromPath: '/c/a', toPath: '/c/b' }],
  'fs create': [() => fs.create('/c/new'), 'plugin:fs|create', { path: '/c/new' }],
  'fs truncate': [() => fs.truncate('/c/a'), 'plugin:fs|truncate', { path: '/c/a' }],
  'fs truncate len': [() => fs.truncate('/c/a', 10), 'plugin:fs|truncate', { path: '/c/a', len: 10 }],
  'fs readDir': [() => fs.readDir('/c'), 'plugin:fs|read_dir', { path: '/c' }],
}

describe('plugin calls', () => {
  it.each(Object.entries(rows))('%s', async (_name, [call, cmd, args]) => {
    if (cmd === 'plugin:fs|read_file') ipc.reply(cmd, () => '')
    await call()
    expect(ipc.calls).toEqual([{ cmd, args }])
  })
})

describe('replies', () => {
  it('pass through to the caller', async () => {
    const entries = [{ name: 'a.txt', isDirectory: false, isFile: true, isSymlink: false }]
    ipc
      .reply('plugin:window|is_maximized', () => true)
      .reply('plugin:dialog|open', () => ['/a', '/b'])
      .reply('plugin:fs|read_dir', () => entries)
      .reply('plugin:app|version', () => '3.2.1')
    expect(await win.isMaximized()).toBe(true)
    expect(await dialog.open({ multiple: true })).toEqual(['/a', '/b'])
    expect(await fs.readDir('/c')).toEqual(entries)
    expect(await app.getVersion()).toBe('3.2.1')
  })

  it('errors reach the caller unchanged', async () => {
    ipc.refuse('plugin:fs|write_text_file', 'forbidden path: /mnt/x.txt')
    await expect(fs.writeTextFile('/mnt/x.txt', '')).rejects.toBe('forbidden path: /mnt/x.txt')
  })

  it("getVersion falls back to the UI's own version when the query fails", async () => {
    ipc.refuse('plugin:app|version', 'Command plugin:app|version not allowed by ACL')
    expect(await app.getVersion()).toBe('3.2.0')
  })

  it('file bytes survive the base64 road both ways', async () => {
    const bytes = new Uint8Array(100_000)
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) % 256
    await fs.writeFile('/c/big.bin', bytes)
    const [{ data }] = ipc.argsOf('plugin:fs|write_file')
    ipc.reply('plugin:fs|read_file', () => data)
    const back = await fs.readFile('/c/big.bin')
    expect(back).toBeInstanceOf(Uint8Array)
    expect(back.length).toBe(bytes.length)
    expect(back.findIndex((byte, i) => byte !== bytes[i])).toBe(-1)
    ipc.reply('plugin:fs|read_file', () => '')
    expect(await fs.readFile('/c/empty')).toEqual(new Uint8Array())
  })
})

describe('invoke and command', () => {
  it('send the name with {} or the given arguments', async () => {
    ipc.reply('get_app_directory', () => '/home/u/.local/share/com.lumdra.app')
    await expect(command('get_app_directory')).resolves.toBe('/home/u/.local/share/com.lumdra.app')
    await invoke('download_file', { url: 'https://x/', savePath: '/d/a' })
    expect(ipc.calls).toEqual([
      { cmd: 'get_app_directory', args: {} },
      { cmd: 'download_file', args: { url: 'https://x/', savePath: '/d/a' } },
    ])
  })
})

describe('confirmAction', () => {
  it.each([
    { name: 'yes', reply: () => true, answer: true },
    { name: 'no', reply: () => false, answer: false },
    { name: 'no answer', reply: () => null, answer: false },
    {
      name: 'a refused call',
      reply: () => {
        throw 'Command plugin:dialog|confirm not allowed by ACL'
      },
      answer: false,
    },
  ])('answers $answer on $name', async ({ reply, answer }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    ipc.reply('plugin:dialog|confirm', reply)
    await expect(confirmAction('删除 3 个分享？', { title: '确认', kind: 'warning' })).resolves.toBe(answer)
    expect(ipc.calls).toEqual([
      { cmd: 'plugin:dialog|confirm', args: { message: '删除 3 个分享？', title: '确认', kind: 'warning' } },
    ])
  })
})
