// syntax_theme.h: the bridge between token kinds and editor theme files: the
// element-name table that tells the theme reader which JSON object fills which
// style slot (slot number = token kind), and the inheritance pass run once
// after a theme is read.
//
// Conventions: a table from syntax_theme_element_names() has
// syntax_theme_style_count() entries, each a malloc'd NUL-terminated name or
// null; syntax_theme_element_names_free() frees the entries and the table.
// Themes returned belong to the caller (theme_free). Plain data, no locking.
#ifndef EDITOR_THEME_SYNTAX_THEME_H_
#define EDITOR_THEME_SYNTAX_THEME_H_

#include <cstdint>

struct theme;

// The number of style slots: one per token kind (256).
uint16_t syntax_theme_style_count() noexcept;
char** syntax_theme_element_names() noexcept;
void syntax_theme_element_names_free(char** table) noexcept;

// Delimiters take their element's markup colours, markers the "markup" style,
// child elements their parent's style. Null does nothing.
void syntax_theme_inherit_styles(theme* t) noexcept;

// Reads JSON text over the defaults theme (may be null) and runs the
// inheritance pass; on failure prints "Error loading theme\n" on standard
// error and answers null.
theme* syntax_theme_load(const char* json_text, theme* defaults) noexcept;
// The same for a theme file.
theme* syntax_theme_load_file(const char* path, theme* defaults) noexcept;

#endif  // EDITOR_THEME_SYNTAX_THEME_H_
