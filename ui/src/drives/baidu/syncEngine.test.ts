import { describe, expect, it } from 'vitest'
import { taskExtractCode } from '../autoSync'
import type { SubscriptionRecord } from './incrementalSync'
import { friendlyStatusText, subscriptionMtimeOf } from './syncEngine'

describe('the Baidu auto-sync engine', () => {
  it.each([
    ['正在检查订阅状态... 1/5', '正在检查更新…'],
    ['初始化缓存diff模式... 8/100', '正在准备同步…'],
    ['imbox 拉取失败 errno=2', '更新通知拉取失败'],
    ['imbox 某个未知情况', '更新通知处理异常'],
    ['已读取 imbox 通知: 3 条', '已读取 官方通知 通知: 3 条'],
    ['订阅 sekey 已就绪：', '同步 已就绪'],
    ['bdstoken', null],
  ])('shows %j as %j', (line, shown) => {
    expect(friendlyStatusText(line)).toBe(shown)
  })

  it('takes the extract code before "|", else the link\'s "pwd=" up to "&" or "|"', () => {
    expect(taskExtractCode('ab12|备注', 'https://pan.baidu.com/s/1x?pwd=zz99')).toBe('ab12')
    expect(taskExtractCode(undefined, 'https://pan.baidu.com/s/1x?pwd=cd34&from=a')).toBe('cd34')
    expect(taskExtractCode('', 'https://pan.baidu.com/s/1x?pwd=ef56|说明')).toBe('ef56')
  })

  it('finds the subscription of a link by its short code', () => {
    const record = (shortUrl: string, shortLink: string, mtime: number): SubscriptionRecord => ({
      uk: '1', shareId: '2', shortUrl, shortLink, sekey: '', noticeType: 0, status: 0, shareFileList: [], mtime,
    })
    const list = [record('', 'https://pan.baidu.com/s/1Other', 5), record('1AbC', '', 1700), record('1Zero', '', 0)]
    expect(subscriptionMtimeOf(list, 'https://pan.baidu.com/s/1AbC?pwd=ab12')).toBe(1700)
    expect(subscriptionMtimeOf(list, 'https://pan.baidu.com/share/init?surl=Other')).toBe(5)
    expect(subscriptionMtimeOf(list, 'https://pan.baidu.com/s/1Zero')).toBeNull()
  })
})
