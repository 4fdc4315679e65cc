// The fast six-byte real operations against two judges: the slow twin, bit for bit and
// error for error, and exact rational arithmetic for the properties the steps guarantee.
// REAL6_CHECK_LEVEL=long widens every check (the real6-long-check target).

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/real6.h"
#include "tests/reference/operands.h"
#include "tests/reference/slow_real6.h"

namespace {

using operands::Bytes;
using runtime::Real6;
using runtime::RunError;

// Runs the fast real operations on table, boundary and random operands and judges them in two
// ways. CompareWithTwin wants the same bytes or error code as the slow implementation;
// JudgeExactly works out the result in rational numbers, rounds it with NearestTo and accepts only
// certain deviations of Add. Both take the fast result from Fast, which turns a thrown RunError
// into a code, so errors compare like values. Parallel spreads the operand pairs over threads,
// which share one Tally for counts and failures. The integer conversions are checked against both
// judges in plain loops.
enum class Op { Add, Multiply, Divide };
constexpr Op BinaryOps[] = {Op::Add, Op::Multiply, Op::Divide};

const char* Name(Op op) {
  return op == Op::Add ? "Add" : op == Op::Multiply ? "Multiply" : "Divide";
}

std::string Hex(const Bytes& bytes) {
  // Six pairs of digits and five spaces take 17 characters, 18 with the terminating null.
  char text[24];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return text;
}

std::string Show(const slow::Result& r) {
  return r.code != 0 ? "error " + std::to_string(r.code) : Hex(r.bytes);
}

// A normal return has code 0; a RunError gives zero bytes and its code. Any other exception is not
// caught and, on a worker thread, would end the program.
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

// On an error the value is 0 beside the code, the same form the rounding test builds for a result
// out of range.
slow::IntegerResult FastRound(const Bytes& a) {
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
  // The total is printed when the tally goes out of scope, which is after the workers have
  // finished because Parallel joins them before it returns.
  ~Tally() {
    std::printf("[ checked  ] %s: %llu cases\n", what_.c_str(),
                static_cast<unsigned long long>(cases_.load()));
  }
  void Count(std::uint64_t n) { cases_ += n; }
  // The atomic count is raised before the lock is taken, so only the first ten failures are
  // reported, one thread at a time. Later ones are just counted; the test has failed by then.
  void Fail(const std::string& message) {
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
  // hardware_concurrency may return 0 when the number is unknown; at least one thread keeps the
  // division below valid.
  const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
  // Rounded up, so that the slices cover everything: 10 items on 4 threads give slices of 3, the
  // last being [9, 10). A count of 0 starts no thread.
  const std::size_t slice = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (std::size_t first = 0; first < count; first += slice) {
    workers.emplace_back(body, first, std::min(count, first + slice));
  }
  // The bodies refer to variables in the caller's frame, so every worker must end before this
  // returns.
  for (std::thread& worker : workers) {
    worker.join();
  }
}

// Cases are counted by the callers, once per batch, so this does not touch the shared counter for
// each pair.
void CompareWithTwin(Op op, const Bytes& a, const Bytes& b, Tally& tally) {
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
        const std::vector<Bytes> partners = operands::LongLevel() ? table : operands::Partners(a);
        for (const Bytes& b : partners) {
          CompareWithTwin(op, a, b, tally);
          // Both orders are run, since Divide gives different results for them and Add and
          // Multiply must agree with the twin either way.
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
      // Each slice and operation gets its own seed: first 10 with Multiply gives 31. Slices depend
      // on the number of processors, so the same operands come back only with the same number.
      std::mt19937_64 random(first * 3 + static_cast<std::size_t>(op));
      for (std::size_t i = first; i < last; ++i) {
        CompareWithTwin(op, operands::Random(random), operands::Random(random), tally);
      }
      tally.Count(last - first);
    });
  }
}

