// theme.cpp: reading JSON theme files into theme records, and style inheritance.
#include "textengine/theme.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "textengine/json_strict_internal.h"

namespace textengine {
namespace {

using json = nlohmann::json;

// Alpha 0 is the mark of a missing colour, since a freshly allocated record is all zeros. A fully
// transparent colour therefore cannot be told from one that was never given.
bool is_set(color c) { return c.alpha != 0; }

// Sets just the four colours of slot 0. Its font, sizes and indents stay zero, which the
// inheritance code reads as unset, and defined[0] is left as it was.
void make_base_style(theme* t) {
  theme_style& base = t->styles[0];
  base.foregroundColor = color_black();
  base.backgroundColor = color_white();
  base.markupForegroundColor = color_black();
  base.markupBackgroundColor = color_white();
}

// Zero filling matters: alpha 0, number 0 and an empty font name are what theme_fill_defaults and
// theme_inherit_style test for to find values still missing. The memory comes from calloc, so it
// must be released with std::free. Null when the allocation fails.
theme* allocate_theme() { return static_cast<theme*>(std::calloc(1, sizeof(theme))); }

// Members of the wrong JSON type count as absent.
const json* member_of_type(const json* object, std::string_view name, json::value_t type) {
  // A null object passes through as "absent", so callers can read from a root or sub-object that
  // does not exist without testing it first.
  if (object == nullptr) return nullptr;
  const json* m = json_member(*object, name);
  if (m == nullptr) return nullptr;
  // number_float stands for any JSON number here. The parser gives 12 an integer type and 12.5 a
  // float type, and an exact type match would drop the 12.
  if (type == json::value_t::number_float) return m->is_number() ? m : nullptr;
  return m->type() == type ? m : nullptr;
}

// Leaves out untouched when the member is absent, so a default placed there beforehand survives.
// The type check must come first: get_ref throws on a value that is not a string, and the public
// callers are noexcept.
bool read_color(const json* object, std::string_view name, color& out) {
  const json* m = member_of_type(object, name, json::value_t::string);
  if (m == nullptr) return false;
  out = color_from_hex_string(m->get_ref<const std::string&>().c_str());
  return true;
}

// As with read_color, out keeps its value when the result is false. Integers are converted to
// double.
bool read_number(const json* object, std::string_view name, double& out) {
  const json* m = member_of_type(object, name, json::value_t::number_float);
  if (m == nullptr) return false;
  out = m->get<double>();
  return true;
}

bool read_float(const json* object, std::string_view name, float& out) {
  return object != nullptr && json_float_member(*object, name, out);
}

// Truncated toward zero, low 16 bits, computed without an out-of-range cast.
bool read_short(const json* object, std::string_view name, int16_t& out) {
  // Example: 70000.9 is truncated to 70000, the remainder by 65536 is 4464, and 4464 is stored.
  // 40000 has its top bit set in 16 bits and becomes -25536; -1 masks to 65535 and comes back as
  // -1.
  double v = 0;
  if (!read_number(object, name, v)) return false;
  // An infinity or NaN would give a NaN remainder, and converting that to an integer is undefined,
  // so it counts as absent.
  if (!std::isfinite(v)) return false;
  const double low = std::fmod(std::trunc(v), 65536.0);  // exact, within (-65536, 65536)
  out = int16_t(uint16_t(int32_t(low) & 0xFFFF));
  return true;
}

// Any nonzero number gives 1, so 0.5 sets the flag. A JSON true or false is not a number and
// counts as absent, unlike "lightWindow" and "darkWindow", which are read as booleans.
bool read_flag(const json* object, std::string_view name, uint8_t& out) {
  double v = 0;
  if (!read_number(object, name, v)) return false;
  out = v != 0 ? 1 : 0;
  return true;
}

// Keeps at most the field's size less one byte, cut at a character boundary,
// so that the field always ends with a NUL.
void store_font_name(char (&field)[kThemeFontNameSize], std::string_view name) {
  // A JSON string may hold an escaped NUL. The field is read as a C string, so whatever follows
  // the first NUL is dropped before the length is measured.
  name = name.substr(0, name.find('\0'));
  std::size_t n = std::min<std::size_t>(name.size(), kThemeFontNameSize - 1);
  // name[n] is the first byte that does not fit. While it is a UTF-8 continuation byte the cut
  // lies inside a character, so n moves back to the lead byte and the whole character is left out.
  // If C3 A9 straddles the limit, n steps from A9 to C3 and neither byte is stored.
  if (n < name.size()) {
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  // Clearing the whole field supplies the closing NUL and removes the tail of a longer name stored
  // earlier.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), n);
}

}  // namespace
}  // namespace textengine

using textengine::json;

// The new theme has base colours but no slot marked as defined. Null when memory runs out;
// otherwise the caller releases it with theme_free.
theme* theme_new() noexcept {
  theme* t = textengine::allocate_theme();
  if (t != nullptr) textengine::make_base_style(t);
  return t;
}

// Font names are arrays inside the record, so a single free releases everything. Null is allowed,
// as for std::free.
void theme_free(theme* t) noexcept { std::free(t); }

// Overlays the members found in object on what the style already holds, and returns whether at
// least one was found. Absent members keep their old value, except leftFirstIndent. The |=
// operator does not short-circuit, so each reader runs even after applied has become true.
bool theme_read_style(theme_style* style, const json* object) noexcept {
  using namespace textengine;
  if (style == nullptr) return false;
  bool applied = false;
  applied |= read_color(object, "foregroundColor", style->foregroundColor);
  applied |= read_color(object, "backgroundColor", style->backgroundColor);
  applied |= read_color(object, "markupForegroundColor", style->markupForegroundColor);
  applied |= read_color(object, "markupBackgroundColor", style->markupBackgroundColor);
  if (const json* m = member_of_type(object, "fontName", json::value_t::string)) {
    store_font_name(style->fontName, m->get_ref<const std::string&>());
    applied = true;
  }
  applied |= read_float(object, "fontSize", style->fontSize);
  applied |= read_float(object, "fontScale", style->fontScale);
  applied |= read_flag(object, "bold", style->bold);
  applied |= read_flag(object, "italic", style->italic);
  applied |= read_short(object, "underline", style->underline);
  applied |= read_short(object, "superscript", style->superscript);
  applied |= read_short(object, "textAlignment", style->textAlignment);
  applied |= read_short(object, "writingDirection", style->writingDirection);
  applied |= read_float(object, "leftIndent", style->leftIndent);
  // Must follow the read of leftIndent, whose value it takes when the member is absent: a style
  // with leftIndent 20 and no first indent gets 20 for both. This derived value does not count as
  // applied.
  if (!read_float(object, "leftFirstIndent", style->leftFirstIndent)) {
    style->leftFirstIndent = style->leftIndent;
  } else {
    applied = true;
  }
  applied |= read_float(object, "rightIndent", style->rightIndent);
  applied |= read_float(object, "paraSpace", style->paraSpace);
  applied |= read_float(object, "paraSpaceBefore", style->paraSpaceBefore);
  return applied;
}

// Builds a theme in layers, later ones winning: base colours, defaults, root members, "textView",
// then the named styles. The index of a name in names is its style slot. Returns null for null
// text, invalid JSON or failed allocation; otherwise the caller owns the theme. The defaults are
// written to as well, see theme_fill_defaults.
theme* theme_read_string(const char* json_text, const char* const* names, uint16_t count,
                         theme* defaults) noexcept {
  using namespace textengine;
  if (json_text == nullptr) return nullptr;
  const std::optional<json> parsed = parse_strict_json(json_text);
  if (!parsed) {
    std::fputs("Invalid JSON...\n", stderr);
    return nullptr;
  }
  theme* t = allocate_theme();
  if (t == nullptr) return nullptr;
  make_base_style(t);
  // Runs before the file's members are read because zero means unset to the fill: done afterwards,
  // it would take a kerning of 0 in the file for a missing one.
  if (defaults != nullptr) theme_fill_defaults(t, defaults);

  // Valid JSON whose root is not an object, such as an array, is no error. Root becomes null, each
  // read below finds nothing, and the result is the base style plus defaults.
  const json* root = parsed->is_object() ? &*parsed : nullptr;
  // The root object doubles as the base style: its "fontName" or "foregroundColor" goes to slot 0.
  t->defined[0] = theme_read_style(&t->styles[0], root) ? 1 : 0;

  // The two window flags are not among the values theme_fill_defaults copies, so without a member
  // in the file they stay 0.
  if (const json* m = member_of_type(root, "lightWindow", json::value_t::boolean)) {
    t->lightWindow = m->get<bool>() ? 1 : 0;
  }
  if (const json* m = member_of_type(root, "darkWindow", json::value_t::boolean)) {
    t->darkWindow = m->get<bool>() ? 1 : 0;
  }
  read_color(root, "selectionColor", t->selectionColor);
  read_color(root, "caretColor", t->caretColor);
  read_float(root, "lineHeight", t->lineHeight);
  read_float(root, "kerning", t->kerning);
  read_float(root, "horizontalPadding", t->horizontalPadding);
  read_float(root, "verticalPadding", t->verticalPadding);
  read_color(root, "sidebarBackgroundColor", t->sidebarBackgroundColor);
  read_color(root, "sidebarTextColor", t->sidebarTextColor);
  read_color(root, "sidebarTextColorHighlighted", t->sidebarTextColorHighlighted);
  read_color(root, "sidebarTextColorHighlightedInactive", t->sidebarTextColorHighlightedInactive);
  read_color(root, "sidebarHighlightColor", t->sidebarHighlightColor);
  read_color(root, "sidebarHighlightColorInactive", t->sidebarHighlightColorInactive);
  read_color(root, "sidebarEditHighlightColor", t->sidebarEditHighlightColor);
  read_color(root, "sidebarEditInsertionPointColor", t->sidebarEditInsertionPointColor);

  // The window background is settled here, before "textView" can change the
  // base background.
  read_color(root, "windowBackgroundColor", t->windowBackgroundColor);
  // The fallback applies when neither the file nor the defaults gave a colour with nonzero alpha.
  if (!is_set(t->windowBackgroundColor)) {
    t->windowBackgroundColor = t->styles[0].backgroundColor;
  }

  read_color(root, "searchfieldBackgroundColor", t->searchfieldBackgroundColor);
  read_color(root, "searchfieldTextColor", t->searchfieldTextColor);
  read_color(root, "searchfieldHighlightColor", t->searchfieldHighlightColor);
  read_color(root, "searchfieldInsertionPointColor", t->searchfieldInsertionPointColor);

  // A second pass over slot 0: members present in "textView" replace those from the root, and the
  // rest stay. Caret and selection colours follow the same rule.
  if (const json* view = member_of_type(root, "textView", json::value_t::object)) {
    theme_read_style(&t->styles[0], view);
    read_color(view, "caretColor", t->caretColor);
    read_color(view, "selectionColor", t->selectionColor);
  }

  // Comes after "textView" so that the fallback is the final base foreground.
  if (!read_color(root, "lineNumberColor", t->lineNumberColor)) {
    t->lineNumberColor = t->styles[0].foregroundColor;
  }

  if (names != nullptr && count >= 2) {
    // Slot 0 is the base style, so names[0] is not looked up. The bound of 256 keeps i within what
    // the uint8_t slot parameters can address, however large count is.
    for (unsigned i = 1; i < count && i < 256; ++i) {
      if (names[i] == nullptr) continue;
      const json* style = member_of_type(root, names[i], json::value_t::object);
      if (style == nullptr) continue;
      // An object with no recognised member leaves its slot undefined. Named styles hold their own
      // values here; nothing is inherited from the base until theme_inherit_style is called.
      t->defined[i] = theme_read_style(&t->styles[i], style) ? 1 : 0;
    }
  }
  return t;
}

// Null when the file cannot be read as well as when theme_read_string fails. The text needs to
// live only for the duration of the call.
theme* theme_read_file(const char* path, const char* const* names, uint16_t count,
                       theme* defaults) noexcept {
  const std::optional<std::string> text =
      textengine::read_whole_file(path, kThemeFileLimit, "theme");
  return text ? theme_read_string(text->c_str(), names, count, defaults) : nullptr;
}

// Fills what t lacks and keeps what it has. The defaults cannot be const: their slot 1 serves as
// workspace, and both its style and its defined flag may change.
void theme_fill_defaults(theme* t, theme* defaults) noexcept {
  if (t == nullptr || defaults == nullptr) return;
  // The base style is merged in the defaults' slot 1, which no style name uses.
  defaults->styles[1] = t->styles[0];
  // Slot 0 of the defaults is the parent and the copy of t's base style the child, so t's values
  // win: fontSize 18 in t stays, while 0 takes the defaults' 14. If neither slot is defined in the
  // defaults, the merge does nothing and t gets its own style back.
  theme_inherit_style(defaults, 0, 1);
  t->styles[0] = defaults->styles[1];

  // Paired by index with theirs below. A new colour must go at the same position in both lists;
  // the static_assert checks their lengths, not their order.
  color* const mine[] = {&t->caretColor,
                         &t->selectionColor,
                         &t->lineNumberColor,
                         &t->sidebarBackgroundColor,
                         &t->sidebarTextColor,
                         &t->sidebarTextColorHighlighted,
                         &t->sidebarTextColorHighlightedInactive,
                         &t->sidebarHighlightColor,
                         &t->sidebarHighlightColorInactive,
                         &t->sidebarEditHighlightColor,
                         &t->sidebarEditInsertionPointColor,
                         &t->windowBackgroundColor,
                         &t->searchfieldBackgroundColor,
                         &t->searchfieldTextColor,
                         &t->searchfieldHighlightColor,
                         &t->searchfieldInsertionPointColor};
  const color* const theirs[] = {&defaults->caretColor,
                                 &defaults->selectionColor,
                                 &defaults->lineNumberColor,
                                 &defaults->sidebarBackgroundColor,
                                 &defaults->sidebarTextColor,
                                 &defaults->sidebarTextColorHighlighted,
                                 &defaults->sidebarTextColorHighlightedInactive,
                                 &defaults->sidebarHighlightColor,
                                 &defaults->sidebarHighlightColorInactive,
                                 &defaults->sidebarEditHighlightColor,
                                 &defaults->sidebarEditInsertionPointColor,
                                 &defaults->windowBackgroundColor,
                                 &defaults->searchfieldBackgroundColor,
                                 &defaults->searchfieldTextColor,
                                 &defaults->searchfieldHighlightColor,
                                 &defaults->searchfieldInsertionPointColor};
  static_assert(std::size(mine) == 16 && std::size(theirs) == 16);
  for (std::size_t i = 0; i < std::size(mine); ++i) {
    if (mine[i]->alpha == 0) *mine[i] = *theirs[i];
  }
  float* const metrics[] = {&t->lineHeight, &t->kerning, &t->horizontalPadding,
                            &t->verticalPadding};
  const float* const default_metrics[] = {&defaults->lineHeight, &defaults->kerning,
                                          &defaults->horizontalPadding, &defaults->verticalPadding};
  // For these four metrics 0 means unset, so a kerning of 0 in t is replaced by the defaults'
  // value.
  for (std::size_t i = 0; i < std::size(metrics); ++i) {
    if (*metrics[i] == 0) *metrics[i] = *default_metrics[i];
  }
}

// Starts from a copy of the parent, lays the child's set values over it and stores the result in
// the child. In a chain, merge from the top down: a child merged before its parent misses what the
// parent inherits later. With parent size 14 and bold, and child size 18 and not bold, the child
// ends at size 18 and bold.
void theme_inherit_style(theme* t, uint8_t parent, uint8_t child) noexcept {
  // One defined side is enough. An undefined child of a defined parent becomes defined and takes
  // the parent's values wherever its own are unset.
  if (t == nullptr || (!t->defined[parent] && !t->defined[child])) return;
  t->defined[child] = 1;
  // c refers to the slot being replaced, so the merge is built in r and written back at the very
  // end.
  const theme_style& c = t->styles[child];
  theme_style r = t->styles[parent];
  auto take_color = [](color& into, color from) {
    if (from.alpha != 0) into = from;
  };
  auto take_float = [](float& into, float from) {
    // Because 0 means unset, a child cannot reset a parent's nonzero indent or spacing to 0. NaN
    // counts as set.
    if (from != 0 || std::isnan(from)) into = from;
  };
  auto take_short = [](int16_t& into, int16_t from) {
    if (from != 0) into = from;
  };
  take_color(r.foregroundColor, c.foregroundColor);
  take_color(r.backgroundColor, c.backgroundColor);
  take_color(r.markupForegroundColor, c.markupForegroundColor);
  take_color(r.markupBackgroundColor, c.markupBackgroundColor);
  if (c.fontName[0] != '\0') std::memcpy(r.fontName, c.fontName, sizeof r.fontName);
  take_float(r.fontSize, c.fontSize);
  take_float(r.fontScale, c.fontScale);
  take_float(r.leftIndent, c.leftIndent);
  // theme_read_style copies leftIndent here when no first indent is given, so a child that sets
  // just leftIndent overrides the parent's first indent too.
  take_float(r.leftFirstIndent, c.leftFirstIndent);
  take_float(r.rightIndent, c.rightIndent);
  take_float(r.paraSpace, c.paraSpace);
  take_float(r.paraSpaceBefore, c.paraSpaceBefore);
  // Bold and italic can be switched on by a child but not off, since 0 looks the same as not
  // given.
  if (c.bold == 1) r.bold = 1;
  if (c.italic == 1) r.italic = 1;
  take_short(r.superscript, c.superscript);
  take_short(r.underline, c.underline);
  take_short(r.textAlignment, c.textAlignment);
  take_short(r.writingDirection, c.writingDirection);
  t->styles[child] = r;
}

// Gives the child the parent's markup colours as its ordinary colours, where it has none of its
// own. For the same pair, call it before theme_inherit_style, which would fill those fields with
// the parent's ordinary colours and leave nothing to replace here.
void theme_inherit_markup_colors(theme* t, uint8_t parent, uint8_t child) noexcept {
  if (t == nullptr || (!t->defined[parent] && !t->defined[child])) return;
  t->defined[child] = 1;
  theme_style& c = t->styles[child];
  const theme_style& p = t->styles[parent];
  if (c.foregroundColor.alpha == 0 && p.markupForegroundColor.alpha != 0) {
    c.foregroundColor = p.markupForegroundColor;
  }
  if (c.backgroundColor.alpha == 0 && p.markupBackgroundColor.alpha != 0) {
    c.backgroundColor = p.markupBackgroundColor;
  }
}

// --- accessors ----------------------------------------------------------------

namespace {
// Turns a null theme into a null style, which the accessors answer with 0 or color{}. The defined
// flag is not consulted, so an undefined slot gives whatever it stores.
const theme_style* style_of(const theme* t, uint8_t slot) {
  return t == nullptr ? nullptr : &t->styles[slot];
}
}  // namespace

bool theme_style_is_defined(const theme* t, uint8_t slot) noexcept {
  return t != nullptr && t->defined[slot] != 0;
}
// Points into the theme record: do not free it, and do not use it after theme_free. A slot without
// a font gives an empty string; null means a null theme.
const char* theme_font_name(const theme* t, uint8_t slot) noexcept {
  return t == nullptr ? nullptr : t->styles[slot].fontName;
}
// 0 can mean a null theme, an undefined slot or a size that was never given.
float theme_font_size(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->fontSize : 0;
}
float theme_font_scale(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->fontScale : 0;
}
color theme_foreground_color(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->foregroundColor : color{};
}
color theme_background_color(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->backgroundColor : color{};
}
uint8_t theme_bold(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->bold : 0;
}
uint8_t theme_italic(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->italic : 0;
}
// Widening from int16_t keeps the sign, so a negative value stored by read_short comes back
// negative.
int theme_superscript(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->superscript : 0;
}
int theme_underline(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->underline : 0;
}
int theme_text_alignment(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->textAlignment : 0;
}
int theme_writing_direction(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->writingDirection : 0;
}
float theme_left_indent(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->leftIndent : 0;
}
// A full value, not an offset to add to the left indent: when a style is read without one, it
// equals leftIndent.
float theme_left_first_indent(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->leftFirstIndent : 0;
}
float theme_right_indent(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->rightIndent : 0;
}
float theme_para_space(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->paraSpace : 0;
}
float theme_para_space_before(const theme* t, uint8_t slot) noexcept {
  const theme_style* s = style_of(t, slot);
  return s ? s->paraSpaceBefore : 0;
}

// The light and dark flags are read independently, so both may be 0 or both 1.
uint8_t theme_light_window(const theme* t) noexcept { return t ? t->lightWindow : 0; }
uint8_t theme_dark_window(const theme* t) noexcept { return t ? t->darkWindow : 0; }
color theme_caret_color(const theme* t) noexcept { return t ? t->caretColor : color{}; }
color theme_selection_color(const theme* t) noexcept { return t ? t->selectionColor : color{}; }
color theme_line_number_color(const theme* t) noexcept { return t ? t->lineNumberColor : color{}; }
color theme_window_background_color(const theme* t) noexcept {
  return t ? t->windowBackgroundColor : color{};
}
color theme_sidebar_background_color(const theme* t) noexcept {
  return t ? t->sidebarBackgroundColor : color{};
}
color theme_sidebar_text_color(const theme* t) noexcept {
  return t ? t->sidebarTextColor : color{};
}
color theme_sidebar_text_color_highlighted(const theme* t) noexcept {
  return t ? t->sidebarTextColorHighlighted : color{};
}
color theme_sidebar_text_color_highlighted_inactive(const theme* t) noexcept {
  return t ? t->sidebarTextColorHighlightedInactive : color{};
}
color theme_sidebar_highlight_color(const theme* t) noexcept {
  return t ? t->sidebarHighlightColor : color{};
}
color theme_sidebar_highlight_color_inactive(const theme* t) noexcept {
  return t ? t->sidebarHighlightColorInactive : color{};
}
color theme_sidebar_edit_highlight_color(const theme* t) noexcept {
  return t ? t->sidebarEditHighlightColor : color{};
}
color theme_sidebar_edit_insertion_point_color(const theme* t) noexcept {
  return t ? t->sidebarEditInsertionPointColor : color{};
}
color theme_searchfield_background_color(const theme* t) noexcept {
  return t ? t->searchfieldBackgroundColor : color{};
}
color theme_searchfield_text_color(const theme* t) noexcept {
  return t ? t->searchfieldTextColor : color{};
}
color theme_searchfield_highlight_color(const theme* t) noexcept {
  return t ? t->searchfieldHighlightColor : color{};
}
color theme_searchfield_insertion_point_color(const theme* t) noexcept {
  return t ? t->searchfieldInsertionPointColor : color{};
}
// For a theme read from JSON, 0 here means the null theme, an explicit 0, or a metric that neither
// the file nor the defaults supplied.
float theme_line_height(const theme* t) noexcept { return t ? t->lineHeight : 0; }
float theme_kerning(const theme* t) noexcept { return t ? t->kerning : 0; }
float theme_horizontal_padding(const theme* t) noexcept { return t ? t->horizontalPadding : 0; }
float theme_vertical_padding(const theme* t) noexcept { return t ? t->verticalPadding : 0; }
