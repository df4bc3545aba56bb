/*
 * Reads the process's soft address-space limit and sorts it into bands, so that at most one of the
 * two messages is non-empty for a given limit.
 */
#include "app/address_space_check.h"

#include <sys/resource.h>

#include <algorithm>

namespace app {

namespace {

// "5.0 GiB (ulimit -v 5242880)": the size as the limit is set in kilobytes.
QString limitText(std::int64_t bytes) {
  // One decimal can hide a small shortfall: 2147482624 bytes prints as 2.0 GiB, but the kilobyte
  // figure shows 2097151 against 2097152.
  return QStringLiteral("%1 GiB (ulimit -v %2)")
      .arg(double(bytes) / double(std::int64_t{1} << 30), 0, 'f', 1)
      .arg(bytes / 1024);
}

}  // namespace

std::optional<std::int64_t> addressSpaceLimit() {
  rlimit limit{};
  // A failed query counts as no limit, so neither message appears.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // Capped before the cast because rlim_t is unsigned; a huge limit could otherwise turn negative
  // and read as too small.
  return std::int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
}

QString addressSpaceShortfall(std::optional<std::int64_t> limit) {
  if (!limit || *limit >= kLeastAddressSpace) return {};
  return QStringLiteral(
             "The address space is limited to %1; Quivera needs at least %2. Raise the limit and "
             "start Quivera again.")
      .arg(limitText(*limit), limitText(kLeastAddressSpace));
}

QString previewAddressSpaceShortfall(std::optional<std::int64_t> limit) {
  if (!limit || *limit < kLeastAddressSpace || *limit >= kLeastPreviewAddressSpace) return {};
  return QStringLiteral(
             "The address space is limited to %1; the preview needs at least %2 and stays empty. "
             "Editing and saving work as usual.")
      .arg(limitText(*limit), limitText(kLeastPreviewAddressSpace));
}

}  // namespace app
