// Entry of the web UI until the application frame replaces it: proves the
// road from the page to the native core and back.
import { invoke } from './shell/core'

const status = document.getElementById('status')!

async function main(): Promise<void> {
  try {
    const dir = await invoke<string>('get_app_data_dir')
    status.textContent = `application folder: ${dir}`
    status.dataset.state = 'ok'
  } catch (error) {
    status.textContent = `failed: ${String(error)}`
    status.dataset.state = 'error'
  }
  await invoke('plugin:window|show').catch(() => {})
}

void main()
