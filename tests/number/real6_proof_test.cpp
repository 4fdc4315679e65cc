// The fast six-byte real operations against two judges: the slow twin, bit for bit and
// error for error, and exact rational arithmetic for the properties the steps guarantee.
// REAL6_CHECK_LEVEL=long widens every check (the real6-long-check target).

#include <gtest/gtest.h>
#if defined(MARKET_HAVE_GMP)
#include <gmpxx.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "number/real6.h"
#include "number/real6_text.h"
#include "tests/number/reference/operands.h"
#include "tests/number/reference/slow_real6.h"

namespace {

using operands::Bytes;
using runtime::Real6;
using runtime::RunError;

enum class Op { Add, Multiply, Divide };
// The enumerator's value also seeds the random operands in AgreesOnRandomOperands, so reordering
// Op changes which cases run there.
constexpr Op BinaryOps[] = {Op::Add, Op::Multiply, Op::Divide};

const char* Name(Op op) {
  return op == Op::Add ? "Add" : op == Op::Multiply ? "Multiply" : "Divide";
}

// The bytes are shown in storage order: the exponent first, the sign with the top significand bits
// last. The text takes 17 characters and a terminator, which fits the 24 held here.
std::string Hex(const Bytes& bytes) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

std::string Show(const slow::Result& r) {
  return r.code != 0 ? "error " + std::to_string(r.code) : Hex(r.bytes);
}

// Turns a RunError into its code with zero bytes beside it, so that an error compares as a plain
// value just as a result does. An exception of another type passes through, and on a worker thread
// of Parallel that ends the whole test program.
slow::Result Fast(Op op, const Bytes& a, const Bytes& b) {
  try {
    const Real6 x(a);
    const Real6 y(b);
    const Real6 r = op == Op::Add        ? runtime::Add(x, y)
                    : op == Op::Multiply ? runtime::Multiply(x, y)
                                         : runtime::Divide(x, y);
    return {r.ToBytes(), 0};
  } catch (const RunError& error) {
    return {{}, error.Code()};
  }
}

slow::Result Slow(Op op, const Bytes& a, const Bytes& b) {
  return op == Op::Add        ? slow::Add(a, b)
         : op == Op::Multiply ? slow::Multiply(a, b)
                              : slow::Divide(a, b);
}

// The calls to this stand under MARKET_HAVE_GMP, so a build without that library leaves it unused
// and would warn but for the attribute.
[[maybe_unused]] slow::IntegerResult FastRound(const Bytes& a) {
  try {
    return {runtime::RoundToInt32(Real6(a)), 0};
  } catch (const RunError& error) {
    return {0, error.Code()};
  }
}

// Counts the cases and reports the first few failures of a check that runs on threads.
class Tally {
 public:
  explicit Tally(std::string what) : what_(std::move(what)) {}
  // The total appears when the Tally leaves its scope. In the tests that use Parallel the workers
  // have been joined by then, so the number is final.
  ~Tally() {
    std::printf("[ checked  ] %s: %llu cases\n", what_.c_str(),
                static_cast<unsigned long long>(cases_.load()));
  }
  // Callers add once for a whole slice or loop rather than once per case, which keeps threads from
  // contending for the counter.
  void Count(std::uint64_t n) { cases_ += n; }
  void Fail(const std::string& message) {
    // The atomic increment gives each failing thread its own number, so ten messages at most are
    // reported however many threads fail together. Later failures are only counted; the test has
    // failed already.
    if (++failures_ <= 10) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ADD_FAILURE() << what_ << ": " << message;
    }
  }

 private:
  std::string what_;
  std::atomic<std::uint64_t> cases_{0};
  std::atomic<int> failures_{0};
  std::mutex mutex_;
};

// Runs body(first, last) over [0, count) in slices on every processor.
void Parallel(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
  // hardware_concurrency may return 0 when the number of processors is unknown; one thread is then
  // used, which also keeps the division below from dividing by zero.
  const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
  // Rounded up, so that no more slices than threads are needed: 10 cases on 4 threads give slices
  // of 3, as 0-3, 3-6, 6-9 and 9-10. A count of 0 gives a slice of 0, but the loop then ends
  // before its first step.
  const std::size_t slice = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (std::size_t first = 0; first < count; first += slice) {
    // Each thread gets its own copy of body, but what the body captured by reference is still
    // shared, so anything it writes must be atomic, locked or local to the slice.
    workers.emplace_back(body, first, std::min(count, first + slice));
  }
  // Joining here keeps the caller's locals alive for as long as the workers refer to them.
  for (std::thread& worker : workers) {
    worker.join();
  }
}

void CompareWithTwin(Op op, const Bytes& a, const Bytes& b, Tally& tally) {
  // The whole result is compared, bytes and error code together, so two different errors count as
  // a mismatch as much as two different values do.
  const slow::Result fast = Fast(op, a, b);
  const slow::Result slow = Slow(op, a, b);
  if (fast != slow) {
    tally.Fail(std::string(Name(op)) + "(" + Hex(a) + ", " + Hex(b) + ") gave " + Show(fast) +
               ", the slow twin " + Show(slow));
  }
}

TEST(SlowTwin, AgreesOnTableOperandsAndTheirPartners) {
  const std::vector<Bytes>& table = operands::Table();
  for (const Op op : BinaryOps) {
    Tally tally(std::string(Name(op)) + " on table operands");
    Parallel(table.size(), [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        const Bytes& a = table[i];
        // The long level pairs the table with itself, which grows with the square of its size;
        // otherwise each operand meets only the partners chosen for it.
        const std::vector<Bytes> partners = operands::LongLevel() ? table : operands::Partners(a);
        for (const Bytes& b : partners) {
          CompareWithTwin(op, a, b, tally);
          // The second call swaps the operands: a / b and b / a are different cases, and an
          // addition that mishandles the smaller operand might do so in one position only.
          CompareWithTwin(op, b, a, tally);
        }
        tally.Count(2 * partners.size());
      }
    });
  }
}