std::vector<std::int32_t> BoundaryIntegers() {
  std::vector<std::int32_t> list = {0, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  // The powers end at 2^30, so each neighbour fits in 32 bits; the ends of the range are already
  // in the list. Small powers repeat some values, such as 0 and 1, which does no harm.
  for (int k = 0; k < 31; ++k) {
    const std::int64_t power = std::int64_t{1} << k;
    for (const std::int64_t n : {power - 1, power, power + 1, -power - 1, -power, -power + 1}) {
      list.push_back(static_cast<std::int32_t>(n));
    }
  }
  return list;
}

// The exact value of a six-byte real.
mpq_class Exact(const Bytes& bytes) {
  // A zero exponent byte means zero, whatever the other bytes hold.
  if (bytes[0] == 0) {
    return 0;
  }
  // The top bit of the last byte is the sign. Its place in the significand is taken by the leading
  // 1, which the format does not store.
  mpz_class significand = (bytes[5] & 0x7F) | 0x80;
  for (int i = 4; i >= 1; --i) {
    significand = significand * 256 + bytes[i];
  }
  mpq_class value = significand;
  // The significand is read as a 40-bit integer, so the bias of 129 grows by 39. For 81 00 00 00
  // 00 00 the power is 129 - 168 = -39 and the value 2^39 / 2^39 = 1.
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

// Rounds toward minus infinity. Callers pass a magnitude plus one half, which makes halves go away
// from zero once the sign is put back.
mpz_class Floor(const mpq_class& x) {
  mpz_class result;
  mpz_fdiv_q(result.get_mpz_t(), x.get_num_mpz_t(), x.get_den_mpz_t());
  return result;
}

// The power must not be negative: the cast would turn it into a huge exponent.
mpz_class PowerOfTwo(int power) {
  mpz_class value;
  mpz_ui_pow_ui(value.get_mpz_t(), 2, static_cast<unsigned long>(power));
  return value;
}

// The six-byte real nearest to x, halves away from zero, with its exponent unbounded: an
// exponent above 255 means overflow, 0 or below a value too small for the format.
struct Nearest {
  bool zero = true;
  int exponent = 0;
  bool negative = false;
  std::uint64_t fraction = 0;

  // Magnitudes in order: the exponent, then the fraction.
  [[nodiscard]] std::int64_t Key() const {
    // The fraction stays below 2^39, so adding 1 to a key gives the next larger magnitude even
    // across exponents: the largest fraction at 129 is followed by fraction 0 at 130.
    return zero ? 0 : (std::int64_t{exponent} << 39) + static_cast<std::int64_t>(fraction);
  }
  [[nodiscard]] Bytes ToBytes() const {
    // The exponent may lie outside a byte, so the bytes stand for the value only when it is from 1
    // to 255.
    return zero ? Bytes{} : operands::Make(exponent, negative, fraction);
  }
};

Nearest NearestTo(const mpq_class& x) {
  Nearest nearest;
  if (x == 0) {
    return nearest;
  }
  nearest.zero = false;
  nearest.negative = x < 0;
  const mpq_class magnitude = abs(x);
  // 2^(e - 129) <= |x| < 2^(e - 128): start from the bit lengths, then correct.
  int exponent = static_cast<int>(mpz_sizeinbase(magnitude.get_num_mpz_t(), 2)) -
                 static_cast<int>(mpz_sizeinbase(magnitude.get_den_mpz_t(), 2)) + 129;
  // Scales the magnitude so that, with the right exponent, it lies in [2^39, 2^40) and its whole
  // part is the 40-bit significand.
  const auto scaleTo = [&](int e) {
    const int power = 168 - e;
    return power >= 0 ? mpq_class(magnitude * PowerOfTwo(power))
                      : mpq_class(magnitude / PowerOfTwo(-power));
  };
  mpq_class scaled = scaleTo(exponent);
  while (scaled >= PowerOfTwo(40)) {
    scaled = scaleTo(++exponent);
  }
  // The estimate from bit lengths can be one too high: 1/3 gives 1 - 2 + 129 = 128, but 2^40 / 3
  // is below 2^39, so the exponent drops to 127.
  while (scaled < PowerOfTwo(39)) {
    scaled = scaleTo(--exponent);
  }
  mpz_class rounded = Floor(scaled + mpq_class(1, 2));
  // Rounding can carry into a 41st bit: 2 - 2^-40 scales to 2^40 - 1/2 and rounds to 2^40, which
  // is stored as fraction 0 with the exponent raised from 129 to 130.
  if (rounded == PowerOfTwo(40)) {
    rounded = PowerOfTwo(39);
    ++exponent;
  }
  nearest.exponent = exponent;
  nearest.fraction = static_cast<std::uint64_t>(mpz_class(rounded - PowerOfTwo(39)).get_ui());
  return nearest;
}

// The divisor must not be zero, which rational division does not allow; JudgeExactly returns
// before this for zero operands.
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

// A zero operand counts as having no sign, so it never makes the signs opposite.
bool OppositeSigns(const Bytes& a, const Bytes& b) {
  return a[0] != 0 && b[0] != 0 && (a[5] >> 7) != (b[5] >> 7);
}

// The described exceptions of Add with opposite signs: the smaller operand lost bits off
// the working register, or the exponents are exactly 41 apart.
bool AddMayRoundAway(const Bytes& a, const Bytes& b) {
  const Bytes& smaller = a[0] <= b[0] ? a : b;
  const int distance = std::max(a[0], b[0]) - std::min(a[0], b[0]);
  if (distance == 41) {
    return true;
  }
  std::uint64_t register48 = ((std::uint64_t{smaller[5]} & 0x7F) | 0x80) << 32;
  for (int i = 1; i <= 4; ++i) {
    register48 |= std::uint64_t{smaller[i]} << (8 * (i - 1));
  }
  // Eight spare bits below the significand make up the 48-bit register. Shifts of up to 8
  // therefore lose nothing, and a shift of 9 loses a set bit only if the lowest significand bit is
  // 1.
  register48 <<= 8;
  return distance > 0 && distance < 41 && (register48 & ((std::uint64_t{1} << distance) - 1)) != 0;
}

void JudgeExactly(Op op, const Bytes& a, const Bytes& b, Tally& tally) {
  if (a[0] == 0 || b[0] == 0) {
    return;  // zero operands pass bytes through or give zero: the twin covers them
  }
  const slow::Result fast = Fast(op, a, b);
  const Nearest nearest = NearestTo(ExactResult(op, a, b));
  const std::string call = std::string(Name(op)) + "(" + Hex(a) + ", " + Hex(b) + ") gave " +
                           Show(fast) + ", nearest " + Hex(nearest.ToBytes()) + " exponent " +
                           std::to_string(nearest.exponent);
  // Overflow is judged after rounding, so a value whose carry lifts the exponent from 255 to 256
  // must also give error 205.
  if (!nearest.zero && nearest.exponent > 255) {
    if (fast.code != 205) tally.Fail(call + ": expected overflow");
    return;
  }
  if (fast.code != 0) {
    tally.Fail(call);
    return;
  }
  const bool fastZero = fast.bytes[0] == 0;
  // The format has no smaller values below exponent 1, so the result must be zero and not an
  // error.
  if (nearest.zero || nearest.exponent <= 0) {
    if (!fastZero) tally.Fail(call + ": expected zero");
    return;
  }
  if (fast.bytes == nearest.ToBytes()) {
    return;
  }
  if (op == Op::Add && OppositeSigns(a, b)) {
    // Exponents of 0 and below have returned already, so this accepts a zero only where the
    // nearest value has exponent 1, the smallest there is.
    const bool tinyResult = fastZero && nearest.exponent <= 1;
    const Nearest given = NearestTo(Exact(fast.bytes));
    // Only the next larger magnitude with the same sign is accepted; a result one unit too small
    // still fails.
    const bool oneUnitAway =
        !fastZero && given.negative == nearest.negative && given.Key() == nearest.Key() + 1;
    if (tinyResult || (oneUnitAway && AddMayRoundAway(a, b))) {
      return;
    }
  }
  tally.Fail(call);
}

TEST(ExactArithmetic, OperationsReturnTheNearestValueOrTheDescribedExceptions) {
  const std::vector<Bytes>& table = operands::Table();
  const std::size_t stride = operands::LongLevel() ? 1 : 5;
  const std::size_t randomCases = operands::LongLevel() ? 20'000'000 : 40'000;
  for (const Op op : BinaryOps) {
    Tally tally(std::string(Name(op)) + " against exact results");
    Parallel(table.size(), [&](std::size_t first, std::size_t last) {
      std::uint64_t cases = 0;
      // Without the long level every fifth operand of a slice is taken, counted from the start of
      // the slice, so the choice shifts with the number of threads.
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
      // The seed leaves out the operation, so all three are judged on the same random pairs.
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
    // The two checks complete each other: the exact value does not depend on the twin, while the
    // bytes tell apart encodings of zero that have the same value. A 32-bit integer fits in the
    // 40-bit significand, so no rounding is allowed.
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
    // Exponent 120 gives values below 2^-8 and 164 values from 2^35 up, so the cases run from
    // those that round to 0 to those beyond the limit at 2^31, which has exponent 160.
    value[0] = static_cast<std::uint8_t>(120 + random() % 45);  // around the 32-bit range
    values.push_back(value);
  }
  for (const Bytes& value : values) {
    const slow::IntegerResult fast = FastRound(value);
    const mpq_class exact = Exact(value);
    const mpz_class magnitude = Floor(abs(exact) + mpq_class(1, 2));  // halves away from zero
    const mpz_class nearest = exact < 0 ? mpz_class(-magnitude) : magnitude;
    // The range is tested after rounding: -2147483648.25 becomes INT32_MIN and fits, while
    // 2147483647.5 becomes 2147483648 and must give 207.
    const bool fits = nearest >= INT32_MIN && nearest <= INT32_MAX;
    const slow::IntegerResult expected =
        fits ? slow::IntegerResult{static_cast<std::int32_t>(nearest.get_si()), 0}
             : slow::IntegerResult{0, 207};
    // The twin is held to the exact answer as well, so a mistake shared by both implementations is
    // still found.
    if (fast != expected || slow::RoundToInt32(value) != expected) {
      tally.Fail(Hex(value) + " gave " + std::to_string(fast.value) + " / code " +
                 std::to_string(fast.code));
    }
  }
  tally.Count(values.size());
}

}  // namespace
