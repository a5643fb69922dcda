<?php
// The router of `php -S` for the test site: files under the site folder are
// served as they are, every other address goes to WordPress's front page
// (pretty permalinks, so /wp-json/... reaches the REST API).
define('ABSPATH', getenv('LUMDRA_WP_SITE') . '/');
$path = rawurldecode(parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH));
if ($path !== '/' && is_file(ABSPATH . ltrim($path, '/')) && !str_ends_with($path, '.php')) {
    return false;
}
$_SERVER['SCRIPT_NAME'] = '/index.php';
$_SERVER['PHP_SELF'] = '/index.php';
$_SERVER['SCRIPT_FILENAME'] = ABSPATH . 'index.php';
require ABSPATH . 'index.php';