TEST(SlowTwin, AgreesOnRandomOperands) {
  const std::size_t perOperation = operands::LongLevel() ? 100'000'000 : 3'000'000;
  for (const Op op : BinaryOps) {
    Tally tally(std::string(Name(op)) + " on random operands");
    Parallel(perOperation, [&](std::size_t first, std::size_t last) {
      // Slices start at different positions and op is 0, 1 or 2, so no two seeds agree: a slice
      // starting at 1000 uses 3000, 3001 and 3002. Slice starts depend on the number of
      // processors, so another machine draws other operands.
      std::mt19937_64 random(first * 3 + static_cast<std::size_t>(op));
      for (std::size_t i = first; i < last; ++i) {
        // C++ leaves open which of the two draws happens first, so a failing pair is best repeated
        // from the bytes in its message rather than from the seed.
        CompareWithTwin(op, operands::Random(random), operands::Random(random), tally);
      }
      tally.Count(last - first);
    });
  }
}

// Zero, the ends of the range, and the numbers beside and at each power of two, where the bit
// length and so the exponent changes. Some repeat, such as 0 for k = 0, which costs only a second
// check.
[[maybe_unused]] std::vector<std::int32_t> BoundaryIntegers() {
  std::vector<std::int32_t> list = {0, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  // Stops at 2^30, since 2^31 does not fit in 32 bits; the values next to that limit are in the
  // list from the start.
  for (int k = 0; k < 31; ++k) {
    const std::int64_t power = std::int64_t{1} << k;
    for (const std::int64_t n : {power - 1, power, power + 1, -power - 1, -power, -power + 1}) {
      list.push_back(static_cast<std::int32_t>(n));
    }
  }
  return list;
}

#if defined(MARKET_HAVE_GMP)
// The exact value of a six-byte real.
mpq_class Exact(const Bytes& bytes) {
  // An exponent byte of 0 makes the value zero whatever the other five bytes hold.
  if (bytes[0] == 0) {
    return 0;
  }
  // The leading significand bit is always one and is not stored; the sign takes its place in byte
  // 5. It is put back here, and the lower bytes follow from byte 4 down to byte 1, the least
  // significant.
  mpz_class significand = (bytes[5] & 0x7F) | 0x80;
  for (int i = 4; i >= 1; --i) {
    significand = significand * 256 + bytes[i];
  }
  mpq_class value = significand;
  // The significand is an integer from 2^39 up to but not including 2^40, so its unit is
  // 2^(exponent - 168). An exponent byte of 129 with no fraction bits gives 2^39 * 2^-39 = 1.
  const int power = bytes[0] - 168;
  if (power >= 0) {
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 2, static_cast<unsigned long>(power));
    value *= scale;
  } else {
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 2, static_cast<unsigned long>(-power));
    value /= scale;
  }
  return (bytes[5] & 0x80) != 0 ? mpq_class(-value) : value;
}

