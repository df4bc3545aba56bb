// layout_manager_p.h: what the layout manager's source files
// (layout_manager.cpp, line_breaking.cpp) share; not part of its interface.
#ifndef PLATFORM_TEXT_LAYOUT_MANAGER_P_H_
#define PLATFORM_TEXT_LAYOUT_MANAGER_P_H_

namespace platform::layoutmanager {

// Ends a line inside a paragraph: the characters as laid out hold it for
// every control character that acts as a line, paragraph or container break.
inline constexpr char16_t kLineSeparator = 0x2028;

}  // namespace platform::layoutmanager

#endif  // PLATFORM_TEXT_LAYOUT_MANAGER_P_H_
