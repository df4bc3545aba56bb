/*
 * Lays out 16 bytes as UUID text and supplies pseudo-random numbers from two unrelated sources.
 * UUID bytes come from rand(), so random_seed_from_time affects them; the lagged-Fibonacci stream
 * keeps its own state and seeds itself on the first draw, always with the same seed. Its numbers
 * are made in batches, and a pointer walks the batch until a negative marker calls for the next.
 */
#include "markup/uuid.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

char* uuid_string_from_bytes(const unsigned char b[16]) noexcept {
  if (!b) return nullptr;
  auto* out = static_cast<char*>(std::malloc(37));
  if (!out) return nullptr;
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = out;
  for (int i = 0; i < 16; ++i) {
    // Groups of 4, 2, 2, 2 and 6 bytes: 32 digits, 4 hyphens and the terminator fill the 37 bytes.
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0F];
  }
  *p = '\0';
  return out;
}

char* uuid_random_string() noexcept {
  unsigned char b[16];
  for (auto& byte : b) byte = static_cast<unsigned char>(std::rand() & 0xFF);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so this digit is 8, 9, a or b: 0xE7 turns into 0xA7.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return uuid_string_from_bytes(b);
}

std::uint64_t random_mix(std::uint64_t a, std::uint64_t b, std::uint64_t c) noexcept {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
  return c;
}

void random_seed_from_time() noexcept {
  std::uint64_t a = static_cast<std::uint64_t>(std::clock());
  std::uint64_t b = static_cast<std::uint64_t>(std::time(nullptr));
  std::uint64_t c = static_cast<std::uint64_t>(std::clock());
  std::srand(static_cast<unsigned>(random_mix(a, b, c) & 0xFFFFFFFFu));
}

// The lagged-Fibonacci generator X(j) = (X(j-100) - X(j-37)) mod 2^30. One
// stream for the whole process: exports on several threads draw from it under
// one lock, so that none steps past the buffer's end marker.
namespace {

constexpr int KK = 100;
constexpr int LL = 37;
constexpr long MM = 1L << 30;
constexpr int QUALITY = 1009;
constexpr int TT = 70;
constexpr long kDefaultSeed = 310952L;

long ran_x[KK];
long ran_arr_buf[QUALITY];
// Negative, as no generated number can be. This marker means not seeded yet; ran_arr_started means
// seeded, with the buffer still to be filled.
long ran_arr_dummy = -1;
long ran_arr_started = -1;
long* ran_arr_ptr = &ran_arr_dummy;
std::mutex ran_lock;  // guards everything above

long mod_diff(long x, long y) { return (x - y) & (MM - 1); }
bool is_odd(long x) { return x & 1; }

void ran_array(long aa[], int n) {
  int i, j;
  for (j = 0; j < KK; j++) aa[j] = ran_x[j];
  for (; j < n; j++) aa[j] = mod_diff(aa[j - KK], aa[j - LL]);
  for (i = 0; i < LL; i++, j++) ran_x[i] = mod_diff(aa[j - KK], aa[j - LL]);
  // From i = 37 on, X(j-37) lies past the end of aa and is already in ran_x, hence the second
  // loop.
  for (; i < KK; i++, j++) ran_x[i] = mod_diff(aa[j - KK], ran_x[i - LL]);
}

void ran_start(long seed) {
  int t, j;
  long x[KK + KK - 1];
  long ss = (seed + 2) & (MM - 2);
  for (j = 0; j < KK; j++) {
    x[j] = ss;
    ss <<= 1;
    // The top bit re-enters at bit 1, so the values stay even and x[1]++ below makes the only odd
    // one.
    if (ss >= MM) ss -= MM - 2;
  }
  x[1]++;
  for (ss = seed & (MM - 1), t = TT - 1; t;) {
    for (j = KK - 1; j > 0; j--) x[j + j] = x[j], x[j + j - 1] = 0;
    for (j = KK + KK - 2; j >= KK; j--)
      x[j - (KK - LL)] = mod_diff(x[j - (KK - LL)], x[j]), x[j - KK] = mod_diff(x[j - KK], x[j]);
    if (is_odd(ss)) {
      for (j = KK; j > 0; j--) x[j] = x[j - 1];
      x[0] = x[KK];
      if (x[KK] % 2 == 1) x[LL] = mod_diff(x[LL], x[KK]);
    }
    if (ss)
      ss >>= 1;
    else
      t--;
  }
  for (j = 0; j < LL; j++) ran_x[j + KK - LL] = x[j];
  for (; j < KK; j++) ran_x[j - LL] = x[j];
  for (j = 0; j < 10; j++) ran_array(x, KK + KK - 1);
  ran_arr_ptr = &ran_arr_started;
}

long ran_arr_cycle() {
  if (ran_arr_ptr == &ran_arr_dummy) ran_start(kDefaultSeed);
  ran_array(ran_arr_buf, QUALITY);
  // Of the 1009 numbers just 100 are handed out: one returned here, 99 through the pointer, then
  // this marker.
  ran_arr_buf[KK] = -1;
  ran_arr_ptr = ran_arr_buf + 1;
  return ran_arr_buf[0];
}

}  // namespace

long lagged_random_next() noexcept {
  std::lock_guard hold(ran_lock);
  return *ran_arr_ptr >= 0 ? *ran_arr_ptr++ : ran_arr_cycle();
}