// Rounds toward minus infinity. The callers pass magnitudes, for which this simply drops the
// fraction; a rounding of halves away from zero has to put the sign back afterwards.
mpz_class Floor(const mpq_class& x) {
  mpz_class result;
  mpz_fdiv_q(result.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
  return result;
}

// The power must not be negative: the cast would turn it into an enormous exponent. Power2 takes
// either sign.
mpz_class PowerOfTwo(int power) {
  mpz_class value;
  mpz_ui_pow_ui(value.get_mpz_t(), 2, static_cast<unsigned long>(power));
  return value;
}

// The six-byte real nearest to x, halves away from zero, with its exponent unbounded: an
// exponent above 255 means overflow, 0 or below a value too small for the format.
struct Nearest {
  // A Nearest left as built stands for zero, and its exponent is then 0 as well, so a test for an
  // exponent below 1 also catches zero.
  bool zero = true;
  int exponent = 0;
  bool negative = false;
  // The 39 bits below the leading one, which is implied as it is in the stored form.
  std::uint64_t fraction = 0;

  // Magnitudes in order: the exponent, then the fraction.
  [[nodiscard]] std::int64_t Key() const {
    // Neighbouring magnitudes differ by exactly one, even across exponents: fraction 2^39 - 1 at
    // one exponent is followed by fraction 0 at the next. The sign is left out and has to be
    // compared separately.
    return zero ? 0 : (std::int64_t{exponent} << 39) + static_cast<std::int64_t>(fraction);
  }
  [[nodiscard]] Bytes ToBytes() const {
    return zero ? Bytes{} : operands::Make(exponent, negative, fraction);
  }
};

Nearest NearestTo(const mpq_class& x) {
  Nearest nearest;
  // Zero has no exponent to find; scaling it would leave it under 2^39 for ever and the second
  // loop below would not end.
  if (x == 0) {
    return nearest;
  }
  nearest.zero = false;
  nearest.negative = x < 0;
  const mpq_class magnitude = abs(x);
  // 2^(e - 129) <= |x| < 2^(e - 128): start from the bit lengths, then correct.
  int exponent = static_cast<int>(mpz_sizeinbase(magnitude.get_num_mpz_t(), 2)) -
                 static_cast<int>(mpz_sizeinbase(magnitude.get_den_mpz_t(), 2)) + 129;
  // Scales the magnitude so that, with the right exponent, the 40 bits to keep form the integer
  // part and the rest is a fraction. For 1 the exponent is 129, and the scaled value is 2^39.
  const auto scaleTo = [&](int e) {
    const int power = 168 - e;
    return power >= 0 ? mpq_class(magnitude * PowerOfTwo(power))
                      : mpq_class(magnitude / PowerOfTwo(-power));
  };
  mpq_class scaled = scaleTo(exponent);
  while (scaled >= PowerOfTwo(40)) {
    scaled = scaleTo(++exponent);
  }
  // The estimate from bit lengths is either right or one too high. For 1/3 the lengths are 1 and
  // 2, which gives 128 and a scaled value of 2^40 / 3, below 2^39; one step down to 127 is
  // correct, as 2^-2 <= 1/3 < 2^-1.
  while (scaled < PowerOfTwo(39)) {
    scaled = scaleTo(--exponent);
  }
  // Adding a half and dropping the fraction rounds halves up; as this works on the magnitude, it
  // means away from zero for either sign.
  mpz_class rounded = Floor(scaled + mpq_class(1, 2));
  // Rounding can carry through all 40 bits: 2^40 - 1/4 becomes 2^40, which needs 41. The same
  // value is then written as 2^39 with the exponent one higher.
  if (rounded == PowerOfTwo(40)) {
    rounded = PowerOfTwo(39);
    ++exponent;
  }
  nearest.exponent = exponent;
  nearest.fraction = static_cast<std::uint64_t>(mpz_class(rounded - PowerOfTwo(39)).get_ui());
  return nearest;
}

// The quotient by zero does not exist as a rational, so b must not be zero for Divide.
// JudgeExactly turns such operands away before it calls this.
mpq_class ExactResult(Op op, const Bytes& a, const Bytes& b) {
  switch (op) {
    case Op::Add:
      return Exact(a) + Exact(b);
    case Op::Multiply:
      return Exact(a) * Exact(b);
    case Op::Divide:
      return Exact(a) / Exact(b);
  }
  return 0;
}

// A zero operand counts as having no sign, even when the top bit of its byte 5 is set.
bool OppositeSigns(const Bytes& a, const Bytes& b) {
  return a[0] != 0 && b[0] != 0 && (a[5] >> 7) != (b[5] >> 7);
}

// The described exceptions of Add with opposite signs: the smaller operand lost bits off
// the working register, or the exponents are exactly 41 apart.
bool AddMayRoundAway(const Bytes& a, const Bytes& b) {
  // With equal exponents a is taken as the smaller, which does no harm: the distance is 0 and the
  // answer is false either way.
  const Bytes& smaller = a[0] <= b[0] ? a : b;
  const int distance = std::max(a[0], b[0]) - std::min(a[0], b[0]);
  if (distance == 41) {
    return true;
  }
  // Builds the 40-bit significand of the smaller operand with its leading bit restored, then moves
  // it up by 8 so that it sits at the top of 48 bits with eight spare bits below.
  std::uint64_t register48 = ((std::uint64_t{smaller[5]} & 0x7F) | 0x80) << 32;
  for (int i = 1; i <= 4; ++i) {
    register48 |= std::uint64_t{smaller[i]} << (8 * (i - 1));
  }
  register48 <<= 8;
  // Aligning the smaller operand shifts it right by the distance, and the mask picks the bits that
  // fall off. The spare bits absorb up to 8 places; at distance 9 the lowest significand bit is
  // lost, if it is set.
  return distance > 0 && distance < 41 && (register48 & ((std::uint64_t{1} << distance) - 1)) != 0;
}

void JudgeExactly(Op op, const Bytes& a, const Bytes& b, Tally& tally) {
  if (a[0] == 0 || b[0] == 0) {
    return;  // zero operands pass bytes through or give zero: the twin covers them
  }
  const slow::Result fast = Fast(op, a, b);
  // The exact result is rounded with its exponent unbounded, so overflow and underflow can be told
  // from the exponent before any bytes are compared.
  const Nearest nearest = NearestTo(ExactResult(op, a, b));
  const std::string call = std::string(Name(op)) + "(" + Hex(a) + ", " + Hex(b) + ") gave " +
                           Show(fast) + ", nearest " + Hex(nearest.ToBytes()) + " exponent " +
                           std::to_string(nearest.exponent);
  if (!nearest.zero && nearest.exponent > 255) {
    if (fast.code != 205) tally.Fail(call + ": expected overflow");
    return;
  }
  // Overflow has been dealt with, and the divisor is not zero, so no error is acceptable from here
  // on.
  if (fast.code != 0) {
    tally.Fail(call);
    return;
  }
  // Only the exponent byte is looked at, since it alone makes a value zero.
  const bool fastZero = fast.bytes[0] == 0;
  if (nearest.zero || nearest.exponent <= 0) {
    if (!fastZero) tally.Fail(call + ": expected zero");
    return;
  }
  if (fast.bytes == nearest.ToBytes()) {
    return;
  }
  if (op == Op::Add && OppositeSigns(a, b)) {
    // The exponent is at least 1 here, so this accepts a zero only where the nearest value has the
    // smallest exponent the format holds.
    const bool tinyResult = fastZero && nearest.exponent <= 1;
    // Fast's value needs no rounding, so this merely splits it into sign, exponent and fraction
    // for the comparison of keys.
    const Nearest given = NearestTo(Exact(fast.bytes));
    const bool oneUnitAway =
        !fastZero && given.negative == nearest.negative && given.Key() == nearest.Key() + 1;
    // The unit is accepted in one direction only, away from zero, and only where AddMayRoundAway
    // explains it. A result one unit too small still fails.
    if (tinyResult || (oneUnitAway && AddMayRoundAway(a, b))) {
      return;
    }
  }
  tally.Fail(call);
}

TEST(ExactArithmetic, OperationsReturnTheNearestValueOrTheDescribedExceptions) {
  const std::vector<Bytes>& table = operands::Table();
  // The short level takes every fifth table operand, counted from the start of each slice, so
  // which ones are taken depends on the number of threads.
  const std::size_t stride = operands::LongLevel() ? 1 : 5;
  const std::size_t randomCases = operands::LongLevel() ? 20'000'000 : 40'000;
  for (const Op op : BinaryOps) {
    Tally tally(std::string(Name(op)) + " against exact results");
    Parallel(table.size(), [&](std::size_t first, std::size_t last) {
      // Counted as the loop goes, because the stride and the number of partners make the total
      // differ from the slice length.
      std::uint64_t cases = 0;
      for (std::size_t i = first; i < last; i += stride) {
        const std::vector<Bytes> partners =
            operands::LongLevel() ? table : operands::Partners(table[i]);
        for (const Bytes& b : partners) {
          JudgeExactly(op, table[i], b, tally);
          JudgeExactly(op, b, table[i], tally);
          cases += 2;
        }
      }
      tally.Count(cases);
    });
    Parallel(randomCases, [&](std::size_t first, std::size_t last) {
      // The operation has no part in the seed, so all three operations are judged on the same
      // random operands.
      std::mt19937_64 random(first + 99);
      for (std::size_t i = first; i < last; ++i) {
        JudgeExactly(op, operands::Random(random), operands::Random(random), tally);
      }
      tally.Count(last - first);
    });
  }
}

TEST(ExactArithmetic, FromInt32IsExact) {
  Tally tally("FromInt32");
  std::vector<std::int32_t> integers = BoundaryIntegers();
  std::mt19937 random(5);
  const std::size_t randomCases = operands::LongLevel() ? 10'000'000 : 200'000;
  for (std::size_t i = 0; i < randomCases; ++i) {
    integers.push_back(static_cast<std::int32_t>(random()));
  }
  for (const std::int32_t n : integers) {
    const Bytes fast = runtime::FromInt32(n).ToBytes();
    const slow::Result slow = slow::FromInt32(n);
    // The magnitude of a 32-bit integer fits in the 40-bit significand, so equality is required
    // here and not merely the nearest value.
    if (fast != slow.bytes || Exact(fast) != mpq_class(n)) {
      tally.Fail(std::to_string(n) + " gave " + Hex(fast) + ", the slow twin " + Show(slow));
    }
  }
  tally.Count(integers.size());
}

TEST(ExactArithmetic, RoundToInt32IsTheNearestIntegerOr207) {
  Tally tally("RoundToInt32");
  std::vector<Bytes> values = operands::Table();
  std::mt19937_64 random(6);
  const std::size_t randomCases = operands::LongLevel() ? 10'000'000 : 200'000;
  for (std::size_t i = 0; i < randomCases; ++i) {
    Bytes value = operands::Random(random);
    // Exponents run from 120 to 164, so magnitudes go from 2^-9 to just under 2^36. That takes in
    // values that round to 0 or 1 and both sides of 2^31, which has exponent 160.
    value[0] = static_cast<std::uint8_t>(120 + random() % 45);  // around the 32-bit range
    values.push_back(value);
  }
  for (const Bytes& value : values) {
    const slow::IntegerResult fast = FastRound(value);
    const mpq_class exact = Exact(value);
    const mpz_class magnitude = Floor(abs(exact) + mpq_class(1, 2));  // halves away from zero
    const mpz_class nearest = exact < 0 ? mpz_class(-magnitude) : magnitude;
    // Tested after rounding, as that decides the edges: 2147483647.5 becomes 2147483648 and is
    // refused, while -2147483648.25 becomes -2147483648 and fits.
    const bool fits = nearest >= INT32_MIN && nearest <= INT32_MAX;
    const slow::IntegerResult expected =
        fits ? slow::IntegerResult{static_cast<std::int32_t>(nearest.get_si()), 0}
             : slow::IntegerResult{0, 207};
    // The slow twin is held to the exact answer as well, so the two cannot pass by sharing a
    // mistake. The message shows only the fast result, even when the twin is the one that differs.
    if (fast != expected || slow::RoundToInt32(value) != expected) {
      tally.Fail(Hex(value) + " gave " + std::to_string(fast.value) + " / code " +
                 std::to_string(fast.code));
    }
  }
  tally.Count(values.size());
}

// The exact value of a decimal written as "-12.345", "1e+20" or "1.5e-39".
mpq_class ParseDecimal(const std::string& text) {
  std::size_t at = 0;
  const bool negative = text[at] == '-';
  at += negative ? 1 : 0;
  mpz_class digits = 0;
  int exponent = 0;
  bool point = false;
  for (; at < text.size() && text[at] != 'e'; ++at) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    // The digits gather into one integer, and each digit after the point lowers the exponent by
    // one: -12.345 becomes 12345 with exponent -3, and the sign is applied at the end.
    digits = digits * 10 + (text[at] - '0');
    exponent -= point ? 1 : 0;
  }
  if (at < text.size()) {
    exponent += std::stoi(text.substr(at + 1));
  }
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(exponent)));
  mpq_class value = exponent >= 0 ? mpq_class(digits * scale) : mpq_class(digits, scale);
  // A rational built from a numerator and a denominator is not reduced, as in 12345 / 1000, and
  // GMP's comparisons and arithmetic rely on the reduced form.
  value.canonicalize();
  return negative ? mpq_class(-value) : value;
}

