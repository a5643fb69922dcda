// Import templates (base name "lumdra-导入模板") in JSON, CSV, Excel and TXT,
// for link lists, link-conversion tables and auto-sync tasks.
import { endpoint } from '../bridge/endpoints'
import { BOM, csvLine } from './csv'
import { buildWorkbook, columnLetter } from './xlsx'

export type ImportType = 'links' | 'tasks' | 'linkConvert'

export const TEMPLATE_BASE_NAME = 'lumdra-导入模板'

const EXAMPLE_CODE = 'ab12'

// Example share links on the drives' web hosts, with placeholder ids.
const exampleLink = (n = 1) => `${endpoint('quark_pan')}/s/example${n}abcd`
const codedExampleLink = () => `${endpoint('baidu_pan')}/s/1example-share`
const codedExampleLinkWithCode = () => `${codedExampleLink()}?pwd=${EXAMPLE_CODE}`

export function jsonTemplate(type: ImportType): string {
  let document: unknown
  if (type === 'tasks') {
    document = {
      templateVersion: '1.0',
      description: 'Lumdra 批量导入模板 - 请按照此格式填写任务配置',
      tasks: [
        { shareUrl: exampleLink(), targetPath: '/同步文件夹1', cleanAds: true, syncFrequency: 'daily', comment: '示例任务1 - 夸克网盘' },
        {
          shareUrl: codedExampleLink(),
          targetPath: '/同步文件夹2',
          cleanAds: false,
          syncFrequency: 'hourly',
          extractCode: EXAMPLE_CODE,
          comment: '示例任务2 - 百度网盘（需提取码）',
        },
      ],
      instructions: {
        shareUrl: '必填 - 分享链接（支持夸克和百度网盘）',
        targetPath: '可选 - 目标路径，默认为根目录 /',
        cleanAds: '可选 - 是否清理广告文件，默认 true',
        syncFrequency: '可选 - 同步频率：3minutes(每3分钟) / hourly(每小时) / daily(每天) / 3days(每3天)，默认 daily',
        extractCode: '可选 - 百度网盘提取码',
        comment: '可选 - 备注说明',
      },
    }
  } else if (type === 'linkConvert') {
    document = {
      templateType: 'lumdra_link_convert',
      templateVersion: '2.0',
      description: 'Lumdra 链接转换导入模板 - 支持按行指定转存路径/重命名；备注列由软件自动填写（无需填写）',
      rows: [
        { originalUrl: exampleLink(), targetPath: '/我的资源/电影', renameTo: '我的新名称A', remark: '' },
        { originalUrl: codedExampleLinkWithCode(), targetPath: '/我的资源/电视剧', renameTo: '我的新名称B', remark: '' },
      ],
      instructions: {
        originalUrl: '必填 - 原始分享链接（将被替换为新分享链接回填到表格原位置）',
        targetPath: '可选 - 按行指定转存路径（不填则使用界面上选择的默认路径/智能分配路径）',
        renameTo: '可选 - 转存后对顶层资源重命名（空则不改名）',
        remark: '无需填写 - 备注由软件自动填写（用于记录该链接跳过/失败原因）',
      },
    }
  } else {
    document = {
      templateVersion: '1.0',
      description: 'Lumdra 批量导入模板 - 纯链接列表',
      links: [exampleLink(1), codedExampleLinkWithCode(), exampleLink(2)],
      instructions: '每个元素为一个分享链接，支持夸克和百度网盘',
    }
  }
  return JSON.stringify(document, null, 2)
}

/** The template table (header first) and its Excel column widths. */
export function templateTable(type: ImportType): { rows: string[][]; widths: number[] } {
  if (type === 'tasks') {
    return {
      rows: [
        ['分享链接', '目标路径', '清理广告', '同步频率', '提取码', '备注'],
        [exampleLink(), '/同步资源/电影', 'true', 'daily', '', '夸克示例'],
        [codedExampleLinkWithCode(), '/同步资源/剧集', 'false', 'hourly', EXAMPLE_CODE, '百度示例'],
      ],
      widths: [58, 24, 12, 14, 12, 22],
    }
  }
  if (type === 'linkConvert') {
    return {
      rows: [
        ['原始链接', '转存路径', '重命名', '备注（导入时可留空）'],
        [exampleLink(), '/我的资源/电影', '示例资源-4K', ''],
        [codedExampleLinkWithCode(), '/我的资源/剧集', '示例资源-国语', ''],
      ],
      widths: [60, 26, 24, 28],
    }
  }
  return { rows: [['分享链接'], [exampleLink(1)], [codedExampleLinkWithCode()], [exampleLink(2)]], widths: [60] }
}

export function csvTemplate(type: ImportType): string {
  return BOM + templateTable(type).rows.map((row) => csvLine(row)).join('\r\n')
}

export function excelTemplate(type: ImportType): Promise<Uint8Array> {
  const { rows, widths } = templateTable(type)
  return buildWorkbook({ name: '导入模板', rows, widths, autoFilter: true })
}

/** The auto-filter range of a template table, e.g. "A1:F3". */
export function templateFilterRange(type: ImportType): string {
  const { rows } = templateTable(type)
  return `A1:${columnLetter(rows[0].length)}${rows.length}`
}

export function txtTemplate(): string {
  return (
    BOM +
    [
      '# Lumdra 自动同步导入模板',
      '# 每个任务之间用空行分隔，# 开头的行为注释',
      '# 必填：分享链接',
      '# 可选：目标路径、同步频率、清理广告、提取码、备注、账号槽位',
      '# 同步频率可选：3分钟 / 每小时 / 每天 / 每周 / 每月',
      '',
      `分享链接：${exampleLink()}`,
      '目标路径：/同步文件夹1',
      '同步频率：每天',
      '清理广告：是',
      '备注：夸克示例',
      '',
      `分享链接：${codedExampleLinkWithCode()}`,
      '目标路径：/同步文件夹2',
      '同步频率：每小时',
      `提取码：${EXAMPLE_CODE}`,
      '备注：百度示例（需提取码）',
      '',
    ].join('\n')
  )
}
