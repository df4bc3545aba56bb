// theme.h: syntax themes: one style slot per token kind plus the colours and
// metrics of the editor window, read from JSON theme files.
//
// Conventions: a theme is one zero-filled block made by theme_new() or a
// reader and released with theme_free(). Every attribute reads 0 when unset (a
// colour then has alpha 0), so callers can fall back to their own defaults.
// Per-slot accessors take a slot 0-255 (a token kind); a null theme gives the
// neutral value. Readers print "Invalid JSON...\n" on standard error for text
// that is not strict JSON and return null.
#ifndef TEXTENGINE_THEME_H_
#define TEXTENGINE_THEME_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "textengine/color.h"

// Longest font name kept, in bytes; the field always holds a NUL after it.
inline constexpr int kThemeFontNameSize = 40;

struct theme_style {
  float fontSize;
  float fontScale;
  char fontName[kThemeFontNameSize];
  color foregroundColor;
  color backgroundColor;
  color markupForegroundColor;
  color markupBackgroundColor;
  uint8_t italic;
  uint8_t bold;
  int16_t superscript;
  int16_t underline;
  float leftIndent;
  float leftFirstIndent;
  float rightIndent;
  float paraSpace;
  float paraSpaceBefore;
  int16_t textAlignment;
  int16_t writingDirection;
};

struct theme {
  uint8_t defined[256];
  theme_style styles[256];
  uint8_t lightWindow;
  uint8_t darkWindow;
  color caretColor;
  color selectionColor;
  color lineNumberColor;
  color sidebarBackgroundColor;
  color sidebarTextColor;
  color sidebarTextColorHighlighted;
  color sidebarTextColorHighlightedInactive;
  color sidebarHighlightColor;
  color sidebarHighlightColorInactive;
  color sidebarEditHighlightColor;
  color sidebarEditInsertionPointColor;
  color windowBackgroundColor;
  color searchfieldBackgroundColor;
  color searchfieldTextColor;
  color searchfieldHighlightColor;
  color searchfieldInsertionPointColor;
  float lineHeight;
  float kerning;
  float horizontalPadding;
  float verticalPadding;
};

// A zero-filled theme whose slot 0 is black on white (markup colours too).
// The block comes from calloc(): theme_free() and free() both release it.
theme* theme_new() noexcept;
void theme_free(theme* t) noexcept;

// Reads a theme over the defaults (may be null). names[i] is the style name of
// slot i (the table and its entries may be null); count is the table's length.
// Null when the text is not strict JSON or memory runs out; defaults is then
// untouched. Merging the base style uses the defaults' slot 1 as scratch.
theme* theme_read_string(const char* json_text, const char* const* names, uint16_t count,
                         theme* defaults) noexcept;
// The largest theme file read: a theme is a few kilobytes, and even one that
// sets every slot stays far below this.
inline constexpr uint64_t kThemeFileLimit = uint64_t{16} << 20;

// Reads the whole file and returns theme_read_string() of it; null, without a
// message, when the file cannot be opened; null, with one line naming it on
// standard error, when it is larger than kThemeFileLimit (it is not read).
theme* theme_read_file(const char* path, const char* const* names, uint16_t count,
                       theme* defaults) noexcept;

// Applies the style members present in the object (may be null) to the slot;
// an absent "leftFirstIndent" copies the slot's left indent. True when at least
// one member was applied.
bool theme_read_style(theme_style* style, const nlohmann::json* object) noexcept;
// Fills what t leaves unset from defaults (base style, window colours and
// metrics).
void theme_fill_defaults(theme* t, theme* defaults) noexcept;
// The child slot takes every attribute it leaves unset from the parent slot.
void theme_inherit_style(theme* t, uint8_t parent, uint8_t child) noexcept;
// The child's unset foreground and background take the parent's markup colours.
void theme_inherit_markup_colors(theme* t, uint8_t parent, uint8_t child) noexcept;

bool theme_style_is_defined(const theme* t, uint8_t slot) noexcept;
// Points into the theme; always NUL-terminated.
const char* theme_font_name(const theme* t, uint8_t slot) noexcept;
float theme_font_size(const theme* t, uint8_t slot) noexcept;
float theme_font_scale(const theme* t, uint8_t slot) noexcept;
color theme_foreground_color(const theme* t, uint8_t slot) noexcept;
color theme_background_color(const theme* t, uint8_t slot) noexcept;
uint8_t theme_bold(const theme* t, uint8_t slot) noexcept;
uint8_t theme_italic(const theme* t, uint8_t slot) noexcept;
int theme_superscript(const theme* t, uint8_t slot) noexcept;
int theme_underline(const theme* t, uint8_t slot) noexcept;
int theme_text_alignment(const theme* t, uint8_t slot) noexcept;
int theme_writing_direction(const theme* t, uint8_t slot) noexcept;
float theme_left_indent(const theme* t, uint8_t slot) noexcept;
float theme_left_first_indent(const theme* t, uint8_t slot) noexcept;
float theme_right_indent(const theme* t, uint8_t slot) noexcept;
float theme_para_space(const theme* t, uint8_t slot) noexcept;
float theme_para_space_before(const theme* t, uint8_t slot) noexcept;

uint8_t theme_light_window(const theme* t) noexcept;
uint8_t theme_dark_window(const theme* t) noexcept;
color theme_caret_color(const theme* t) noexcept;
color theme_selection_color(const theme* t) noexcept;
color theme_line_number_color(const theme* t) noexcept;
color theme_window_background_color(const theme* t) noexcept;
color theme_sidebar_background_color(const theme* t) noexcept;
color theme_sidebar_text_color(const theme* t) noexcept;
color theme_sidebar_text_color_highlighted(const theme* t) noexcept;
color theme_sidebar_text_color_highlighted_inactive(const theme* t) noexcept;
color theme_sidebar_highlight_color(const theme* t) noexcept;
color theme_sidebar_highlight_color_inactive(const theme* t) noexcept;
color theme_sidebar_edit_highlight_color(const theme* t) noexcept;
color theme_sidebar_edit_insertion_point_color(const theme* t) noexcept;
color theme_searchfield_background_color(const theme* t) noexcept;
color theme_searchfield_text_color(const theme* t) noexcept;
color theme_searchfield_highlight_color(const theme* t) noexcept;
color theme_searchfield_insertion_point_color(const theme* t) noexcept;
float theme_line_height(const theme* t) noexcept;
float theme_kerning(const theme* t) noexcept;
float theme_horizontal_padding(const theme* t) noexcept;
float theme_vertical_padding(const theme* t) noexcept;

#endif  // TEXTENGINE_THEME_H_