// Zeros at both ends only place the point and are not counted: 0.0100 has one digit, 100051 has
// six and 1e+20 has one. A text of zeros has none.
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "" : digits.substr(first);
  const std::size_t last = digits.find_last_not_of('0');
  return static_cast<int>(last == std::string::npos ? 0 : last + 1);
}

// Reading is judged by NearestTo and not by ReadAmount, so the checks of written text do not
// depend on the library's own reader.
bool ReadsBack(const mpq_class& decimal, const Bytes& bytes) {
  return NearestTo(decimal).ToBytes() == bytes;
}

// No decimal of fewer significant digits reads back: the two nearest with one digit
// fewer, below and above, both miss.
bool NoShorterReadsBack(const Bytes& bytes, int digits) {
  if (digits <= 1) {
    return true;
  }
  const mpq_class value = abs(Exact(bytes));
  // 10^k <= value < 10^(k+1)
  int k = 0;
  const auto power = [](int e) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(e)));
    return e >= 0 ? mpq_class(p) : mpq_class(1, p);
  };
  while (power(k) > value) --k;
  while (power(k + 1) <= value) ++k;
  // The place of the last digit when one digit fewer is written. For 2.5, with two digits and k =
  // 0, the unit is 1 and the candidates are 2 and 3.
  const mpq_class unit = power(k - (digits - 1) + 1);
  const mpq_class below = Floor(value / unit) * unit;
  const bool negative = (bytes[5] & 0x80) != 0;
  const auto signed_ = [&](const mpq_class& x) { return negative ? mpq_class(-x) : x; };
  // The decimals that read back as one value form an unbroken range around it. If the closest
  // shorter decimal on each side misses, those further out, or shorter still, miss too.
  return !ReadsBack(signed_(below), bytes) && !ReadsBack(signed_(below + unit), bytes);
}

