// Entry of the web UI. The loader is the page's own markup and style; the
// application (its styles, modules and first render) is fetched and run
// once that has painted.
import { afterFirstPaint } from './app/firstPaint'

void afterFirstPaint().then(() => import('./app/start'))
