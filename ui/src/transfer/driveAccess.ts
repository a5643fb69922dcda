// Drive-specific steps the transfer pages take before a run.
export { ensureBaiduCookie } from '../drives/baidu'