// Of the two decimals of the written one's length around the value, the one written is
// the nearer when both read back, and on a tie the one whose last digit is even.
bool NearerOrEvenOfItsLength(const Bytes& bytes, const std::string& text) {
  const mpq_class value = abs(Exact(bytes));
  const mpq_class written = abs(ParseDecimal(text));
  if (written == value) {
    return true;
  }
  const auto power = [](int e) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(e)));
    return e >= 0 ? mpq_class(p) : mpq_class(1, p);
  };
  // Taken from the written decimal and not from the value, because rounding up may carry the text
  // to the next power of ten.
  int k = 0;  // 10^k <= written < 10^(k+1)
  while (power(k) > written) --k;
  while (power(k + 1) <= written) ++k;
  // The place of the last significant digit written: 2.5 has k = 0 and two digits, so the unit is
  // 0.1.
  const mpq_class unit = power(k - SignificantDigits(text) + 1);
  // The neighbour on the far side of the value, so that the two decimals enclose it.
  const mpq_class other = written < value ? mpq_class(written + unit) : mpq_class(written - unit);
  const bool negative = (bytes[5] & 0x80) != 0;
  // A neighbour that reads as another value is no rival, so the written decimal stands even if it
  // is the farther of the two.
  if (!ReadsBack(negative ? mpq_class(-other) : other, bytes)) {
    return true;
  }
  const mpq_class mine = abs(mpq_class(written - value));
  const mpq_class theirs = abs(mpq_class(other - value));
  const mpz_class lastDigit = Floor(written / unit) % 10;
  return mine < theirs || (mine == theirs && lastDigit % 2 == 0);
}

