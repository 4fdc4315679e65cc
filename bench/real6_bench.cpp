// Throughput of each six-byte real operation beside the matching hardware double
// operation on the same values. Each benchmark iteration times one sweep of the real6
// operation and one of the double operation back to back, so that both see the same
// machine; the counters give nanoseconds per operation for each and their ratio.
//
// Two operand tables: "amounts" holds whole amounts as a pass leaves them, each with the
// second operand the pass gives that operation (the growth factor for Multiply, the
// grown part for Add, 100 for Divide); "format" holds operands drawn from the whole
// format, with exponents kept where no operation overflows.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "number/real6.h"
#include "number/real6_text.h"
#include "pass/update_pass.h"

namespace {

using runtime::Real6;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TableSize = 4096;

// RoundToInt32 is measured twice: against std::round, a library call here, and against an
// inline rounding of halves away from zero, which is what the hardware does best.
// ShortestDecimal is measured against std::to_chars of the same value as a double.
enum class Operation {
  Add,
  Multiply,
  Divide,
  FromInt32,
  RoundToInt32,
  RoundInline,
  Shortest,
  Record
};

struct Table {
  std::vector<Real6> a, b;
  std::vector<double> da, db;
  std::vector<std::int32_t> integers;
};

Real6 RandomReal(std::mt19937_64& random, int lowExponent, int highExponent) {
  const auto exponent = static_cast<std::uint64_t>(
      std::uniform_int_distribution<int>(lowExponent, highExponent)(random));
  return Real6::FromBits(exponent | (random() & ~std::uint64_t{0xFF}));
}

Real6 SecondOperandInAPass(Operation operation, Real6 amount) {
  switch (operation) {
    case Operation::Add:
      return runtime::Multiply(app::Growth, amount);
    case Operation::Divide:
      return app::Divisor100;
    default:
      return app::Growth;
  }
}

Table MakeTable(Operation operation, bool wholeFormat) {
  Table table;
  std::mt19937_64 random(wholeFormat ? 2 : 1);
  std::uniform_int_distribution<std::int32_t> amount(-1000000, 1000000);
  for (std::size_t i = 0; i < TableSize; ++i) {
    if (wholeFormat) {
      table.integers.push_back(static_cast<std::int32_t>(random()));
      table.a.push_back(RandomReal(random, 64, 190));
      table.b.push_back(RandomReal(random, 64, 190));
    } else {
      table.integers.push_back(amount(random));
      table.a.push_back(runtime::FromInt32(table.integers.back()));
      table.b.push_back(SecondOperandInAPass(operation, table.a.back()));
    }
    if (operation == Operation::RoundToInt32 || operation == Operation::RoundInline) {
      // Grown amounts, or values in the range of 32-bit integers.
      table.a.back() =
          wholeFormat
              ? Real6::FromBits((table.a.back().Bits() & ~0xFFULL) | (128 + i % 32))
              : runtime::Add(runtime::Multiply(app::Growth, table.a.back()), table.a.back());
    }
    table.da.push_back(runtime::ToDouble(table.a.back()));
    table.db.push_back(runtime::ToDouble(table.b.back()));
  }
  return table;
}

template <Operation operation>
void Sweep(const Table& t) {
  for (std::size_t i = 0; i < TableSize; ++i) {
    switch (operation) {
      case Operation::Add:
        benchmark::DoNotOptimize(runtime::Add(t.a[i], t.b[i]));
        break;
      case Operation::Multiply:
        benchmark::DoNotOptimize(runtime::Multiply(t.a[i], t.b[i]));
        break;
      case Operation::Divide:
        benchmark::DoNotOptimize(runtime::Divide(t.a[i], t.b[i]));
        break;
      case Operation::FromInt32:
        benchmark::DoNotOptimize(runtime::FromInt32(t.integers[i]));
        break;
      case Operation::RoundToInt32:
      case Operation::RoundInline:
        benchmark::DoNotOptimize(runtime::RoundToInt32(t.a[i]));
        break;
      case Operation::Shortest: {
        char text[runtime::ShortestDecimalMaxLength];
        benchmark::DoNotOptimize(runtime::WriteShortestDecimal(t.a[i], text));
        benchmark::ClobberMemory();
        break;
      }
      case Operation::Record:
        benchmark::DoNotOptimize(app::NewAmount(t.a[i], i % 2 == 0, 0));
        break;
    }
  }
}

template <Operation operation>
void SweepDouble(const Table& t) {
  for (std::size_t i = 0; i < TableSize; ++i) {
    switch (operation) {
      case Operation::Add:
        benchmark::DoNotOptimize(t.da[i] + t.db[i]);
        break;
      case Operation::Multiply:
        benchmark::DoNotOptimize(t.da[i] * t.db[i]);
        break;
      case Operation::Divide:
        benchmark::DoNotOptimize(t.da[i] / t.db[i]);
        break;
      case Operation::FromInt32:
        benchmark::DoNotOptimize(static_cast<double>(t.integers[i]));
        break;
      case Operation::RoundToInt32:
        benchmark::DoNotOptimize(static_cast<std::int32_t>(std::round(t.da[i])));
        break;
      case Operation::RoundInline:
        benchmark::DoNotOptimize(static_cast<std::int32_t>(t.da[i] + std::copysign(0.5, t.da[i])));
        break;
      case Operation::Shortest: {
        char text[32];
        benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, t.da[i]).ptr);
        benchmark::ClobberMemory();
        break;
      }
      case Operation::Record: {
        const double grown = 0.01 * t.da[i] + t.da[i];
        const double whole = static_cast<double>(static_cast<std::int32_t>(std::round(grown)));
        benchmark::DoNotOptimize(i % 2 == 0 ? 100000.0 + whole : whole);
        break;
      }
    }
  }
}

template <Operation Op>
void Compare(benchmark::State& state) {
  const Table table = MakeTable(Op, state.range(0) == 1);
  Clock::duration real6{};
  Clock::duration hardware{};
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Sweep<Op>(table);
    const Clock::time_point middle = Clock::now();
    SweepDouble<Op>(table);
    real6 += middle - start;
    hardware += Clock::now() - middle;
  }
  const double operations = static_cast<double>(state.iterations()) * TableSize;
  const auto nanoseconds = [](Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  state.counters["real6_ns"] = nanoseconds(real6) / operations;
  state.counters["double_ns"] = nanoseconds(hardware) / operations;
  state.counters["ratio"] = nanoseconds(real6) / nanoseconds(hardware);
}

void Tables(benchmark::internal::Benchmark* b) { b->ArgName("format")->Arg(0)->Arg(1); }

BENCHMARK(Compare<Operation::Add>)->Name("Add")->Apply(Tables);
BENCHMARK(Compare<Operation::Multiply>)->Name("Multiply")->Apply(Tables);
BENCHMARK(Compare<Operation::Divide>)->Name("Divide")->Apply(Tables);
BENCHMARK(Compare<Operation::FromInt32>)->Name("FromInt32")->Apply(Tables);
BENCHMARK(Compare<Operation::RoundToInt32>)->Name("RoundToInt32")->Apply(Tables);
BENCHMARK(Compare<Operation::RoundInline>)->Name("RoundToInt32/inline")->Apply(Tables);
BENCHMARK(Compare<Operation::Shortest>)->Name("ShortestDecimal")->Apply(Tables);
BENCHMARK(Compare<Operation::Record>)->Name("Record")->Arg(0);

}  // namespace

BENCHMARK_MAIN();
