// table_rows.h: the rows of a table flattened into one string, each field
// with its length, so that one comparison tells whether a table would get
// the rows it holds.
#ifndef PREVIEW_ENGINE_TABLE_ROWS_H_
#define PREVIEW_ENGINE_TABLE_ROWS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace preview {

class TableRows {
 public:
  TableRows() = default;
  // Room for as many bytes as `last` holds.
  explicit TableRows(const std::optional<std::string>& last) {
    if (last) m_bytes.reserve(last->size());
  }
  // A text field; null differs from every text.
  void text(const char* s) {
    if (!s) {
      number(~std::uint64_t{0});
      return;
    }
    text(std::string_view(s));
  }
  void text(std::string_view s) {
    number(s.size());
    m_bytes.append(s);
  }
  void number(std::uint64_t n) { m_bytes.append(reinterpret_cast<const char*>(&n), sizeof n); }
  std::string take() { return std::move(m_bytes); }

 private:
  std::string m_bytes;
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_TABLE_ROWS_H_