TEST(Text, ShortestDecimalReadsBackAndNothingShorterDoes) {
  Tally tally("ShortestDecimal");
  std::vector<Bytes> values = operands::Table();
  std::mt19937_64 random(8);
  for (int i = 0; i < (operands::LongLevel() ? 2'000'000 : 30'000); ++i) {
    values.push_back(operands::Random(random));
  }
  for (const std::int32_t n : BoundaryIntegers()) {
    values.push_back(runtime::FromInt32(n).ToBytes());
  }
  for (const Bytes& value : values) {
    if (value[0] == 0) {
      continue;  // any zero is written "0", which reads back as six zero bytes
    }
    const std::string text = runtime::ShortestDecimal(Real6(value));
    // The three checks form a chain, each resting on the one before, so only the first that fails
    // is reported for a value. The expansion and the lengths are checked independently below.
    if (!ReadsBack(ParseDecimal(text), value)) {
      tally.Fail(Hex(value) + " written " + text + " does not read back");
    } else if (!NoShorterReadsBack(value, SignificantDigits(text))) {
      tally.Fail(Hex(value) + " written " + text + " has a shorter form");
    } else if (!NearerOrEvenOfItsLength(value, text)) {
      tally.Fail(Hex(value) + " written " + text + " is not the nearer of its length, or the even");
    }
    // The expansion must equal the value exactly; reading back to the same bytes would not be
    // enough.
    if (ParseDecimal(runtime::ExactDecimal(Real6(value))) != Exact(value)) {
      tally.Fail(Hex(value) + " expands to " + runtime::ExactDecimal(Real6(value)));
    }
    if (runtime::ShortestDecimalLength(Real6(value)) != text.size()) {
      tally.Fail(Hex(value) + " written " + text + " is said to have another length");
    }
    // The bound may be larger than the real length but must not be smaller.
    if (runtime::ShortestDecimalLengthBound(Real6(value)) < text.size()) {
      tally.Fail(Hex(value) + " written " + text + " is longer than its exponent allows");
    }
  }
  tally.Count(values.size());
}

TEST(Text, WholeNumbersAreWrittenWithoutAFraction) {
  const struct {
    Real6 value;
    const char* shortest;
    const char* exact;
  } cases[] = {
      {runtime::FromInt32(100051), "100051", "100051"},
      {runtime::FromInt32(-51), "-51", "-51"},
      {runtime::FromInt32(INT32_MIN), "-2147483648", "-2147483648"},
      {Real6(), "0", "0"},
      {Real6(Bytes{0x00, 0x12, 0x34, 0x56, 0x78, 0x9A}), "0", "0"},
      {runtime::Divide(runtime::FromInt32(5), runtime::FromInt32(2)), "2.5", "2.5"},
      {Real6(Bytes{0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}), "0.01",
       "0.0100000000000051159076974727213382720947265625"},
      {Real6(Bytes{0x01, 0, 0, 0, 0, 0}), "2.938735877056e-39", nullptr},
      {Real6(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "1.701411834603e+38",
       "170141183460314489226776631181521715200"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::ShortestDecimal(c.value), c.shortest);
    EXPECT_EQ(runtime::ShortestDecimalLength(c.value), std::string_view(c.shortest).size());
    // A null expansion means that only the shortest form and its length are checked for that
    // value.
    if (c.exact != nullptr) {
      EXPECT_EQ(runtime::ExactDecimal(c.value), c.exact);
    }
  }
}

// Halfway between two decimals of the shortest length that both read back: the even.
TEST(Text, ShortestDecimalBreaksATieWithTheEvenDigit) {
  // The exponent 0xA6 is 166, so one unit is 2^-2. For 2^37 + 0.25 both .2 and .3 lie 0.05 away,
  // well within the half unit of 0.125; they read back equally well and the even digit decides.
  const struct {
    Bytes value;
    const char* shortest;
  } cases[] = {
      {{0xA6, 0x01, 0, 0, 0, 0x00}, "137438953472.2"},   // 2^37 + 0.25
      {{0xA6, 0x03, 0, 0, 0, 0x00}, "137438953472.8"},   // 2^37 + 0.75
      {{0xA6, 0x01, 0, 0, 0, 0x80}, "-137438953472.2"},  // -(2^37 + 0.25)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime::ShortestDecimal(Real6(c.value)), c.shortest);
    // Puts the same ties to the judge used by the larger check, so its rule for even digits is
    // tested on known answers.
    EXPECT_TRUE(NearerOrEvenOfItsLength(c.value, c.shortest)) << c.shortest;
  }
}

TEST(Text, NearestReal6OfADoubleRoundsHalvesAwayFromZero) {
  std::mt19937_64 random(9);
  for (int i = 0; i < 200000; ++i) {
    // The 53 random bits give a fraction from 0.5 up to 1.5, scaled by 2^-140 to 2^139, which goes
    // past both ends of the format. The value is never zero, so an exponent below 1 here means too
    // small.
    const double value = std::ldexp(static_cast<double>(random() >> 11) / 9007199254740992.0 + 0.5,
                                    static_cast<int>(random() % 280) - 140) *
                         (random() % 2 ? 1 : -1);
    // A double converts to a rational without rounding, so the nearest value is reckoned from
    // exactly what NearestReal6 receives.
    const Nearest nearest = NearestTo(mpq_class(value));
    const std::optional<Real6> given = runtime::NearestReal6(value);
    if (nearest.exponent < 1 || nearest.exponent > 255) {
      // A double too small for the format is expected to give nothing, just like one too large. In
      // this respect the conversion differs from arithmetic, where JudgeExactly expects a zero.
      ASSERT_FALSE(given.has_value()) << value;
    } else {
      ASSERT_TRUE(given.has_value()) << value;
      ASSERT_EQ(Hex(given->ToBytes()), Hex(nearest.ToBytes())) << value;
    }
  }
}

// Reading decimals. What ReadAmount must give for a decimal text, from exact rationals:
// the nearest six-byte real with the exponent unbounded (NearestTo), refused when that
// exponent lies outside 1 to 255; exact when the number is that value.
struct Reading {
  std::optional<Bytes> bytes;  // nothing: refused as out of range
  bool exact = false;
};

std::string Show(const Reading& reading) {
  return reading.bytes ? Hex(*reading.bytes) + (reading.exact ? " exact" : " inexact")
                       : std::string("refused");
}

// [sign] digits [. digits] [e|E [sign] digits]; exponents far past the format are held
// where no test text can bring them back.
Reading ExpectedReading(const std::string& text) {
  std::size_t at = 0;
  const bool negative = text[at] == '-';
  at += text[at] == '-' || text[at] == '+' ? 1 : 0;
  mpz_class digits = 0;
  long long exponent = 0;
  bool point = false;
  for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    digits = digits * 10 + (text[at] - '0');
    exponent -= point ? 1 : 0;
  }
  if (at < text.size()) {
    ++at;
    const bool negativeExponent = text[at] == '-';
    at += text[at] == '-' || text[at] == '+' ? 1 : 0;
    long long power = 0;
    for (; at < text.size(); ++at) {
      // The cap keeps the sum from overflowing on exponents of any length: 10^12 * 10 + 9 still
      // fits in a long long.
      power = std::min(power * 10 + (text[at] - '0'), 1'000'000'000'000LL);
    }
    exponent += negativeExponent ? -power : power;
  }
  // Comes before the range check, because zero is zero with any exponent: 0e999999999999999999999
  // is accepted as exact. The sign is dropped, so -0 is expected as six zero bytes.
  if (digits == 0) {
    return {Bytes{}, true};
  }
  // Has to come before the power of ten is built, which for a capped exponent would have some
  // 10^12 digits.
  if (exponent > 100'000 || exponent < -100'000) {
    return {};  // far out of range for any number of digits used here
  }
  mpz_class scale;
  mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(std::llabs(exponent)));
  mpq_class value = exponent >= 0 ? mpq_class(digits * scale) : mpq_class(digits, scale);
  value.canonicalize();
  const Nearest nearest = NearestTo(negative ? mpq_class(-value) : value);
  if (nearest.exponent < 1 || nearest.exponent > 255) {
    return {};
  }
  // The variable value holds the magnitude and the sign was applied only for rounding, so the
  // result's magnitude is what must equal it.
  return {nearest.ToBytes(), abs(Exact(nearest.ToBytes())) == value};
}

