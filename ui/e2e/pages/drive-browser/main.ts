// A test page (never shipped): the file browser of the active Quark account
// and a share-link box, over the real core. The account's cookie comes in
// the query (`quarkCookie`); the core's token and the fakes' endpoints too.
import '@fortawesome/fontawesome-free/css/all.min.css'
import { createPinia } from 'pinia'
import { createApp, h, ref } from 'vue'
import FileBrowser from '../../../src/filebrowser/FileBrowser.vue'
import GlobalConfirmDialog from '../../../src/app/GlobalConfirmDialog.vue'
import { getConfigService } from '../../../src/config/access'
import { loadDriveImplementations } from '../../../src/drives'
import { FloatingMessage } from '../../../src/kit/notices'
import SharePaste from './SharePaste.vue'

const cookie = new URLSearchParams(location.search).get('quarkCookie') ?? ''
// The drives' clients, as a page of the application gets them before it renders.
await loadDriveImplementations()
const config = getConfigService()
await config.waitForInitialization()
await config.saveSlotCredentials('quark', 1, cookie, { name: 'e2e' })
config.setCurrentDiskType('quark')

const generation = ref(0)
createApp({
  render: () => [
    h(SharePaste, { onSaved: () => generation.value++ }),
    h('div', { style: 'flex: 1; min-height: 0' }, [h(FileBrowser, { key: generation.value, diskType: 'quark' })]),
    h(FloatingMessage),
    // The layout's confirmation host, which the browser asks before a delete.
    h(GlobalConfirmDialog),
  ],
})
  .use(createPinia())
  .mount('#app')

;(window as unknown as { browserPageReady: boolean }).browserPageReady = true
