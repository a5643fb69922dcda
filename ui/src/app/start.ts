// The application, loaded by the entry once the loader has painted.
// The solid and regular faces; brand marks are inline (kit/BrandIcon.vue).
import '@fortawesome/fontawesome-free/css/fontawesome.min.css'
import '@fortawesome/fontawesome-free/css/solid.min.css'
import '@fortawesome/fontawesome-free/css/regular.min.css'
import '../styles/global.css'
import '../drives'
import { boot } from './boot'

boot()
