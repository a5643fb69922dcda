// Entry of the web UI.
import '@fortawesome/fontawesome-free/css/all.min.css'
import './styles/global.css'
import './drives'
import { boot } from './app/boot'

boot()
