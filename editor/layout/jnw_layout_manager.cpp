#include "editor/layout/jnw_layout_manager.h"

#include "platform/text/text_storage.h"

namespace editor {

std::shared_ptr<void> JNWLayoutManager::addEditListener(EditListener listener) {
  auto handle = std::make_shared<EditListener>(std::move(listener));
  m_listeners.push_back(handle);
  return handle;
}

void JNWLayoutManager::processEditingForTextStorage(platform::TextStorage& storage, unsigned mask,
                                                    platform::TextRange range,
                                                    qsizetype changeInLength,
                                                    platform::TextRange invalidatedRange) {
  platform::LayoutManager::processEditingForTextStorage(storage, mask, range, changeInLength,
                                                        invalidatedRange);
  std::erase_if(m_listeners, [](const auto& weak) { return weak.expired(); });
  const auto listeners = m_listeners;
  for (const auto& weak : listeners)
    if (auto listener = weak.lock()) (*listener)(mask, range, changeInLength);
}

bool JNWLayoutManager::shouldBreakLineByWordBeforeCharacter(qsizetype index) {
  // A link's text stays on one line where it can: no break at its blanks.
  if (platform::TextStorage* storage = textStorage()) {
    if (index > 0 && index < storage->length() &&
        storage->attribute(platform::attr::link, index).isValid() &&
        storage->attribute(platform::attr::link, index - 1).isValid())
      return false;
  }
  return platform::LayoutManager::shouldBreakLineByWordBeforeCharacter(index);
}

}  // namespace editor