Reading GivenReading(const std::string& text) {
  const runtime::AmountText amount = runtime::ReadAmount(text);
  // A refusal must also carry the expected reason; otherwise a text rejected for its syntax would
  // pass as one that is out of range.
  if (!amount.value) {
    EXPECT_EQ(amount.error, "out of range") << text;
    return {};
  }
  return {amount.value->ToBytes(), amount.exact};
}

// The exact decimal expansion of a dyadic rational x = n / 2^k: n * 5^k / 10^k.
std::string ExactExpansion(const mpq_class& x) {
  const mpq_class magnitude = abs(x);
  // The denominator is a power of two in lowest terms, so its bit length less one is k. A whole
  // number has k = 0 and gets no point.
  const std::size_t k = mpz_sizeinbase(magnitude.get_den_mpz_t(), 2) - 1;
  mpz_class five;
  mpz_ui_pow_ui(five.get_mpz_t(), 5, k);
  std::string digits = mpz_class(magnitude.get_num() * five).get_str();
  if (k > 0) {
    // Zeros are put in front until there are k + 1 digits, so that one stands before the point.
    // For 1/8, k is 3 and 1 * 125 gives 125, then 0125 and finally 0.125.
    digits.insert(0, k + 1 > digits.size() ? k + 1 - digits.size() : 0, '0');
    digits.insert(digits.size() - k, ".");
  }
  return (x < 0 ? "-" : "") + digits;
}

// One unit of the last decimal of a nonzero expansion added (+1) or taken away (-1), with
// the carry or borrow through the digits before it.
std::string LastDecimalMoved(std::string text, int step) {
  const char wraps = step > 0 ? '9' : '0';
  std::size_t at = text.size();
  while (at-- > 0) {
    if (text[at] == '.' || text[at] == '-') {
      continue;
    }
    // A digit that need not wrap takes the step and ends the work; the digits to its left stay as
    // they are.
    if (text[at] != wraps) {
      text[at] = static_cast<char>(text[at] + step);
      return text;
    }
    text[at] = step > 0 ? '0' : '9';
  }
  // Reached when each digit has wrapped, which for a nonzero expansion happens only upward: 9.9
  // has become 0.0 and now gets its leading 1, after the sign if there is one.
  return (text[0] == '-' ? "-1" : "1") + text.substr(text[0] == '-' ? 1 : 0);
}

// The significant digits of an expansion cut to count, as d.ddd...e-N.
std::string Cut(const std::string& expansion, std::size_t count) {
  std::string digits;
  long long exponent = 0;
  bool point = false;
  for (const char c : expansion) {
    if (c == '-' || c == '.') {
      point = point || c == '.';
      continue;
    }
    // Leading zeros after the point are not kept as digits but still lower the exponent, so the
    // place of the first kept digit is not lost.
    exponent -= point ? 1 : 0;
    if (!digits.empty() || c != '0') {
      digits += c;
    }
  }
  exponent += static_cast<long long>(digits.size());  // the point after all the digits
  // The digits are cut off, not rounded, so the text lies at or below the expansion in magnitude.
  // For 0.00125 and a count of 2 the exponent goes from -5 to -2 and then to -4, giving 12e-4. A
  // count beyond the length keeps all digits.
  const std::size_t kept = std::min(count, digits.size());
  exponent -= static_cast<long long>(kept);
  return (expansion[0] == '-' ? "-" : "") + digits.substr(0, kept) + "e" + std::to_string(exponent);
}

mpq_class Power2(int power) {
  return power >= 0 ? mpq_class(PowerOfTwo(power)) : mpq_class(1, PowerOfTwo(-power));
}

// Texts near the points where reading is hardest, for a nonzero value v: the halfway
// point above it exactly and one unit of its last decimal either side, the same cut to 17
// and 20 significant digits, followed by 400 zeros and a 1, or less one unit and followed
// by 300 nines; v itself, exactly and cut.
std::vector<std::string> HardTexts(const Bytes& value) {
  const mpq_class v = Exact(value);
  // The worth of the lowest significand bit at this exponent. A zero value has no such unit, which
  // is why the caller passes only nonzero ones.
  const mpq_class unit = Power2(value[0] - 168);
  // Half a unit away from zero for either sign, where a tie has to round to the larger magnitude.
  const mpq_class halfway = v + (v < 0 ? mpq_class(-unit / 2) : mpq_class(unit / 2));
  const std::string h = ExactExpansion(halfway);
  // A whole number has no point of its own, and zeros or nines appended without one would multiply
  // it instead of extending its fraction.
  const std::string point = h.find('.') == std::string::npos ? "." : "";
  const std::string exact = ExactExpansion(v);
  return {h,
          LastDecimalMoved(h, 1),
          LastDecimalMoved(h, -1),
          Cut(h, 17),
          Cut(h, 20),
          h + point + std::string(400, '0') + "1",
          LastDecimalMoved(h, -1) + point + std::string(300, '9'),
          exact,
          Cut(exact, 17),
          Cut(exact, 25)};
}

