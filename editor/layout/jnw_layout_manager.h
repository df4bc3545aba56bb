// jnw_layout_manager.h: the editor's layout manager. It tells its listeners
// about every edit of its storage (the line-number ruler follows the line
// starts with it) and keeps the line of a link unbroken at its blanks.
// Main thread only.
#ifndef EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_
#define EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_

#include <functional>
#include <memory>
#include <vector>

#include "platform/text/layout_manager.h"

namespace editor {

class JNWLayoutManager : public platform::LayoutManager {
 public:
  // mask: platform::editmask bits; range: the edited characters in the new
  // text; delta: the change in length.
  using EditListener =
      std::function<void(unsigned mask, platform::TextRange range, qsizetype delta)>;

  // Adds a listener; it stays until the returned handle is destroyed.
  std::shared_ptr<void> addEditListener(EditListener listener);

  void processEditingForTextStorage(platform::TextStorage& storage, unsigned mask,
                                    platform::TextRange range, qsizetype changeInLength,
                                    platform::TextRange invalidatedRange) override;

 protected:
  bool shouldBreakLineByWordBeforeCharacter(qsizetype index) override;

 private:
  std::vector<std::weak_ptr<EditListener>> m_listeners;
};

}  // namespace editor

#endif  // EDITOR_LAYOUT_JNW_LAYOUT_MANAGER_H_
