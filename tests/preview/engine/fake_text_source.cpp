/*
 * Gives the wrapper's tests a text whose state is a string, a caret range and two counters. An
 * edit swaps in a new string, moves both counters on and then posts the notice; an undo takes the
 * same path, while a save posts nothing. previewWithCaret() runs one wrapper over one such source.
 */
#include "tests/preview/engine/fake_text_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "preview/engine/zrn_engine.h"
#include "tests/platform/qt_test_support.h"

namespace engine_test {
namespace {

// Settings of the tests live in a folder of their own, set before anything
// reads the standard settings.
[[maybe_unused]] const bool kSettingsFolder = [] {
  // The process id keeps test processes running side by side out of each other's settings.
  const std::string folder = "/tmp/preview_engine_test_" + std::to_string(::getpid());
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  return true;
}();

}  // namespace

FakeTextSource::FakeTextSource(std::string text)
    : m_text(std::make_shared<const std::string>(std::move(text))) {}

void FakeTextSource::edit(std::string text, std::uint64_t caret) {
  m_text = std::make_shared<const std::string>(std::move(text));
  m_edited = {caret, 0};
  ++m_hash;
  ++m_entry;
  m_dirty = true;
  // Posted last, so an observer reading the source finds the new state.
  platform::NotificationCenter::defaultCenter().post(
      preview::kTextStorageDidProcessEditingNotification, static_cast<preview::TextSource*>(this));
}

void FakeTextSource::undoTo(std::string text, std::uint64_t hash) {
  // For hash 7, 6 is stored and edit() makes it 7; 0 wraps round and back.
  m_hash = hash - 1;  // edit() counts it up
  edit(std::move(text));
}

void FakeTextSource::save() {
  m_dirty = false;
  ++m_entry;
  ++m_hash;
}

NoticeCounter::NoticeCounter(const QString& name, const void* sender) {
  // The callback shares ownership of the count, not of this object.
  m_token = platform::NotificationCenter::defaultCenter().addObserver(
      name, sender, [count = m_count](const platform::Notification&) { ++*count; });
}

QByteArray previewWithCaret(std::string text, std::uint64_t caret) {
  FakeTextSource source;
  // Edited before connecting, so the wrapper starts with this text and caret.
  source.edit(std::move(text), caret);
  preview::ZRNEngine wrapper;
  wrapper.setConnectedTextStorage(&source);
  wrapper.startObservingPreview();
  qt_test_support::spinUntil([&] { return !wrapper.previewHTMLUtf8().isNull(); });
  qt_test_support::spinUntil([&] { return !wrapper.isUpdating(); });
  QByteArray html = wrapper.previewHTMLUtf8();
  wrapper.stopObservingPreview();
  return html;
}

}  // namespace engine_test
