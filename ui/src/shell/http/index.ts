export { setCookieRenewalHandler, getCookieRenewalHandler, type CookieRenewalHandler } from './cookieRenewal'
