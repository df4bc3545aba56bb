/*
 * Builds a table of 256 slots that maps token kinds to theme element names, hands it to the theme
 * reader, and then fills related slots from one another. Both loaders go through one helper, which
 * makes the name table, runs the reader, frees the table and, if a theme came back, runs the
 * inheritance pass on it. The relations are constant tables of kind numbers, walked in a fixed
 * order, so a change to a kind number has to be carried through each table that mentions it.
 */
#include "editor/theme/syntax_theme.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "textengine/textengine.h"

namespace {

// Kinds are stored as uint8_t, so the largest possible one, 255, still indexes inside a table of
// this size.
constexpr uint16_t kStyleCount = 256;

struct element_name {
  std::vector<uint8_t> kinds;
  const char* name;
};

// An element with several kinds fills several slots: "heading1" is written to both 62 and 78. A
// kind may appear in one row only, since a second row would overwrite the first pointer and leak
// its copy.
const element_name kElementNames[] = {
    {{50}, "blockquote"},
    {{51, 52}, "codeBlock"},
    {{53}, "definitionList"},
    {{54}, "definition"},
    {{55}, "definitionAbbreviation"},
    {{56}, "definitionCitation"},
    {{57}, "definitionGlossary"},
    {{58}, "definitionFootnote"},
    {{59}, "definitionLink"},
    {{61}, "heading"},
    {{62, 78}, "heading1"},
    {{63, 79}, "heading2"},
    {{64}, "heading3"},
    {{65}, "heading4"},
    {{66}, "heading5"},
    {{67}, "heading6"},
    {{68}, "hr"},
    {{69, 170}, "html"},
    {{70, 71}, "bulletList"},
    {{72, 73}, "orderedList"},
    {{74, 75}, "listItem"},
    {{76}, "metadata"},
    {{80}, "table"},
    {{84}, "toc"},
    {{98}, "criticAddition"},
    {{99}, "criticDeletion"},
    {{100}, "criticComment"},
    {{101, 102}, "criticSubstitution"},
    {{103}, "criticHighlight"},
    {{104}, "pairs"},
    {{105}, "angles"},
    {{106}, "codeSpan"},
    {{107}, "brackets"},
    {{108}, "abbreviation"},
    {{109}, "footnote"},
    {{110}, "glossary"},
    {{111}, "citation"},
    {{112}, "image"},
    {{113}, "variable"},
    {{114}, "braces"},
    {{115}, "emphasis"},
    {{116}, "math"},
    {{117}, "parens"},
    {{118}, "linkParens"},
    {{119}, "quoteSingle"},
    {{120}, "quoteDouble"},
    {{123}, "subscript"},
    {{124}, "superscript"},
    {{126}, "strong"},
    {{128}, "bracesDouble"},
    {{129}, "markup"},
    {{173}, "htmlComment"},
};

// Element -> delimiter kinds that take its markup colours, in order.
const std::pair<uint8_t, std::vector<uint8_t>> kMarkupColors[] = {
    {50, {195}},       {51, {157}},
    {53, {206}},       {80, {209}},
    {98, {85, 86}},    {100, {89, 90}},
    {99, {87, 88}},    {103, {96, 97}},
    {102, {91, 93}},   {101, {94, 95}},
    {69, {173}},       {62, {196}},
    {63, {197}},       {64, {198}},
    {65, {199}},       {66, {200}},
    {67, {201}},       {78, {202}},
    {79, {203}},       {70, {204}},
    {72, {205}},       {116, {174, 175, 176, 177, 178, 179}},
    {118, {146, 147}}, {105, {148, 149}},
    {114, {215, 216}}, {128, {150, 151}},
    {107, {136, 137}}, {117, {144, 145}},
    {120, {163}},      {119, {162}},
    {108, {138}},      {111, {141}},
    {109, {139}},      {110, {140}},
    {112, {142}},      {113, {143}},
    {106, {155}},      {115, {132, 133}},
    {126, {134, 135}}, {123, {185}},
    {124, {184}},
};

// Parent and the kinds that take its style: 61 ("heading") passes its own to the eight slots of
// "heading1" to "heading6".
const std::pair<uint8_t, std::vector<uint8_t>> kElementStyles[] = {
    {53, {54}},
    {69, {173}},
    {61, {62, 63, 64, 65, 66, 67, 78, 79}},
};

// Must stay the kind that the name table calls "markup", as the markers take their style from this
// slot.
constexpr uint8_t kMarkupSlot = 129;
const uint8_t kMarkerKinds[] = {
    155, 84,  68,  204, 205, 148, 149, 150, 151, 138, 141, 139, 140, 142, 143, 136, 137,
    85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  157, 132, 133, 189,
    190, 191, 192, 193, 194, 195, 206, 196, 197, 198, 199, 200, 201, 202, 203, 177, 176,
    179, 178, 175, 174, 144, 145, 163, 162, 134, 135, 185, 184, 209, 215, 216};

// The order matters: "linkParens" inherits from "parens" before "parens"
// inherits from "pairs".
const std::pair<uint8_t, std::vector<uint8_t>> kPairStyles[] = {
    {117, {118}},
    {104, {105, 114, 128, 107, 117, 120, 119}},
    {107, {108, 111, 109, 110, 112, 113}},
};

// A failed allocation gives null, which leaves the slot looking like one without a name.
char* copy_name(const char* name) {
  const size_t n = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, name, n);
  return copy;
}

}  // namespace

