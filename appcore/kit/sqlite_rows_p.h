// sqlite_rows_p.h: owned copies of query rows and malloc'd strings for the
// kit's list views.
#ifndef APPCORE_KIT_SQLITE_ROWS_P_H_
#define APPCORE_KIT_SQLITE_ROWS_P_H_

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "appcore/kit/sqlite_table_view.h"
#include "appcore/query/query.h"
#include "platform/dispatch.h"

namespace kit_detail {

template <auto Free>
struct c_free {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using c_string = std::unique_ptr<char, c_free<&std::free>>;
using sqlite_string = std::unique_ptr<char, c_free<&sqlite3_free>>;

// One copied row of a query, freed with its cells.
class RowCopy {
 public:
  RowCopy(sqlite_cached_query* q, std::int64_t row)
      : m_cells(row < 0 ? nullptr
                        : sqlite_cached_query_copy_row(q, static_cast<std::uint64_t>(row))),
        m_count(m_cells ? sqlite_cached_query_column_count(q) : 0) {}
  ~RowCopy() {
    if (!m_cells) return;
    sqlite_cells_free(m_cells, static_cast<std::uint64_t>(std::max(m_count, 0)));
    std::free(m_cells);
  }
  RowCopy(const RowCopy&) = delete;
  RowCopy& operator=(const RowCopy&) = delete;
  explicit operator bool() const { return m_cells != nullptr; }
  int count() const { return m_count; }
  const sqlite_cell& operator[](int i) const { return m_cells[i]; }
  std::int64_t rowid() const { return m_cells[0].kind == 1 ? m_cells[0].value.integer : 0; }

 private:
  sqlite_cell* m_cells;
  int m_count;
};

// Carries a commit from the query model's notifier thread to the main queue,
// where the owner's reload runs only while the owner exists. The owner keeps
// the token alive for as long as its query may call back (until the query is
// freed), and hands the token's address to the query as user data.
class ReloadToken : public std::enable_shared_from_this<ReloadToken> {
 public:
  ReloadToken(QObject* owner, std::function<void()> reload)
      : m_owner(owner), m_reload(std::move(reload)) {}

  static void changed(void* data) {
    std::shared_ptr<ReloadToken> token = static_cast<ReloadToken*>(data)->shared_from_this();
    platform::mainAsync([token] {
      if (token->m_owner) token->m_reload();
    });
  }

 private:
  QPointer<QObject> m_owner;  // read on the main thread only
  std::function<void()> m_reload;
};

// The stack a list view lives in, made on first use: the search field's
// edits go to the view's controlTextDidChange, and the noHeader option hides
// the header.
template <class View>
platform::StackView* enclosingListStack(View* view, QPointer<platform::StackView>& stack,
                                        QPointer<JNWSQLitePopupButton>& popup,
                                        QPointer<platform::SearchField>& field) {
  if (stack) return stack;
  const JNWListStack made =
      JNWMakeListStack(view, view->options, view, sqlite_cached_query_db(view->query()));
  popup = made.popup;
  field = made.field;
  if (made.field)
    QObject::connect(made.field, &QLineEdit::textChanged, view, &View::controlTextDidChange);
  if (view->options & JNWSQLiteViewOptions::noHeader) view->setHeaderVisible(false);
  stack = made.stack;
  return stack;
}

}  // namespace kit_detail

#endif  // APPCORE_KIT_SQLITE_ROWS_P_H_
