#include "app/address_space_check.h"

#include <sys/resource.h>

#include <algorithm>

namespace app {

namespace {

QString gibibytes(std::int64_t bytes) {
  return QStringLiteral("%1 GiB").arg(double(bytes) / double(std::int64_t{1} << 30), 0, 'f', 1);
}

}  // namespace

std::optional<std::int64_t> addressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return std::int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
}

QString addressSpaceShortfall(std::optional<std::int64_t> limit) {
  if (!limit || *limit >= kLeastAddressSpace) return {};
  return QStringLiteral(
             "The address space is limited to %1 (ulimit -v %2); Quivera needs at least %3 "
             "(ulimit -v %4). Raise the limit and start Quivera again.")
      .arg(gibibytes(*limit))
      .arg(*limit / 1024)
      .arg(gibibytes(kLeastAddressSpace))
      .arg(kLeastAddressSpace / 1024);
}

QString previewAddressSpaceShortfall(std::optional<std::int64_t> limit) {
  if (!limit || *limit < kLeastAddressSpace || *limit >= kLeastPreviewAddressSpace) return {};
  return QStringLiteral(
             "The address space is limited to %1 (ulimit -v %2); the preview needs at least %3 "
             "(ulimit -v %4) and stays empty. Editing and saving work as usual.")
      .arg(gibibytes(*limit))
      .arg(*limit / 1024)
      .arg(gibibytes(kLeastPreviewAddressSpace))
      .arg(kLeastPreviewAddressSpace / 1024);
}

}  // namespace app
