// Saving a Baidu share's new files: the target folders made first, then the
// files saved folder by folder with the mobile incremental save.
import type { NativeHttpClient } from '../../bridge/http'
import { messageOf } from '../../bridge/errors'
import { asRecord, text } from '../../bridge/json'
import { fetchBdstoken } from './bdstoken'
import { APP_ID, errnoOf, panUrl, readJsonReply } from './common'
import { getParentPath, getRelativePath, joinPath, type ShareCandidate } from './incrementalPaths'
import type { IncrementalOptions } from './incrementalSync'
import { b64, form, num } from './subscribe'

const CUID = '7C3F1A2B9D8E4F60A1B2C3D4E5F60718293A4B5C|VLUMDRA0000001'
const IDFV = '5E0C7B1A-3D2F-4A6B-9C8D-1E2F3A4B5C6D'
const DEVUID = '3f9a1c7e5b2d4f6081a3c5e7092b4d6f8a1c3e5b'
const SAVE_BATCH = 100

function mobileParams(now: number): string {
  const rand = Math.random().toString(36).slice(2)
  const time = Math.floor(now / 1000)
  const params: Record<string, string> = {
    freeisp: '0',
    rand,
    clienttype: '1',
    time: String(time),
    rand2: Math.random().toString(36).slice(2),
    apn_id: '1_0',
    network_type: 'wifi',
    activestatus: '0',
    channel: 'iPhone_17.1.1_iPhone12ProMax_chunlei_1099a_wifi',
    bgstatus: '1',
    version: '13.20.7',
    app_id: APP_ID,
    queryfree: '0',
    cuid: CUID,
    logid: b64(`${time * 1000},${DEVUID},${rand.slice(0, 4)}`).replace(/=/g, ''),
    idfv: IDFV,
    vip: '2',
    inbackground: '0',
    devuid: DEVUID,
    idfa: '00000000-0000-0000-0000-000000000000',
  }
  return new URLSearchParams(params).toString()
}

/** The folder and save requests of one incremental run. */
export class BaiduIncrementalSave {
  constructor(
    private readonly http: NativeHttpClient,
    private readonly sleep: (ms: number) => Promise<void>,
    private readonly now: () => number,
  ) {}

  private bdstoken(): Promise<string> {
    return fetchBdstoken(this.http)
  }

  private async pathExists(path: string, bdstoken: string): Promise<boolean> {
    try {
      const reply = readJsonReply(
        await this.http.get(panUrl('/api/list'), { params: { order: 'name', desc: '0', showempty: '0', web: '1', page: '1', num: '1', dir: path, bdstoken, t: String(this.now()) } }),
      )
      return errnoOf(reply) === 0
    } catch {
      return false
    }
  }

  private async createFolder(path: string, bdstoken: string): Promise<void> {
    const reply = readJsonReply(
      await this.http.post(panUrl(`/api/create?a=commit&channel=chunlei&web=1&app_id=${APP_ID}&bdstoken=${bdstoken}&clienttype=0`), {
        body: form({ path, isdir: '1', block_list: '[]', ondup: 'overwrite' }),
        headers: { Referer: panUrl('/disk/home') },
      }),
    )
    const errno = errnoOf(reply)
    if (errno !== 0 && errno !== -8) throw new Error(`创建文件夹失败: errno=${errno}`)
  }

  async preCreateFolders(pending: ShareCandidate[], targetRoot: string, prefix: string, report: (text: string) => void): Promise<string[]> {
    const wanted = new Set<string>()
    for (const entry of pending) {
      const relative = getRelativePath(entry.isdir === '1' ? entry.path : (getParentPath(entry.path) ?? ''), prefix)
      wanted.add(joinPath(targetRoot, relative))
    }
    const bdstoken = await this.bdstoken().catch(() => '')
    const created: string[] = []
    const depth = (path: string) => path.split('/').filter(Boolean).length
    const all = [...wanted].filter((path) => path !== '/' && path !== targetRoot).sort((a, b) => depth(a) - depth(b))
    if (targetRoot !== '/' && !(await this.pathExists(targetRoot, bdstoken))) all.unshift(targetRoot)
    for (const path of all) {
      if (await this.pathExists(path, bdstoken)) continue
      try {
        await this.createFolder(path, bdstoken)
        created.push(path)
        report(`已创建文件夹: ${path}`)
      } catch {
        // a folder that cannot be made never fails the run
      }
      await this.sleep(100)
    }
    return created
  }

