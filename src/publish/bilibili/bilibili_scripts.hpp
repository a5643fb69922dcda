// The page scripts of the Bilibili steps. Each is one self-contained
// expression that starts with a comment naming it ("/* ready */"). The editor
// lives in a frame (iframe[name="114"], else [src*="read-editor"], else
// [src*="york"]); points are in top-level view coordinates (frame offset added).
#pragma once

#include <string>

namespace lumdra::publish::bilibili_scripts {

// true when the frame shows the title field and a body editor.
extern const char* const kReady;
// {found, x, y}: the centre of the title field.
extern const char* const kTitlePoint;
// {found, x, y}: a point near the upper-left corner of the visible body editor.
extern const char* const kBodyPoint;
// Focuses the visible body editor; true when it could.
extern const char* const kFocusVisibleEditor;
// Focuses the first body editor; true when it could.
extern const char* const kFocusFirstEditor;
// {found, text, disabled, x, y}: the editor frame's own publish button.
extern const char* const kPreferredButton;
// {found, text, x, y}: the first visible element naming a publish word, in the
// page and its frames (three levels deep).
extern const char* const kKeywordButton;
// Up to 50 texts of elements naming a publish word, prefixed "[top] " or "[iframeN] ".
extern const char* const kCandidates;
// {found, text, x, y}: a confirmation button of a dialog in the frame.
extern const char* const kConfirmButton;

// Sets the title field's value to `literal` (a JavaScript string literal)
// and fires input, change and blur; true when a field was found.
std::string set_title(const std::string& literal);

// Pastes the Base64 bytes as a file of that name and type into the first
// body editor; true when the event was dispatched.
std::string paste_picture(const std::string& base64, const std::string& name, const std::string& type);

}  // namespace lumdra::publish::bilibili_scripts