uint16_t syntax_theme_style_count() noexcept { return kStyleCount; }

char** syntax_theme_element_names() noexcept {
  auto** table = static_cast<char**>(std::calloc(kStyleCount, sizeof(char*)));
  if (table == nullptr) return nullptr;
  // Each slot gets its own copy, even where kinds share a name, so the free function can release
  // every entry exactly once.
  for (const auto& entry : kElementNames)
    for (uint8_t kind : entry.kinds) table[kind] = copy_name(entry.name);
  return table;
}

void syntax_theme_element_names_free(char** table) noexcept {
  if (table == nullptr) return;
  // Unnamed slots are null from calloc, and free ignores null. The index is wider than a kind
  // because a uint8_t would wrap from 255 to 0 and never reach 256.
  for (uint16_t i = 0; i < kStyleCount; ++i) std::free(table[i]);
  std::free(table);
}

void syntax_theme_inherit_styles(theme* t) noexcept {
  if (t == nullptr) return;
  // Runs before the style passes: 62 hands its markup colours to 196 before 62 itself inherits
  // from 61.
  for (const auto& [element, delimiters] : kMarkupColors)
    for (uint8_t delimiter : delimiters) theme_inherit_markup_colors(t, element, delimiter);
  for (const auto& [parent, children] : kElementStyles)
    for (uint8_t child : children) theme_inherit_style(t, parent, child);
  for (uint8_t marker : kMarkerKinds) theme_inherit_style(t, kMarkupSlot, marker);
  // Rows run top to bottom, so 107 inherits from 104 before it serves as the parent of 108 to 113.
  for (const auto& [parent, children] : kPairStyles)
    for (uint8_t child : children) theme_inherit_style(t, parent, child);
}

namespace {

template <class Read>
theme* load_with_table(Read read) {
  char** names = syntax_theme_element_names();
  theme* t = read(const_cast<const char* const*>(names));
  // Freed whether or not the read succeeded; a reader must not keep pointers into the table.
  syntax_theme_element_names_free(names);
  if (t == nullptr) {
    std::fputs("Error loading theme\n", stderr);
    return nullptr;
  }
  syntax_theme_inherit_styles(t);
  return t;
}

}  // namespace

theme* syntax_theme_load(const char* json_text, theme* defaults) noexcept {
  return load_with_table([&](const char* const* names) {
    // No text reads as invalid JSON.
    return theme_read_string(json_text != nullptr ? json_text : "", names, kStyleCount, defaults);
  });
}

theme* syntax_theme_load_file(const char* path, theme* defaults) noexcept {
  return load_with_table([&](const char* const* names) {
    // A null path takes the same route as a failed read: the message is printed and null returned.
    return path == nullptr ? nullptr : theme_read_file(path, names, kStyleCount, defaults);
  });
}
