<?php
// The configuration of a throw-away WordPress site for tests: everything
// comes from the environment the test sets (LUMDRA_WP_*); the site folder
// (ABSPATH) links the installed WordPress and holds its own wp-content.
define('DB_NAME', getenv('LUMDRA_WP_DB_NAME'));
define('DB_USER', getenv('LUMDRA_WP_DB_USER'));
define('DB_PASSWORD', '');
define('DB_HOST', 'localhost:' . getenv('LUMDRA_WP_DB_SOCKET'));
define('DB_CHARSET', 'utf8mb4');
define('DB_COLLATE', '');
$table_prefix = 'wp_';

define('WP_HOME', getenv('LUMDRA_WP_URL'));
define('WP_SITEURL', getenv('LUMDRA_WP_URL'));
define('WP_CONTENT_DIR', getenv('LUMDRA_WP_SITE') . '/wp-content');
define('WP_CONTENT_URL', getenv('LUMDRA_WP_URL') . '/wp-content');
// Application passwords over plain http.
define('WP_ENVIRONMENT_TYPE', 'local');
// Nothing leaves this machine, nothing runs in the background.
define('WP_HTTP_BLOCK_EXTERNAL', true);
define('DISABLE_WP_CRON', true);
define('AUTOMATIC_UPDATER_DISABLED', true);
define('WP_AUTO_UPDATE_CORE', false);
define('WP_DEBUG', false);
foreach (['AUTH_KEY', 'SECURE_AUTH_KEY', 'LOGGED_IN_KEY', 'NONCE_KEY', 'AUTH_SALT', 'SECURE_AUTH_SALT', 'LOGGED_IN_SALT', 'NONCE_SALT'] as $key) {
    define($key, 'lumdra-test-' . $key);
}

require_once ABSPATH . 'wp-settings.php';
