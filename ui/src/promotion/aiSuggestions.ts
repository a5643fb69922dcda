// Suggestions shown under a failed result's AI error: each rule adds its
// lines when the error holds one of its triggers, in table order.
const RULES: readonly { triggers: readonly string[]; lines: readonly string[] }[] = [
  { triggers: ['API密钥格式错误', 'sk-'], lines: ['请检查API密钥是否以"sk-"开头', '确保API密钥没有多余的空格或换行符', '请重新复制完整的API密钥'] },
  { triggers: ['API密钥包含无效字符', '特殊字符'], lines: ['请确保API密钥只包含字母、数字和连字符', '重新复制API密钥，避免复制到额外字符'] },
  { triggers: ['failed to parse header value', 'builder error'], lines: ['API密钥可能包含不可见字符，请重新输入', '尝试手动输入API密钥而不是复制粘贴'] },
  { triggers: ['网络', 'connection', '超时'], lines: ['检查网络连接是否正常', '如果使用代理，请确保代理设置正确', '稍后重试，可能是服务暂时不可用'] },
  { triggers: ['API密钥不能为空'], lines: ['请在上方输入对应模型的API密钥', '确保选择了正确的AI模型'] },
  { triggers: ['DeepSeek', 'deepseek'], lines: ['请前往 DeepSeek 开放平台 (https://platform.deepseek.com) 获取API密钥', '确保账户有足够的使用额度'] },
  { triggers: ['Gemini', 'gemini'], lines: ['请前往 Google AI Studio 获取API密钥', '确保API密钥权限配置正确'] },
]

export function suggestionsFor(error: string): string[] {
  return RULES.flatMap((rule) => (rule.triggers.some((trigger) => error.includes(trigger)) ? [...rule.lines] : []))
}