TEST(Text, ReadAmountGivesTheNearestValueOfHardDecimals) {
  Tally tally("ReadAmount");
  std::vector<std::string> texts = {
      "0",
      "-0",
      "0.000",
      "0e999999999999999999999",
      "1",
      "-1",
      "0.1",
      "-12.5",
      "1e6",
      "100051",
      "2147483647",
      "0000000012.5000000000",
      "+.5",
      "1.",
      "1e-999999999",
      "1e+400",
      "-1e400",
      "1e99999999999999999999999",
      "1e-99999999999999999999999",
      "1" + std::string(400, '0') + "1",  // out of range
      "1." + std::string(400, '0') + "1",
      "0." + std::string(400, '0') + "1e401",
      "1" + std::string(400, '0') + "e-400",
      "0.000" + std::string(30, '0') + "2938735877055718769921841343055614194546663891",
      "2.9387358770543823e-39",
      "1.4693679385278594e-39",
      "1.7014118346046923e38",
      "1.7014118346046924e38",
      "170141183460469231731687303715884105727",
      "12345678901234567890123456789",
      "9007199254740993",
      "18446744073709551617e-20",
      "0.30000000000000000000000000000000000000001",
      "9.99999999999999999999e-41",
      "1e-40",
      "9.9999999999999999999e38",
      "1e38",
      "1e39"};
  std::vector<Bytes> values = operands::Table();
  std::mt19937_64 random(11);
  for (int i = 0; i < (operands::LongLevel() ? 200'000 : 2'000); ++i) {
    values.push_back(operands::Random(random));
  }
  for (const Bytes& value : values) {
    if (value[0] != 0) {
      for (std::string& text : HardTexts(value)) {
        texts.push_back(std::move(text));
      }
    }
  }
  // The list is complete before the threads start and is only read by them, so it needs no lock.
  Parallel(texts.size(), [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const Reading given = GivenReading(texts[i]);
      const Reading expected = ExpectedReading(texts[i]);
      if (given.bytes != expected.bytes || given.exact != expected.exact) {
        // Some texts run to hundreds of digits, so the message quotes only the first 120
        // characters.
        tally.Fail(texts[i].substr(0, 120) + " read " + Show(given) + ", nearest " +
                   Show(expected));
      }
    }
    tally.Count(last - first);
  });
}

// The low end: a number that rounds, at 40 significant bits, to 2^-128 or more reads as
// 2^-128; anything smaller is refused, 2^-129 (halfway between zero and 2^-128) too. Just
// below the halfway points of the 40-bit values under 2^-128 (and above the largest),
// texts once read as zeros with stray bytes, or even as huge values.
TEST(Text, ReadAmountAtTheLowEndGivesTheSmallestValueOrARefusal) {
  const Bytes smallest = {0x01, 0, 0, 0, 0, 0};
  const Bytes largest = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // Just under 2^-128 a 40-bit value has units of 2^-168, so half a unit below is 2^-128 - 2^-169.
  // Halves go away from zero, so this very number is the least that still reads as 2^-128.
  const mpq_class top = Power2(-128) - Power2(-169);  // the band's upper end
  const std::string topText = ExactExpansion(top);
  const struct {
    const char* what;
    std::string text;
    // Empty braces in the rows below leave this without a value, which stands for a refusal.
    std::optional<Bytes> bytes;
    bool exact;
  } cases[] = {
      {"2^-128", ExactExpansion(Power2(-128)), smallest, true},
      {"2^-128 - 2^-169, the halfway below 2^-128", topText, smallest, false},
      {"one unit of the last decimal above it", LastDecimalMoved(topText, 1), smallest, false},
      {"one unit of the last decimal below it", LastDecimalMoved(topText, -1), {}, false},
      {"inside the band below it", "2.9387358770543823e-39", {}, false},
      {"the negative of it", "-2.9387358770543823e-39", {}, false},
      {"the band's lower end", ExactExpansion(top - Power2(-182)), {}, false},
      {"just below the lower end", ExactExpansion(top - Power2(-182) - Power2(-200)), {}, false},
      {"the 40-bit value below 2^-128", ExactExpansion(Power2(-128) - Power2(-168)), {}, false},
      {"2^-129, halfway between zero and 2^-128", ExactExpansion(Power2(-129)), {}, false},
      {"just above 2^-129", ExactExpansion(Power2(-129) + Power2(-200)), {}, false},
      {"just below the halfway above 2^-129",
       ExactExpansion(Power2(-129) + Power2(-169) - Power2(-200)),
       {},
       false},
      {"just below the halfway above 2^-130",
       ExactExpansion(Power2(-130) + Power2(-170) - Power2(-200)),
       {},
       false},
      {"just below the halfway above the largest",
       ExactExpansion(Power2(127) - Power2(86) - Power2(40)), largest, false},
      {"just below the halfway above 2^127, beyond the largest",
       ExactExpansion(Power2(127) + Power2(87) - Power2(40)),
       {},
       false},
      {"the largest", ExactExpansion(Power2(127) - Power2(87)), largest, true},
  };
  for (const auto& c : cases) {
    const Reading given = GivenReading(c.text);
    // The first comparison is with the answer written in the table, the second with the one
    // reckoned by ExpectedReading, so a mistake in that judge would show here as well.
    EXPECT_EQ(Show(given), Show(Reading{c.bytes, c.exact})) << c.what << ": " << c.text;
    EXPECT_EQ(Show(given), Show(ExpectedReading(c.text))) << c.what << ": " << c.text;
  }
}

#endif  // MARKET_HAVE_GMP

}  // namespace
