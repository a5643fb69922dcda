import { describe, expect, it } from 'vitest'
import { overrideEndpoints, resetEndpoints } from '../../bridge/endpoints'
import { emptyStats, type TaskItem, type TaskStats } from '../types'
import {
  compactLinkSuffix,
  nameText,
  newNameCopy,
  newNameText,
  passcodeCopyable,
  placeMenu,
  positionPercent,
  shortError,
  sizeText,
  retryText,
  statusBar,
  statusTitle,
  statusView,
} from './cells'

const row = (fields: Partial<TaskItem>): TaskItem => ({ id: 'r', index: 1, name: 'n', status: 'pending', ...fields })
const stats = (fields: Partial<TaskStats>): TaskStats => ({ ...emptyStats(), ...fields })

describe('status text', () => {
  it.each([
    [{ status: 'success' }, '完成', 'success'],
    [{ status: 'success', customStatus: '已失效' }, '已失效', 'error'],
    [{ status: 'success', customStatus: '有效' }, '有效', 'success'],
    [{ status: 'cancelled', error: '用户取消' }, '用户取消', 'cancelled'],
    [{ status: 'cancelled' }, '已取消', 'cancelled'],
    [{ status: 'warning' }, '警告', 'warning'],
    [{ status: 'error', error: '转存失败：[文件数超限] 请稍后' }, '文件数超限', 'error'],
    [{ status: 'error', error: '{"errno":1,"message":"链接错误"}' }, '链接错误', 'error'],
    [{ status: 'error', error: '一二三四五六七八九十一二三四五六七八九十一' }, '一二三四五六七八九十一二三四五六七八九十...', 'error'],
    [{ status: 'error', customStatus: '自定义' , error: 'x'}, '自定义', 'error'],
    [{ status: 'error' }, '失败', 'error'],
    [{ status: 'processing' }, '处理中...', 'processing'],
    [{ status: 'post-processing' }, '后处理中...', 'processing'],
    [{ status: 'whatever' }, '等待中', 'pending'],
  ] as const)('%j shows %s', (fields, text, tone) => {
    expect(statusView(row(fields as Partial<TaskItem>))).toEqual({ text, tone })
  })

  it('cuts a failure prefix with either colon', () => {
    expect(shortError('重命名失败: 名称重复')).toBe('名称重复')
  })
})

describe('name cells', () => {
  it.each([
    ['https://pan.quark.cn/s/abc?x=1#/list', 'abc?x=1'],
    ['/s/xyz', 'xyz'],
    ['s/abc', 'abc'],
    ['//plain', 'plain'],
  ])('compacts %s to %s', (link, suffix) => expect(compactLinkSuffix(link)).toBe(suffix))

  it('cuts the drive web hosts from names and new names when asked', () => {
    const link = row({ name: 'https://pan.baidu.com/s/1abc', newName: 'http://pan.quark.cn/s/q' })
    expect([nameText(link, true), newNameText(link, true)]).toEqual(['/s/1abc', '/s/q'])
    expect(nameText(link)).toBe('https://pan.baidu.com/s/1abc')
  })

  it('cuts the hosts the endpoint table names, not the real ones, when they are overridden', () => {
    overrideEndpoints({ roles: { baidu_pan: 'http://baidu.localhost:7101', quark_pan: 'http://127.0.0.1:7102' } })
    try {
      const link = row({ name: 'http://baidu.localhost:7101/s/1abc', newName: 'http://127.0.0.1:7102/s/q' })
      expect([nameText(link, true), newNameText(link, true)]).toEqual(['/s/1abc', '/s/q'])
    } finally {
      resetEndpoints()
    }
  })

  it.each([
    [{ newName: 'b' }, 'b'],
    [{ detail: '重命名为: c' }, 'c'],
    [{ detail: '说明' }, '说明'],
    [{}, 'n'],
  ])('shows %j as the new name %s', (fields, text) => expect(newNameText(row(fields))).toBe(text))

  it.each([
    ['pending', '/来自/路径', { kind: 'path', text: '/来自/路径' }],
    ['success', 'https://pan.quark.cn/s/x', { kind: 'link', text: 'https://pan.quark.cn/s/x' }],
    ['pending', 'https://pan.quark.cn/s/x', null],
    ['warning', '分享于此', { kind: 'link', text: '分享于此' }],
    ['success', 'plain.txt', null],
  ])('a %s row with new name %s copies %j', (status, shown, copy) => {
    expect(newNameCopy(row({ status: status as TaskItem['status'] }), shown)).toEqual(copy)
  })

  it('copies a passcode only from a finished row that needs one', () => {
    expect(passcodeCopyable(row({ status: 'success', passcode: 'ab12', thirdColumn: 'ab12' }))).toBe(true)
    expect(passcodeCopyable(row({ status: 'success', passcode: 'ab12', thirdColumn: '无需提取码' }))).toBe(false)
    expect(passcodeCopyable(row({ status: 'pending', passcode: 'ab12' }))).toBe(false)
  })

  it.each([
    [0, '-'],
    [undefined, '-'],
    [512, '512.00 B'],
    [1536 * 1024, '1.50 MB'],
    [3 * 1024 ** 4, '3.00 TB'],
  ])('size %s reads %s', (size, text) => expect(sizeText(size)).toBe(text))
})

