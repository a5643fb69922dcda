<?php
// Installs the test site into its empty database and prints, as one JSON
// line, what the test needs: the administrator's name and application
// password and the ids of a category, a forum tag and a forum board whose
// names hold markup characters. Run with the same LUMDRA_WP_* environment as
// the site.
define('ABSPATH', getenv('LUMDRA_WP_SITE') . '/');
define('WP_INSTALLING', true);
$_SERVER['HTTP_HOST'] = parse_url(getenv('LUMDRA_WP_URL'), PHP_URL_HOST);
require_once ABSPATH . 'wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';

// No mail leaves a test site.
add_filter('pre_wp_mail', '__return_false');

$user = 'editor';
$installed = wp_install('Lumdra 测试站', $user, 'editor@example.invalid', false, '', wp_generate_password(24));
$user_id = (int) $installed['user_id'];

update_option('permalink_structure', '/%postname%/');
flush_rewrite_rules();

[$password] = WP_Application_Passwords::create_new_application_password($user_id, ['name' => 'lumdra-test']);
$category = wp_insert_term(getenv('LUMDRA_WP_CATEGORY'), 'category');
$tag = wp_insert_term(getenv('LUMDRA_WP_TAG'), 'forum_tag');
$plate = wp_insert_post(['post_type' => 'forum_plate', 'post_status' => 'publish', 'post_title' => getenv('LUMDRA_WP_PLATE')], true);
if (is_wp_error($category) || is_wp_error($tag) || is_wp_error($plate)) {
    fwrite(STDERR, "terms: " . print_r([$category, $tag, $plate], true));
    exit(1);
}
echo json_encode([
    'username' => $user,
    'appPassword' => $password,
    'categoryId' => $category['term_id'],
    'tagId' => $tag['term_id'],
    'plateId' => $plate,
]), "\n";
