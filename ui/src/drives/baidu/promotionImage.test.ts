import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FAST, files, startFakeDrives, stopFakeDrives, type FakeDriveSession } from '../testing/fakeDrive'
import { BaiduPromotionImageService } from './promotionImage'

let s: FakeDriveSession
const service = () => new BaiduPromotionImageService(FAST)
const options = (shareLink: string) => ({ shareLink, enableWatermark: true, watermarkText: '水印', theme: 'rendered' })
const painted = { success: true, image_path: '/app/generated_images/baidu.png', image_base64: 'iVBOR' }

beforeEach(() => {
  s = startFakeDrives()
})
afterEach(stopFakeDrives)

describe('Baidu promotion picture', () => {
  it('sends the second pane of a small one-folder share and answers the page form', async () => {
    const share = s.baidu.addShare({
      pwd: 'ab12',
      items: [{ name: '合集', children: [{ name: '子目录', children: [{ name: 'x.mp4', size: 1 }] }, ...files(3)] }],
    })
    s.ipc.reply('generate_baidu_promotion_image', () => painted)
    const link = `${s.baidu.shareUrl(share)}?pwd=ab12`
    const answer = await service().generatePromotionImage(options(link))

    const [args] = s.ipc.argsOf('generate_baidu_promotion_image')
    expect(args).toMatchObject({ shareLink: link, extractCode: 'ab12', title: '合集', rightFiles: ['x.mp4'], selectedIndex: 0, theme: 'rendered', watermarkText: '水印' })
    expect(args.files).toHaveLength(4)
    expect(answer).toMatchObject({
      success: true,
      message: '图片生成成功',
      imagePath: '/app/generated_images/baidu.png',
      imageBase64: 'iVBOR',
      title: '合集',
      finalShareLink: link,
      finalExtractCode: 'ab12',
    })
    expect(answer.success && answer.files[0]).toEqual({ name: '子目录' })
  })

  it('a share of twelve entries sends neither pane key', async () => {
    const share = s.baidu.addShare({ items: files(12) })
    s.ipc.reply('generate_baidu_promotion_image', () => painted)
    await service().generatePromotionImage(options(s.baidu.shareUrl(share)))
    const [args] = s.ipc.argsOf('generate_baidu_promotion_image')
    expect(Object.keys(args)).not.toContain('rightFiles')
    expect(Object.keys(args)).not.toContain('selectedIndex')
    expect(args.files).toHaveLength(12)
  })

  it('a link of the long form passes the link test; a Quark link fails before any request', async () => {
    const share = s.baidu.addShare({ items: files(2) })
    s.ipc.reply('generate_baidu_promotion_image', () => painted)
    const long = `${s.baidu.config.web}/share/init?surl=${share.surl.replace(/[^A-Za-z0-9]/g, '')}`
    expect(await service().validateShareLink(long)).not.toMatchObject({ message: '分享链接格式不正确' })

    const before = s.ipc.calls.length
    expect(await service().generatePromotionImage(options(`${s.quark.config.web}/s/abc123`))).toEqual({
      success: false,
      message: '百度网盘分享链接格式不正确',
    })
    expect(s.ipc.calls.length).toBe(before)
  })

  it('a wrong extraction code answers the parser message and calls no command', async () => {
    const share = s.baidu.addShare({ pwd: 'ab12', items: files(2) })
    const answer = await service().generatePromotionImage(options(`${s.baidu.shareUrl(share)}?pwd=zzzz`))
    expect(answer.success).toBe(false)
    expect(answer.message).not.toBe('')
    expect(s.ipc.argsOf('generate_baidu_promotion_image')).toEqual([])
  })

  it.each([
    [{ success: false, error: '截图失败' }, '截图失败'],
    [{ success: false, message: '标题不能为空', error: 'x' }, '标题不能为空'],
    [{ success: false }, '后端图片生成失败'],
  ])('a failed reply %j answers %s', async (reply, message) => {
    const share = s.baidu.addShare({ items: files(2) })
    s.ipc.reply('generate_baidu_promotion_image', () => reply)
    expect(await service().generatePromotionImage(options(s.baidu.shareUrl(share)))).toEqual({ success: false, message })
  })

  it('a rejection is named, and a stop turns it into 已取消', async () => {
    const share = s.baidu.addShare({ items: files(2) })
    s.ipc.refuse('generate_baidu_promotion_image', '文件列表不能为空')
    expect(await service().generatePromotionImage(options(s.baidu.shareUrl(share)))).toEqual({
      success: false,
      message: '调用后端生成图片失败: 文件列表不能为空',
    })
    const controller = new AbortController()
    s.ipc.reply('generate_baidu_promotion_image', () => {
      controller.abort()
      throw new Error('browser closed')
    })
    expect(await service().generatePromotionImage(options(s.baidu.shareUrl(share)), controller.signal)).toEqual({ success: false, message: '已取消' })
    expect(await service().generatePromotionImage(options(s.baidu.shareUrl(share)), controller.signal)).toEqual({ success: false, message: '已取消' })
  })

  it('the theme preview answers the shell refusal of its missing command', async () => {
    s.ipc.refuse('generate_baidu_theme_preview', 'command generate_baidu_theme_preview not found')
    const answer = await service().generateThemePreview({ theme: 'rendered' })
    expect(answer).toEqual({ success: false, message: '主题预览生成失败: command generate_baidu_theme_preview not found' })
  })
})