  async transferByFolderGroups(
    uk: string,
    shareid: string,
    code: string,
    files: ShareCandidate[],
    targetRoot: string,
    prefix: string,
    options: IncrementalOptions,
  ): Promise<{ transferredFiles: number; failedFiles: number; errors: string[]; details: Record<string, unknown>[] }> {
    const groups = new Map<string, ShareCandidate[]>()
    for (const file of files) {
      const parent = getParentPath(file.path) ?? '/'
      groups.set(parent, [...(groups.get(parent) ?? []), file])
    }
    let transferred = 0
    let failed = 0
    const errors: string[] = []
    const details: Record<string, unknown>[] = []
    let index = 0
    for (const [folder, group] of groups) {
      const destination = joinPath(targetRoot, getRelativePath(folder, prefix)) || targetRoot
      options.onProgress?.(`转存 ${group.length} 个文件`, Math.round(60 + 0.35 * index), 100)
      index++
      try {
        for (let at = 0; at < group.length; at += SAVE_BATCH) {
          const batch = group.slice(at, at + SAVE_BATCH)
          const answer = await this.updateTransfer(uk, shareid, batch, code, targetRoot, destination)
          transferred += answer.saved
          failed += batch.length - answer.saved
          if (answer.error) errors.push(answer.error)
          else for (const file of batch.filter((entry) => answer.names.has(entry.server_filename))) details.push({ to: file.server_filename, parent_path: destination, isdir: '0', fs_id: file.fs_id, sharePath: file.path, mtime: num(file.server_mtime) })
          if (at + SAVE_BATCH < group.length) await this.sleep(200)
        }
      } catch (error) {
        errors.push(`处理文件夹 ${folder} 失败: ${messageOf(error)}`)
        failed += group.length
      }
      await this.sleep(300)
    }
    return { transferredFiles: transferred, failedFiles: failed, errors, details }
  }

  private async updateTransfer(uk: string, shareid: string, files: ShareCandidate[], code: string, targetRoot: string, destination: string): Promise<{ saved: number; names: Set<string>; error?: string }> {
    const fields: Record<string, string> = { shareuk: uk, fsids: JSON.stringify(files.map((file) => Number(file.fs_id))), shareid, type: '1' }
    if (code) fields.pwd = code
    if (destination) fields.to_path = destination
    const reply = readJsonReply(await this.http.post(`${panUrl('/update/v2/updatetransfer')}?${mobileParams(this.now())}`, { body: form(fields) }))
    if (errnoOf(reply) !== 0) return { saved: 0, names: new Set(), error: `增量转存失败: errno=${text(reply.errno)}, msg=${text(reply.show_msg)}` }
    const list = (asRecord(asRecord(reply.data).extra).list as Record<string, unknown>[] | undefined) ?? []
    for (const entry of list) {
      const parent = text(entry.parent_path)
      if (parent !== '/我的资源' && parent !== '/我的资源/') continue
      await this.moveFile(`/我的资源/${text(entry.to)}`, targetRoot).catch(() => false)
    }
    return { saved: list.length, names: new Set(list.map((entry) => text(entry.to))) }
  }

  private async moveFile(path: string, destination: string): Promise<boolean> {
    const bdstoken = await this.bdstoken()
    const reply = readJsonReply(
      await this.http.post(panUrl(`/rest/2.0/xpan/file?method=filemanager&async=2&onnest=fail&opera=move&bdstoken=${bdstoken}&newVerify=1&clienttype=0&app_id=${APP_ID}&web=1`), {
        body: form({ filelist: JSON.stringify([{ path, dest: destination, newname: path.split('/').pop() }]) }),
      }),
    )
    return errnoOf(reply) === 0
  }
}
