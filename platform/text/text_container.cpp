/*
 * Keeps the geometry of a text region and has its layout manager discard the layout when the width
 * or padding changes; a new height alone is just stored.
 */
#include "platform/text/text_container.h"

#include "platform/text/layout_manager.h"

namespace platform {

TextContainer::TextContainer(QSizeF size) : m_size(size) {}

TextContainer::~TextContainer() {
  // The manager may have moved on to another container, whose link must stay.
  if (m_layoutManager != nullptr && m_layoutManager->textContainer() == this)
    m_layoutManager->setTextContainer(nullptr);
}

void TextContainer::setSize(QSizeF size) {
  const bool widthChanged = size.width() != m_size.width();
  m_size = size;
  if (widthChanged && m_layoutManager != nullptr) m_layoutManager->invalidateAllLayout();
}

void TextContainer::setLineFragmentPadding(double padding) {
  if (padding == m_lineFragmentPadding) return;
  m_lineFragmentPadding = padding;
  if (m_layoutManager != nullptr) m_layoutManager->invalidateAllLayout();
}

}  // namespace platform