describe('status hover text', () => {
  it.each([
    [{ status: 'cancelled', error: '已发送，结果未知', subStatus: '等待转换' }, '已发送，结果未知\n等待转换'],
    [{ status: 'error', error: '枚举失败: 列表已截断: 服务重复返回分页标记，仅返回前 100 项' }, '枚举失败: 列表已截断: 服务重复返回分页标记，仅返回前 100 项'],
    [{ status: 'error', error: '转存失败：[文件被锁定]', customStatus: '已失效' }, '已失效'],
    [{ status: 'success', nextRunText: '下次 08:00' }, '完成\n下次 08:00'],
  ] as const)('%j reads %j', (fields, title) => {
    expect(statusTitle(row(fields))).toBe(title)
  })
})

describe('status bar', () => {
  it.each([
    [stats({}), '', null, '暂无任务', '当前进度 0/0 (0%)', 0],
    [stats({ total: 4, pending: 4 }), '', null, '准备执行', '进度 0/4 (0%)', 0],
    [stats({ total: 4, success: 1, processing: 1, pending: 1, error: 1 }), '', null, '正在执行', '进度 2/4 (50%)，执行中 1，失败 1', 50],
    [stats({ total: 3, success: 2, warning: 1 }), '', null, '执行完成', '进度 3/3 (100%)', 100],
    [stats({ total: 3, success: 2, error: 1 }), '', null, '执行完成', '进度 3/3 (100%)，失败 1', 100],
    // Every row failed (a failed export is one such row): nothing was done.
    [stats({ total: 1, error: 1 }), '', null, '执行失败', '进度 1/1 (100%)，失败 1', 100],
    // A stopped run: the rows it did not finish are cancelled.
    [stats({ total: 3, success: 1, error: 1, cancelled: 1 }), '', null, '已停止', '进度 2/3 (67%)，未完成 1，失败 1', 67],
    [stats({ total: 520, success: 62, cancelled: 458 }), '', null, '已停止', '进度 62/520 (12%)，未完成 458', 12],
    // A run that finished beside a row a cut run sent without an answer was not stopped.
    [stats({ total: 12, success: 11, cancelled: 1, unknown: 1 }), '', null, '结果未知', '进度 11/12 (92%)，已发送结果未知 1', 92],
    [stats({ total: 3, success: 1, cancelled: 2, unknown: 1 }), '', null, '已停止', '进度 1/3 (33%)，未完成 2', 33],
    [stats({ total: 3, success: 1, pending: 2 }), '同步中', { count: 1, total: 3, percent: '33' }, '同步中', '同步中 1/3 (33%)', 33],
    [stats({ total: 3, pending: 3 }), '', { percent: 'n/a' }, '准备执行', '进度 0/3 (0%)', 0],
  ])('%j with header %s', (counters, header, custom, title, subtitle, progress) => {
    expect(statusBar(counters, header, custom)).toEqual({ title, subtitle, progress })
  })

  it('after a stop a row it left sent with its answer unknown reads stopped', () => {
    expect(statusBar(stats({ total: 1, cancelled: 1, unknown: 1 }), '', null, 'stopped')).toMatchObject({ title: '已停止', subtitle: '进度 0/1 (0%)，未完成 1' })
  })

  it.each([
    ['executing', '正在执行'],
    ['paused', '已暂停'],
    ['idle', '准备执行'],
  ] as const)('between two items of a run that is %s the title reads %s', (run, title) => {
    expect(statusBar(stats({ total: 3, success: 1, pending: 2 }), '', null, run)).toMatchObject({ title, progress: 33 })
  })

  // Rows a stopped run left, and a later run that finished beside them.
  it.each([
    ['idle', stats({ total: 3, success: 2, cancelled: 1 }), '已停止', '进度 2/3 (67%)，未完成 1'],
    ['finished', stats({ total: 3, success: 2, cancelled: 1 }), '执行完成', '进度 2/3 (67%)，未完成 1'],
    ['finished', stats({ total: 3, success: 1, error: 1, cancelled: 1 }), '执行完成', '进度 2/3 (67%)，未完成 1，失败 1'],
    ['finished', stats({ total: 2, error: 1, cancelled: 1 }), '执行失败', '进度 1/2 (50%)，未完成 1，失败 1'],
  ] as const)('a cancelled row with the last run %s: %s', (run, counters, title, subtitle) => {
    expect(statusBar(counters, '', null, run)).toMatchObject({ title, subtitle })
  })
})

describe('the retry button', () => {
  it.each([
    [{ error: 2, unknown: 0 }, '重试 2 个失败任务'],
    [{ error: 0, unknown: 1 }, '重试 1 个结果未知任务'],
    [{ error: 2, unknown: 1 }, '重试 3 个失败或结果未知任务'],
  ])('%j reads %s', (counters, text) => {
    expect(retryText(counters)).toBe(text)
  })
})

describe('list geometry', () => {
  it.each([
    [0, 20, 10000, 0],
    [9980, 10000, 10000, 100],
    [4990, 5010, 10000, 50],
    [0, 1, 1, 0],
  ])('position of rows %i–%i of %i is %i%%', (start, end, count, percent) => {
    expect(positionPercent(start, end, count)).toBe(percent)
  })

  it('keeps the menu 8 px inside the window', () => {
    expect(placeMenu(100, 100, 800, 600)).toEqual({ x: 100, y: 100 })
    expect(placeMenu(790, 590, 800, 600)).toEqual({ x: 800 - 172 - 8, y: 600 - 92 - 8 })
    expect(placeMenu(2, 3, 800, 600)).toEqual({ x: 8, y: 8 })
  })

  it('keeps a page menu of its own size 8 px inside the window', () => {
    const box = { width: 160, height: 220 }
    expect(placeMenu(700, 500, 800, 600, box)).toEqual({ x: 800 - 160 - 8, y: 600 - 220 - 8 })
    expect(placeMenu(100, 100, 800, 600, box)).toEqual({ x: 100, y: 100 })
  })
})
