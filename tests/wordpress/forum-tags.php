<?php
// The forum tags a forum site adds: a tag taxonomy of posts, on the REST
// API at /wp/v2/forum_tag.
add_action('init', function () {
    register_taxonomy('forum_tag', 'post', [
        'label' => 'Forum tags',
        'public' => true,
        'show_in_rest' => true,
        'rest_base' => 'forum_tag',
    ]);
});
