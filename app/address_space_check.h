// address_space_check.h: whether the address-space limit (ulimit -v) leaves
// the program enough to work in; checked once at start-up.
#ifndef APP_ADDRESS_SPACE_CHECK_H_
#define APP_ADDRESS_SPACE_CHECK_H_

#include <QString>
#include <cstdint>
#include <optional>

namespace app {

// The least address-space limit the program works under (measured: at 2 GiB
// it starts, opens a window, takes and saves a 5 MB paste, and opens files of
// up to about 9.5 MB, dense markup included, highlighted and with their
// outline; 9.6 MB is refused).
inline constexpr std::int64_t kLeastAddressSpace = std::int64_t{2} << 30;

// The least limit under which the preview shows: the web engine's page
// process reserves 41.5 GiB of address space at its start, and under a
// limit of 40 GiB it does not start (measured).
inline constexpr std::int64_t kLeastPreviewAddressSpace = std::int64_t{42} << 30;

// The limit of this process (RLIMIT_AS); nullopt when there is none.
std::optional<std::int64_t> addressSpaceLimit();

// What to tell the user when `limit` is too small for the program; empty
// when it is large enough or there is none.
QString addressSpaceShortfall(std::optional<std::int64_t> limit);

// What to tell the user when `limit` leaves the program room to work but
// not the preview; empty otherwise.
QString previewAddressSpaceShortfall(std::optional<std::int64_t> limit);

}  // namespace app

#endif  // APP_ADDRESS_SPACE_CHECK_H_
