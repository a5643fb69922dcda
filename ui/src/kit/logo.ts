// Addresses of the product wordmark, served from the root of the assets.
export const LOGO_WHITE = '/Lumdra-logo-white.svg'
export const LOGO_BLACK = '/Lumdra-logo-black.svg'
