#include "platform/text/text_container.h"

#include "platform/text/layout_manager.h"

namespace platform {

TextContainer::TextContainer(QSizeF size) : size_(size) {}

TextContainer::~TextContainer() {
  if (layoutManager_ != nullptr && layoutManager_->textContainer() == this)
    layoutManager_->setTextContainer(nullptr);
}

void TextContainer::setSize(QSizeF size) {
  const bool widthChanged = size.width() != size_.width();
  size_ = size;
  if (widthChanged && layoutManager_ != nullptr) layoutManager_->invalidateAllLayout();
}

void TextContainer::setLineFragmentPadding(double padding) {
  if (padding == lineFragmentPadding_) return;
  lineFragmentPadding_ = padding;
  if (layoutManager_ != nullptr) layoutManager_->invalidateAllLayout();
}

}  // namespace platform
