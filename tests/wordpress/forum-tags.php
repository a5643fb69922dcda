<?php
// The forum tags and boards a forum site adds: a tag taxonomy of posts, on
// the REST API at /wp/v2/forum_tag, and a post type of boards at
// /wp/v2/forum_plate (a board's name is its rendered title).
add_action('init', function () {
    register_post_type('forum_plate', [
        'label' => 'Forum plates',
        'public' => true,
        'show_in_rest' => true,
        'rest_base' => 'forum_plate',
    ]);
    register_taxonomy('forum_tag', 'post', [
        'label' => 'Forum tags',
        'public' => true,
        'show_in_rest' => true,
        'rest_base' => 'forum_tag',
    ]);
});
